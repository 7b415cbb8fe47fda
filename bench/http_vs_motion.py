#!/usr/bin/env python3
"""Snapshots of one camera: this recorder beside Debian's motion, in one run.

One loopback snapshot camera (build/snapshot-server, 352 x 288, the test
camera's moving square) is recorded at --rate (10) frames a second by a
headless recorder (continuously, MPEG-4, with the "httpserver" board) and by
motion (4.5, package "motion": a continuous movie). Both take their pictures
from the same server. `ab` (--clients 20, --load 15 s) then asks each for
the camera's current picture, in turn, --rounds times (2): the recorder's
"/camera/1" (352 x 288 JPEG at quality 60, the defaults) and motion's
"/1/current" on its stream port.

For each phase: requests per second, latency at the 50th and 99th
percentile, replies that were not 200, and the program's CPU milliseconds a
request above its own idle rate (measured in an idle phase of --load seconds
before the loaded ones, both programs running). Then the recorder's share of
the configured frames recorded over the loaded phases (from its index); the
exit status is 0 when it is at least --min (0.95).

  bench/http_vs_motion.py [--rate 10] [--clients 20] [--load 15] [--rounds 2]

TAVEL and SNAPSHOT_SERVER name the programs (default build/tavel and
build/snapshot-server of a Release build); MOTION names motion (default
/usr/bin/motion).
"""

import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
import http_bench  # noqa: E402
import recording  # noqa: E402

TOP = recording.TOP


def wait_for_picture(url, seconds=60):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            with urllib.request.urlopen(url, timeout=5) as reply:
                if reply.status == 200 and len(reply.read()) > 1000:
                    return True
        except OSError:
            pass
        time.sleep(0.2)
    return False


def motion_config(folder, camera_url, rate, stream_port):
    target = os.path.join(folder, "motion")
    os.makedirs(target)
    path = os.path.join(folder, "motion.conf")
    with open(path, "w") as f:
        f.write("\n".join([
            "daemon off", "setup_mode off", "log_level 4", f"log_file {folder}/motion.log",
            f"pid_file {folder}/motion.pid", f"target_dir {target}",
            "camera_id 1", f"netcam_url {camera_url}", "width 352", "height 288", f"framerate {rate}",
            # Recorded continuously, as the recorder records.
            "emulate_motion on", "movie_output on", "movie_codec mkv", "picture_output off",
            f"stream_port {stream_port}", "stream_localhost on", "stream_quality 60", "stream_maxrate 100",
            "stream_auth_method 0", "webcontrol_port 0",
        ]) + "\n")
    return path


