#!/usr/bin/env python3
"""The HTTP snapshot server under load while the recorder records.

A headless recorder records 16 simulated board cameras (bench/recording.py
makes and measures that run) with the "httpserver" board added. Once it
serves pictures, the load runs in three phases of --load seconds each, with
`ab` (Debian's apache2-utils) as --clients concurrent clients:

  idle      no requests: the recorder's CPU for recording alone
  snapshot  /camera/1 (352 x 288 JPEG at quality 60)
  static    the same JPEG, saved in the html folder, served as a file

For each loaded phase: requests per second, mean and 50/95/99th percentile
latency, failures; for the snapshot phase the recorder's CPU milliseconds a
snapshot (CPU above the idle phase's rate, divided by the snapshots served)
against encoding the same picture alone (build/bench/http-encode-baseline).
Then recording.py's line for the whole run: the share of configured frames
recorded; the exit status is 0 when it is at least --min (0.95).

  bench/http_bench.py [-r FPS] [--clients 20] [--load 30]

TAVEL and BASELINE as for recording.py; ENCODE names http-encode-baseline
(default build/bench/http-encode-baseline).
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
import recording  # noqa: E402

TOP = recording.TOP


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def recorder_in(base):
    """The pid of the tavel process whose working folder is base."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{pid}/cwd") == base and \
                    os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "tavel":
                return int(pid)
        except OSError:
            pass
    return None


def ab(url, clients, seconds):
    out = subprocess.run(["ab", "-q", "-c", str(clients), "-t", str(seconds), "-n", "100000000", url],
                         capture_output=True, text=True).stdout

    def number(pattern, default=0.0):
        m = re.search(pattern, out, re.M)
        return float(m.group(1)) if m else default

    return {
        "requests": number(r"^Complete requests:\s+(\d+)"),
        "failed": number(r"^Failed requests:\s+(\d+)"),
        "non2xx": number(r"^Non-2xx responses:\s+(\d+)"),
        "rps": number(r"^Requests per second:\s+([\d.]+)"),
        "mean_ms": number(r"^Time per request:\s+([\d.]+) \[ms\] \(mean\)"),
        "p50": number(r"^\s+50%\s+(\d+)"),
        "p95": number(r"^\s+95%\s+(\d+)"),
        "p99": number(r"^\s+99%\s+(\d+)"),
        "bytes": number(r"^Document Length:\s+(\d+)"),
    }


class Load(threading.Thread):
    """Waits for the server in the base folder the recorder runs in, then runs the phases."""

    def __init__(self, port, args, holder):
        super().__init__(daemon=True)
        self.port, self.args, self.holder = port, args, holder
        self.results, self.error = {}, None

    def run(self):
        try:
            url = f"http://127.0.0.1:{self.port}"
            deadline = time.time() + 60
            picture = None
            while time.time() < deadline and picture is None:
                try:
                    with urllib.request.urlopen(f"{url}/camera/1", timeout=5) as reply:
                        picture = reply.read()
                except OSError:
                    time.sleep(0.2)
            if picture is None:
                raise RuntimeError("the server served no picture within 60 s")
            base = self.holder["base"]
            os.makedirs(os.path.join(base, "html"), exist_ok=True)
            shot = os.path.join(base, "html", "shot.jpg")
            with open(shot, "wb") as f:
                f.write(picture)
            # A copy for the encoding alone: the base folder goes with the run.
            copy = tempfile.NamedTemporaryFile(prefix="http-bench-", suffix=".jpg", delete=False)
            copy.write(picture)
            copy.close()
            self.results["picture"] = copy.name
            pid = recorder_in(os.path.realpath(base))
            for phase, path in (("idle", None), ("snapshot", "/camera/1"), ("static", "/shot.jpg")):
                cpu0 = recording.sample(pid)[1]
                t0 = time.time()
                if path:
                    self.results[phase] = ab(url + path, self.args.clients, self.args.load)
                else:
                    time.sleep(self.args.load)
                self.results[phase + "_cpu"] = (recording.sample(pid)[1] - cpu0, time.time() - t0)
        except Exception as error:  # reported by main
            self.error = error


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-r", dest="rate", type=int, default=6, help="frames per second a camera (default 6)")
    parser.add_argument("--clients", type=int, default=20, help="concurrent clients (default 20)")
    parser.add_argument("--load", type=int, default=30, help="seconds of each phase (default 30)")
    parser.add_argument("--min", type=float, default=0.95, help="share recording must keep (default 0.95)")
    args = parser.parse_args()
    if not shutil.which("ab"):
        sys.exit("ab is missing: apt-get install apache2-utils")
    tavel = os.path.abspath(os.environ.get("TAVEL", os.path.join(TOP, "build", "tavel")))
    encode = os.path.abspath(os.environ.get("ENCODE", os.path.join(TOP, "build", "bench", "http-encode-baseline")))
    # What recording.run reads from its arguments.
    args.size, args.network, args.live, args.samples = 352, False, None, None
    args.playback_views, args.playback_after, args.speed, args.codec = 0, 30.0, 8, "mpeg4"
    args.baseline = os.path.abspath(os.environ.get("BASELINE", os.path.join(TOP, "build", "encoder-baseline")))
    for program in (tavel, args.baseline, encode):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing: cmake --build build --target tavel encoder-baseline http-encode-baseline")

    port = free_port()
    holder = {}
    make_temp = tempfile.mkdtemp

    def remembered_mkdtemp(*a, **k):
        holder["base"] = make_temp(*a, **k)
        return holder["base"]

    plain_lines = recording.settings_lines

    def with_server(*a, **k):
        return plain_lines(*a, **k) + ["addcard httpserver Web", f"set board Web port int {port}"]

    recording.tempfile.mkdtemp = remembered_mkdtemp
    recording.settings_lines = with_server
    load = Load(port, args, holder)
    # Start-up, then the three phases; recording.py measures from a quarter of
    # the run, which the idle phase covers.
    args.seconds = 3 * args.load + 20
    holder_started = threading.Thread(target=lambda: (time.sleep(1), load.start()), daemon=True)
    holder_started.start()
    result = recording.run(16, args, tavel)
    load.join(timeout=5)
    if load.error:
        sys.exit(f"load failed: {load.error}")
    r = load.results
    idle_cpu, idle_s = r["idle_cpu"]
    idle_rate = idle_cpu / idle_s if idle_s else 0.0
    print(f"{os.cpu_count()} cores; {args.clients} clients, {args.load} s a phase, 16 cameras at {args.rate} fps")
    for phase in ("snapshot", "static"):
        p = r[phase]
        print(f"{phase:8s} {p['rps']:8.1f} requests/s, latency mean {p['mean_ms']:.1f} ms, "
              f"p50 {p['p50']:.0f} ms, p95 {p['p95']:.0f} ms, p99 {p['p99']:.0f} ms; "
              f"{p['requests']:.0f} requests, {p['non2xx']:.0f} not 200 "
              f"({p['failed']:.0f} counted failed by ab: length differs between pictures)")
    cpu, seconds = r["snapshot_cpu"]
    served = r["snapshot"]["requests"]
    per_snapshot = (cpu - idle_rate * seconds) * 1000.0 / served if served else 0.0
    encode_out = subprocess.run([encode, r["picture"], "500", "60"], capture_output=True, text=True,
                                check=True).stdout
    encode_ms = float(dict(line.split() for line in encode_out.splitlines())["encode_ms"])
    os.unlink(r["picture"])
    print(f"CPU {per_snapshot:.3f} ms a snapshot above recording, encoding the picture alone {encode_ms:.3f} ms "
          f"(ratio {per_snapshot / encode_ms if encode_ms else 0:.2f})")
    ok = recording.report(result, args)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