def cpu_seconds(pid):
    return recording.sample(pid)[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rate", type=int, default=10, help="frames per second of the camera (default 10)")
    parser.add_argument("--clients", type=int, default=20, help="concurrent clients (default 20)")
    parser.add_argument("--load", type=int, default=15, help="seconds of each phase (default 15)")
    parser.add_argument("--rounds", type=int, default=2, help="loaded phases of each program (default 2)")
    parser.add_argument("--min", type=float, default=0.95, help="share recording must keep (default 0.95)")
    args = parser.parse_args()
    tavel = os.path.abspath(os.environ.get("TAVEL", os.path.join(TOP, "build", "tavel")))
    server_program = os.path.abspath(os.environ.get("SNAPSHOT_SERVER", os.path.join(TOP, "build", "snapshot-server")))
    motion = os.environ.get("MOTION", "/usr/bin/motion")
    for program in (tavel, server_program, motion):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing (motion: apt-get install motion; "
                     "the others: cmake --build build --target tavel snapshot-server)")
    if not shutil.which("ab"):
        sys.exit("ab is missing: apt-get install apache2-utils")

    base = tempfile.mkdtemp(prefix="tavel-vs-motion-")
    server = recorder = watcher = None
    try:
        os.makedirs(os.path.join(base, "home"))
        server = recording.SnapshotServer(server_program, 1, 352, base)
        camera_url = f"http://127.0.0.1:{server.ports[0]}/axis-cgi/jpg/image.cgi?resolution=CIF"
        ours, theirs = http_bench.free_port(), http_bench.free_port()
        with open(os.path.join(base, "tavel.drv"), "w") as f:
            f.write("D\n8\n#\n")
        with open(os.path.join(base, "settings.tvl"), "w") as f:
            f.write("\n".join([
                "set global global firstrun int 0", "AddRule Always",
                f"AddRuleNode Always 4 0 0 0 {recording.ALWAYS}",
                "addcard Network Board1", "addcamera Board1 0 Cam0",
                "set camera Cam0 ctype int 102400", "set camera Cam0 host string 127.0.0.1",
                f"set camera Cam0 port string {server.ports[0]}", "set camera Cam0 resolution int 0",
                f"set camera Cam0 framerate int {args.rate}", "set camera Cam0 recordbyruleC string Always",
                "addcard httpserver Web", f"set board Web port int {ours}",
            ]) + "\n")
        env = dict(os.environ, HOME=os.path.join(base, "home"))
        env.pop("DISPLAY", None)
        recorder = subprocess.Popen([tavel, "--headless"], cwd=base, env=env, stdin=subprocess.PIPE,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        watcher = subprocess.Popen([motion, "-n", "-c", motion_config(base, camera_url, args.rate, theirs)],
                                   cwd=base, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        url = {"tavel": f"http://127.0.0.1:{ours}/camera/1", "motion": f"http://127.0.0.1:{theirs}/1/current"}
        for name, address in url.items():
            if not wait_for_picture(address):
                sys.exit(f"{name} served no picture at {address} within 60 s")
        pid = {"tavel": recording.recorder_pid(recorder.pid), "motion": watcher.pid}

        # The idle rate of each, both running.
        before = {name: cpu_seconds(p) for name, p in pid.items()}
        t0 = time.time()
        time.sleep(args.load)
        idle = {name: (cpu_seconds(p) - before[name]) / (time.time() - t0) for name, p in pid.items()}

        loaded_from = time.time()
        phases = []
        for _ in range(args.rounds):
            for name in ("tavel", "motion"):
                cpu0, t = cpu_seconds(pid[name]), time.time()
                result = http_bench.ab(url[name], args.clients, args.load)
                spent = cpu_seconds(pid[name]) - cpu0 - idle[name] * (time.time() - t)
                result["cpu_ms"] = spent * 1000.0 / result["requests"] if result["requests"] else 0.0
                phases.append((name, result))
        loaded_to = time.time()

        recorder.stdin.write(b"quit\n")
        recorder.stdin.close()
        recorder.wait(timeout=60)
        index = os.path.join(base, "drives", "D", "capture", "index.db")
        frames = 0
        if os.path.exists(index):
            db = sqlite3.connect(index)
            (frames,) = db.execute("SELECT count(*) FROM Datum WHERE time * 1000 + milliseconds BETWEEN ? AND ?",
                                   (int(loaded_from * 1000), int(loaded_to * 1000))).fetchone()
            db.close()
    finally:
        for process in (watcher, recorder):
            if process and process.poll() is None:
                process.kill()
                process.wait()
        if server:
            server.close()
        shutil.rmtree(base, ignore_errors=True)

    print(f"{os.cpu_count()} cores; one 352 x 288 camera at {args.rate} fps; ab -c {args.clients}, "
          f"{args.load} s a phase; idle CPU: tavel {idle['tavel'] * 100:.1f}%, motion {idle['motion'] * 100:.1f}%")
    for name, r in phases:
        print(f"{name:7s} {r['rps']:8.1f} requests/s, {r['cpu_ms']:.3f} CPU ms a request, "
              f"p50 {r['p50']:.0f} ms, p99 {r['p99']:.0f} ms, {r['requests']:.0f} requests, "
              f"{r['non2xx']:.0f} not 200, {r['bytes']:.0f} bytes")
    mean = {name: [r for n, r in phases if n == name] for name in ("tavel", "motion")}
    for key, label in (("rps", "requests/s"), ("cpu_ms", "CPU ms a request")):
        a = sum(r[key] for r in mean["tavel"]) / len(mean["tavel"])
        b = sum(r[key] for r in mean["motion"]) / len(mean["motion"])
        print(f"mean {label}: tavel {a:.3f}, motion {b:.3f}, ratio tavel/motion {a / b if b else 0:.2f}")
    share = frames / ((loaded_to - loaded_from) * args.rate)
    print(f"recorded {share * 100:.1f}% of the configured frames while loaded")
    sys.exit(0 if share >= args.min else 1)


if __name__ == "__main__":
    main()
