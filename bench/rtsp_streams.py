#!/usr/bin/env python3
"""RTSP cameras sending what real encoders send: what is stored, what an
export holds, and what it costs.

A headless recorder on a fresh base directory records N RTSP cameras (the
"rtsp" board, 64 to a board, over TCP, motion on key frames only:
motionframes 0, no sub-stream) for a fixed time. Their streams come from the
test RTSP camera in file mode (tools/test_rtsp_camera.py --stream, run with
/usr/bin/python3): every camera has a mount of its own (/c0, /c1, ...)
serving the same stream file from memory in a loop, in decode order with
its presentation times as RTP time stamps (B-frames reordered as the
encoder made them). By default every mount is a server process of its own,
as every camera is a device of its own: one process answers its DESCRIBEs
one at a time, each once its mount's next key frame is out (up to a group,
2 s), so a dozen cameras asking one process at once wait longer than the
recorder's 5 s and start over (--servers K puts camera i on server i mod
K). The servers start together, so the cameras' key frames come at nearly
the same moments (the worst case for bursts). The stream files are made
once by tools/make_test_streams.py into a cache (--cache, default
build/test-streams, shared with the tests' streams): its standard set, and
the streams of this file's EXTRA recipes, made by the same functions:

  h264-1080p-4m  1920x1080, 25 fps, 250 frames (10 s), x264 at its default
                 settings (preset medium: 3 B-frames, b-pyramid) at an
                 average 4000 kbit/s within a VBV of 4000 kbit/s and an
                 8000 kbit buffer, as IP cameras are set, a key frame every
                 50 frames; testsrc2 with light temporal noise (alls=6) as
                 a sensor gives

--stream NAME takes a stream of either set (h265-8mp: 3840x2160 H.265 at
20 fps). Every recorder given with --recorder LABEL=BUILD (the folder of a
build holding tavel and tavel-export; default "after=build") records the
same streams in turn; with several recorders and --rounds R the runs
alternate (first, second, first, second, ...) so that both see the same
machine. Before the first run each recorder is started once for
IDLE_SECONDS (10 s) with the same settings and no camera: its peak resident
memory is the recorder's own.

For each run, over the steady part (from --steady-from seconds, default a
third of the run, to the end of the run, TAIL_SECONDS (3 s) before the
servers stop sending; the servers' "au" log lines say which units each
mount sent then):

  sent      access units the servers' mounts sent in the steady part, all
            cameras (the logs' "au" lines, taken by each log's length at
            the part's two ends), that rate per mount and the slowest
            mount's, against the stream's (a server that cannot keep up
            sends fewer)
  stored    the share of those units stored (target 100%): each camera's
            index rows, in the order stored (id), are read from the page
            files and matched by their normalised hash (make_test_streams'
            normalized_au_hash) to the units its mount sent, in order; a
            unit sent in the steady part counts when a stored frame is it.
            The worst camera's share in brackets; "not sent" counts stored
            frames that match no unit where they stand (a unit cut or
            glued, or out of order), "back" stored times below the one
            before, "same time" equal to it (index rows in id order; a
            camera's stored times are to increase), "rows/sent" the plain
            count of index rows whose time lies in the steady part against
            the units sent in it (the same within a frame or two when
            nothing is lost: the stored times are the stream's own, shifted
            by the latency). Over the whole run (the servers stop sending 3 s
            before the quit, so every unit sent had time to arrive): stored
            against sent, all cameras, and how many of the units missing
            were the last one a camera was sent (the recorder leaves out the
            last unit of a connection that breaks: it may be cut short)
  export    after the quit, each camera exported with its recorder's
            tavel-export into Matroska over the last EXPORT_SECONDS (60 s)
            of the steady part, [end - 60, end) in whole seconds; ffprobe's
            packets against the index rows the export must hold (those in
            the range, from the key frame the first of them needs); the
            share (target 100%, worst camera in brackets), how many exports
            failed and how many last lines did not say "every recorded frame
            of the range written" (the first such line is shown)
  CPU       the recorder's CPU milliseconds (user + system, all threads) per
            frame stored in the steady part (index rows whose time lies in
            it), against the bare decode of every frame of the same stream,
            and their ratio (target 0.1 or less). The bare decode:
            build/encoder-baseline --decode-libav of the stream file
            (libavcodec alone, one thread, every access unit in decode
            order, B-frames and all, pictures taken in the decoder's own
            format; only the decode calls are timed; see
            bench/encoder_baseline.cpp), BASELINE_STREAMS (2) decoders taking
            turns, the whole loop twice each, run once a round before the
            round's runs
  memory    peak resident memory of the recorder, (peak - its peak with no
            camera) / N per camera (target 16 MiB or less at 1080p), and the
            resident memory at the start of the steady part against its end
            (growth)
  machine   the machine's busy CPU in the steady part (all cores, from
            /proc/stat) as a share of one core: the recorder's, the
            servers' (all processes, all threads) and the rest, other work
            on the machine (another user's builds and tests)

The recorder's log lines that name a camera ("Camera CamN: ...") or a
stream address are counted and the first few shown; with --keep the run's
folder is kept (index, page files, the servers' and the recorder's logs)
and named. TAVEL_STATISTICS counters are shown when the recorder wrote
them. With several recorders a table of the means over the rounds follows,
each recorder a column, and the ratio of the second to the first. --json
FILE writes every run's figures. The exit status is 0 when every run
stored at least --min (0.999) of the units sent in its steady part.

  bench/rtsp_streams.py [-n CAMERAS] [--stream NAME] [-t SECONDS] [--steady-from S] [--servers K]
                        [--recorder LABEL=BUILD ...] [--rounds R] [--cache DIR] [--keep] [--json FILE]
  bench/rtsp_streams.py -n 16 --recorder before=../wt-before/build --recorder after=build
  bench/rtsp_streams.py -n 8 --stream h265-8mp -t 90

BASELINE names the bare decode's program (default build/encoder-baseline).
"""

import argparse
import importlib.util
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.dont_write_bytecode = True
TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RTSP_CAMERA = os.path.join(TOP, "tools", "test_rtsp_camera.py")
ALWAYS = "A" * 168
RTSP_PER_BOARD = 64
IDLE_SECONDS = 10
EXPORT_SECONDS = 60
TAIL_SECONDS = 3
BASELINE_STREAMS = 2
RECORD_PREFIX = 252   # a stored record's prefix before its payload
DONE = "every recorded frame of the range written"


def load(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# The recording benchmark's process sampling, and the test streams' recipes.
recording = load("recording", os.path.join(TOP, "bench", "recording.py"))
streams = load("make_test_streams", os.path.join(TOP, "tools", "make_test_streams.py"))

EXTRA = [
    streams.Recipe("h264-1080p-4m", "h264", (1920, 1080), 25, 50, 250,
                   params="bitrate=4000:vbv-maxrate=4000:vbv-bufsize=8000", noise="noise=alls=6:allf=t"),
]


def make_stream(cache, name):
    """The stream file of `name` (standard set or EXTRA), made into `cache`
    when missing, and its sidecar loaded."""
    recipes = {r.name: r for r in streams.STANDARD + EXTRA}
    if name not in recipes:
        sys.exit(f"no stream {name}: {', '.join(recipes)}")
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, ".lock"), "a") as lock:
        import fcntl
        fcntl.flock(lock, fcntl.LOCK_EX)
        path = streams.make_stream(cache, recipes[name])
    return streams.load_stream(path)


class Servers:
    """K test RTSP cameras in file mode; camera i is mount /c<i> of server i mod K."""

    def __init__(self, n, k, path, folder):
        self.folder = folder
        self.n, self.k = n, k
        self.processes, self.ports, self.controls, self.logs = [], [], [], []
        files = []
        for s in range(k):
            port_file = os.path.join(folder, f"port{s}")
            control_file = os.path.join(folder, f"control{s}")
            log = os.path.join(folder, f"server{s}.log")
            args = ["/usr/bin/python3", RTSP_CAMERA, "--port-file", port_file,
                    "--control-port-file", control_file, "--log", log]
            for i in range(s, n, k):
                args += ["--stream", f"c{i}={path}"]
            with open(os.path.join(folder, f"server{s}.out"), "wb") as out:
                self.processes.append(subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT))
            self.logs.append(log)
            files.append((port_file, control_file))
        # All start at once; each is waited for in turn.
        deadline = time.time() + 180
        for s, (port_file, control_file) in enumerate(files):
            while not (os.path.exists(port_file) and os.path.exists(control_file)):
                if time.time() > deadline or self.processes[s].poll() is not None:
                    self.close()
                    raise RuntimeError("the RTSP camera did not start: "
                                       + open(os.path.join(folder, f"server{s}.out")).read())
                time.sleep(0.05)
            self.ports.append(int(open(port_file).read().split()[0]))
            self.controls.append(int(open(control_file).read().split()[0]))

    def url(self, i):
        return f"rtsp://127.0.0.1:{self.ports[i % self.k]}/c{i}"

    def cpu(self):
        return sum(recording.server_cpu(p.pid) for p in self.processes)

    def log_sizes(self):
        return [os.path.getsize(log) if os.path.exists(log) else 0 for log in self.logs]

    def stop_sending(self):
        """Closes every client session (the mounts send nothing more)."""
        for control in self.controls:
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{control}/__control?action=stop", timeout=60).read()
            except OSError as e:
                print(f"     server on control port {control} did not stop its sessions: {e}")

    def sent(self, ends):
        """For each mount: [(key, hash)] of every unit it sent, in order,
        and how many of them were sent by each log length of `ends` (a
        list of lists of sizes, one per server)."""
        units = {i: [] for i in range(self.n)}
        marks = {i: [0] * len(ends) for i in range(self.n)}
        for s, log in enumerate(self.logs):
            with open(log, "rb") as f:
                offset = 0
                for line in f:
                    offset += len(line)
                    fields = line.split()
                    if len(fields) == 6 and fields[0] == b"au":
                        i = int(fields[1][1:])
                        units[i].append((fields[3] == b"1", fields[5].decode()))
                        for m, end in enumerate(ends):
                            if offset <= end[s]:
                                marks[i][m] = len(units[i])
        return units, marks

    def close(self):
        for p in self.processes:
            if p.poll() is None:
                p.terminate()
        for p in self.processes:
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def machine_busy():
    """CPU seconds the whole machine spent busy (all cores) since boot."""
    with open("/proc/stat") as f:
        fields = [int(x) for x in f.readline().split()[1:]]
    # user nice system idle iowait irq softirq steal ...
    return (sum(fields[:8]) - fields[3] - fields[4]) / os.sysconf("SC_CLK_TCK")


def settings_lines(n, servers, rate):
    lines = ["set global global firstrun int 0", "AddRule Always", f"AddRuleNode Always 4 0 0 0 {ALWAYS}"]
    for b in range((n + RTSP_PER_BOARD - 1) // RTSP_PER_BOARD):
        lines.append(f"addcard rtsp R{b + 1}")
    for i in range(n):
        cam = f"Cam{i}"
        lines += [f"addcamera R{i // RTSP_PER_BOARD + 1} {i % RTSP_PER_BOARD} {cam}",
                  f"set camera {cam} url string {servers.url(i)}",
                  f"set camera {cam} transport int 0", f"set camera {cam} motionframes int 0",
                  f"set camera {cam} framerate int {rate}", f"set camera {cam} recordbyruleC string Always"]
    return lines


def start_recorder(tavel, base, lines):
    os.makedirs(os.path.join(base, "home"), exist_ok=True)
    with open(os.path.join(base, "tavel.drv"), "w") as f:
        f.write("D\n16\n#\n")
    with open(os.path.join(base, "settings.tvl"), "w") as f:
        f.write("\n".join(lines) + "\n")
    env = dict(os.environ, HOME=os.path.join(base, "home"), TAVEL_STATISTICS=os.path.join(base, "statistics"))
    env.pop("DISPLAY", None)
    return subprocess.Popen([tavel, "--headless"], cwd=base, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def quit_recorder(process, wait=60):
    """Quits the recorder; (seconds it took, peak resident KiB, killed)."""
    process.stdin.write(b"quit\n")
    process.stdin.close()
    at = time.time()
    killed = False
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            process.returncode = status
            return time.time() - at, usage.ru_maxrss, killed
        if not killed and time.time() - at > wait:
            killed = True
            process.kill()
        time.sleep(0.05)


def idle_peak(tavel):
    """Peak resident KiB of the recorder with the run's settings but no camera."""
    base = tempfile.mkdtemp(prefix="tavel-rtsp-idle-")
    try:
        lines = ["set global global firstrun int 0", "AddRule Always", f"AddRuleNode Always 4 0 0 0 {ALWAYS}"]
        process = start_recorder(tavel, base, lines)
        time.sleep(IDLE_SECONDS)
        return quit_recorder(process)[1]
    finally:
        shutil.rmtree(base, ignore_errors=True)


def baseline(program, stream):
    """CPU milliseconds per access unit of the bare decode of the stream."""
    w, h = stream.size
    out = subprocess.run([program, str(w), str(h), str(round(float(stream.rate))), str(2 * stream.frames),
                          "--streams", str(BASELINE_STREAMS), "--decode-libav", stream.path],
                         capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"the bare decode failed: {out.stderr.strip()}")
    return {k: float(v) for k, v in (line.split() for line in out.stdout.splitlines())}


def stored_rows(base):
    """Each camera's index rows in the order stored:
    {input: [(id, ms, bytes, key, partition, page, offset)]}."""
    index = os.path.join(base, "drives", "D", "capture", "index.db")
    rows = {}
    if not os.path.exists(index):
        return rows
    db = sqlite3.connect(f"file:{index}?mode=ro", uri=True, timeout=30)
    try:
        for r in db.execute("SELECT id, time * 1000 + milliseconds, bytes, flags, phys_partition, phys_fn, "
                            "phys_offset, from_device, from_input FROM Datum ORDER BY id"):
            rows.setdefault(r[8], []).append((r[0], r[1], r[2], bool(r[3] & 1), r[4], r[5], r[6]))
    finally:
        db.close()
    return rows


def stored_hashes(base, rows, codec):
    """The normalised hash of each row's payload, in the rows' order."""
    files = {}
    out = []
    try:
        for _, _, size, _, part, page, offset in rows:
            path = os.path.join(base, "drives", part.upper(), "capture", "tvl%04d.tt" % page)
            f = files.get(path) or files.setdefault(path, open(path, "rb"))
            f.seek(offset + RECORD_PREFIX)
            out.append(streams.normalized_au_hash(f.read(size), codec))
    finally:
        for f in files.values():
            f.close()
    return out


def match(sent, hashes, loop):
    """Matches the stored units to the sent ones in order: the 1-based
    numbers of the sent units found, and how many stored ones matched none
    (looked for within one loop after the last match)."""
    where = {}
    for seq, (_, h) in enumerate(sent, 1):
        where.setdefault(h, []).append(seq)
    found, strays, last = [], 0, 0
    for h in hashes:
        candidates = [s for s in where.get(h, ()) if s > last and (last == 0 or s - last <= loop)]
        if candidates:
            last = candidates[0]
            found.append(last)
        else:
            strays += 1
    return found, strays


def export_check(export, base, camera, rows, start, end, folder):
    """(packets, rows expected, ok, last line) of the camera's export over [start, end) s."""
    in_range = [r for r in rows if start * 1000 <= r[1] < end * 1000]
    if not in_range:
        return 0, 0, False, "no rows in the range"
    by_time = sorted(rows, key=lambda r: (r[1], r[0]))
    first = min(in_range, key=lambda r: (r[1], r[0]))
    keys = [r for r in by_time if r[3] and (r[1], r[0]) <= (first[1], first[0])]
    since = keys[-1] if keys else first
    expected = sum(1 for r in by_time if (since[1], since[0]) <= (r[1], r[0]) and r[1] < end * 1000)
    out = os.path.join(folder, f"{camera}.mkv")
    run = subprocess.run([export, "--base", base, "--camera", camera, "--from", str(start), "--to", str(end),
                          "-o", out], capture_output=True, text=True, timeout=600)
    text = (run.stdout + run.stderr).strip().splitlines()
    last = text[-1] if text else ""
    if run.returncode != 0 or not os.path.exists(out):
        return 0, expected, False, f"exit {run.returncode}: {last}"
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                            "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", out],
                           capture_output=True, text=True, timeout=600)
    os.unlink(out)
    try:
        packets = int(probe.stdout.strip().split(",")[0])
    except ValueError:
        return 0, expected, False, f"ffprobe: {probe.stderr.strip()[:200]}"
    return packets, expected, DONE in last, last


def camera_log_lines(base):
    """The recorder's log lines about its cameras' streams."""
    path = os.path.join(base, "tavel.log")
    if not os.path.exists(path):
        return []
    lines = []
    for line in open(path, errors="replace"):
        if "Camera Cam" in line or "rtsp://" in line:
            lines.append(line.rstrip())
    return lines


def run(label, build, args, stream, idle_kib):
    tavel = os.path.join(build, "tavel")
    export = os.path.join(build, "tavel-export")
    n = args.n
    rate = float(stream.rate)
    base = tempfile.mkdtemp(prefix=f"tavel-rtsp-{label}-")
    servers = Servers(n, args.servers, stream.path, base)
    try:
        process = start_recorder(tavel, base, settings_lines(n, servers, round(rate)))
        started = time.time()
        samples = []
        while time.time() - started < args.seconds:
            time.sleep(min(1.0, max(0.0, args.seconds - (time.time() - started))))
            kib, cpu = recording.sample(process.pid)
            samples.append((time.time(), kib, cpu, servers.cpu(), servers.log_sizes(), machine_busy()))
        # A few seconds more, so that no unit of the steady part is still
        # on its way when the servers stop (the last unit of a connection
        # that breaks is left out by the recorder).
        time.sleep(TAIL_SECONDS)
        servers.stop_sending()
        stopped_sizes = servers.log_sizes()
        time.sleep(3)
        quit_seconds, peak, killed = quit_recorder(process, args.quit_seconds)
    finally:
        servers.close()
    steady = [s for s in samples if s[0] - started >= args.steady_from] or samples[-1:]
    first, last = steady[0], samples[-1]
    span = last[0] - first[0]
    units, marks = servers.sent([first[4], last[4], stopped_sizes])
    rows = stored_rows(base)

    result = {"label": label, "n": n, "span": span, "peak_mib": peak / 1024, "idle_mib": idle_kib / 1024,
              "rss_first_mib": first[1] / 1024, "rss_last_mib": last[1] / 1024, "killed": killed,
              "quit_seconds": quit_seconds, "status": process.returncode,
              "server_core": (last[3] - first[3]) / span if span else 0.0, "cameras": []}
    cpu = last[2] - first[2]
    # Everything else the machine did meanwhile (another user's builds and tests).
    result["machine_cores"] = (last[5] - first[5]) / span if span else 0.0
    result["recorder_core"] = cpu / span if span else 0.0
    result["other_cores"] = result["machine_cores"] - result["recorder_core"] - result["server_core"]
    stored_steady = 0
    for i in range(n):
        cam_rows = rows.get(i, [])
        sent = units[i]
        a, b, total = marks[i][0], marks[i][1], marks[i][2]
        hashes = stored_hashes(base, cam_rows, stream.codec)
        found, strays = match(sent, hashes, stream.frames)
        steady_found = sum(1 for s in found if a < s <= b)
        back = sum(1 for x, y in zip(cam_rows, cam_rows[1:]) if y[1] < x[1])
        ties = sum(1 for x, y in zip(cam_rows, cam_rows[1:]) if y[1] == x[1])
        in_steady = sum(1 for r in cam_rows if first[0] * 1000 <= r[1] <= last[0] * 1000)
        stored_steady += in_steady
        firsts = [r[1] for r in cam_rows]
        have = set(found)
        lost = [q for q in range(1, total + 1) if q not in have]
        result["cameras"].append({
            "sent": b - a, "stored": steady_found, "rows": in_steady, "strays": strays, "back": back, "ties": ties,
            "sent_total": total, "stored_total": len(have), "rows_total": len(cam_rows),
            "lost_total": len(lost), "lost_last": lost == [total], "lost_ranges": ranges(lost),
            "first_after": (min(firsts) / 1000 - started) if firsts else None,
            "missing": [s for s in range(a + 1, b + 1) if s not in have][:20]})
    result["cpu_ms"] = cpu * 1000 / stored_steady if stored_steady else 0.0
    result["stored_steady"] = stored_steady

    end = int(last[0])
    start = end - min(EXPORT_SECONDS, int(span))
    exports = []
    for i in range(n):
        exports.append(export_check(export, base, f"Cam{i}", rows.get(i, []), start, end, base))
    result["exports"] = exports
    result["export_range"] = (start, end)
    result["log"] = camera_log_lines(base)
    statistics = {}
    path = os.path.join(base, "statistics")
    if os.path.exists(path):
        for line in open(path):
            name, value = line.split()
            statistics[name] = float(value)
    result["statistics"] = statistics
    if args.keep:
        result["folder"] = base
    else:
        shutil.rmtree(base, ignore_errors=True)
    return result


def ranges(numbers):
    """Sorted numbers as "a-b" ranges: [1, 2, 3, 7] is "1-3 7"."""
    out = []
    for x in numbers:
        if out and out[-1][1] == x - 1:
            out[-1][1] = x
        else:
            out.append([x, x])
    return " ".join(f"{a}-{b}" if a != b else f"{a}" for a, b in out)


def share(part, whole):
    return part / whole if whole else 0.0


def report(r, stream, decode_ms):
    cams = r["cameras"]
    n, rate = r["n"], float(stream.rate)
    sent = sum(c["sent"] for c in cams)
    stored = sum(c["stored"] for c in cams)
    worst = min((share(c["stored"], c["sent"]) for c in cams), default=0.0)
    slowest = min((c["sent"] / r["span"] for c in cams), default=0.0) if r["span"] else 0.0
    rows = sum(c["rows"] for c in cams)
    packets = sum(e[0] for e in r["exports"])
    expected = sum(e[1] for e in r["exports"])
    worst_export = min((share(e[0], e[1]) for e in r["exports"]), default=0.0)
    failed = sum(1 for e in r["exports"] if e[1] and not e[0])
    unsaid = [e[3] for e in r["exports"] if not e[2]]
    print(f"  {r['label']}: {n} cameras {stream.size[0]}x{stream.size[1]} {stream.codec} at {stream.info['rate']} fps, "
          f"steady part {r['span']:.0f} s")
    print(f"     sent {sent} ({sent / r['span'] / n if r['span'] and n else 0:.2f} fps a mount, slowest {slowest:.2f}; "
          f"the stream's {rate:g}); stored {stored} ({share(stored, sent) * 100:.2f}%, worst camera "
          f"{worst * 100:.2f}%); not sent {sum(c['strays'] for c in cams)}, back {sum(c['back'] for c in cams)}, "
          f"same time {sum(c['ties'] for c in cams)}; "
          f"rows/sent {share(rows, sent) * 100:.2f}%; whole run stored {sum(c['stored_total'] for c in cams)} "
          f"of {sum(c['sent_total'] for c in cams)} sent "
          f"({share(sum(c['stored_total'] for c in cams), sum(c['sent_total'] for c in cams)) * 100:.2f}%; "
          f"{sum(c['lost_total'] for c in cams)} missing, of which {sum(c['lost_last'] for c in cams)} the last "
          f"unit a camera was sent), {sum(c['rows_total'] for c in cams)} rows")
    print(f"     export [{r['export_range'][0]}, {r['export_range'][1]}): {packets} packets of {expected} rows "
          f"({share(packets, expected) * 100:.2f}%, worst camera {worst_export * 100:.2f}%); {failed} failed; "
          f"{len(unsaid)} did not say \"{DONE}\"" + (f" (first: {unsaid[0]})" if unsaid else ""))
    ratio = share(r["cpu_ms"], decode_ms)
    print(f"     CPU {r['cpu_ms']:.3f} ms a stored frame, bare decode {decode_ms:.3f} ms (ratio {ratio:.3f}); "
          f"memory peak {r['peak_mib']:.0f} MiB, no camera {r['idle_mib']:.0f} MiB, "
          f"{(r['peak_mib'] - r['idle_mib']) / n:.1f} MiB a camera; resident {r['rss_first_mib']:.0f} MiB at the "
          f"steady part's start, {r['rss_last_mib']:.0f} MiB at its end")
    firsts = [c["first_after"] for c in cams if c["first_after"] is not None]
    print(f"     machine busy {r['machine_cores'] * 100:.0f}% of a core ({os.cpu_count()} cores): the recorder "
          f"{r['recorder_core'] * 100:.0f}%, the server(s) {r['server_core'] * 100:.0f}%, other work "
          f"{r['other_cores'] * 100:.0f}%")
    print(f"     first frames stored "
          + (f"{min(firsts):.1f} to {max(firsts):.1f} s after the start ({len(firsts)} cameras)" if firsts
             else "never") + f"; the recorder ended {r['quit_seconds']:.1f} s after the quit"
          + (" (killed)" if r["killed"] else "") + f", status {r['status']}")
    short = [(i, c) for i, c in enumerate(cams)
             if c["stored"] < c["sent"] or c["strays"] or c["back"] or c["ties"]]
    for i, c in short[:8]:
        print(f"     Cam{i}: stored {c['stored']} of {c['sent']} sent in the steady part, not sent {c['strays']}, "
              f"back {c['back']}, same time {c['ties']}; missing units {c['missing']}")
    odd = [(i, c) for i, c in enumerate(cams) if c["lost_total"] and not c["lost_last"]]
    for i, c in odd[:4]:
        print(f"     Cam{i}: over the whole run, units {c['lost_ranges'][:200]} of {c['sent_total']} sent are not stored")
    for i, e in enumerate(r["exports"]):
        if e[0] != e[1] and i < 64:
            print(f"     Cam{i} export: {e[0]} packets, {e[1]} rows; {e[3]}")
    s = r["statistics"]
    if s:
        print("     counters: " + ", ".join(f"{k} {v:g}" for k, v in sorted(s.items())))
    if r["log"]:
        print(f"     {len(r['log'])} log lines about the cameras; the first:")
        for line in r["log"][:6]:
            print(f"       {line[:200]}")
    if "folder" in r:
        print(f"     kept: {r['folder']}")
    sys.stdout.flush()
    return share(stored, sent)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-n", type=int, default=16, help="cameras (default 16)")
    parser.add_argument("--stream", default="h264-1080p-4m", help="the stream every camera sends")
    parser.add_argument("-t", dest="seconds", type=float, default=90, help="seconds recorded a run (default 90)")
    parser.add_argument("--steady-from", type=float, help="seconds after the start the steady part begins "
                        "(default a third of the run)")
    parser.add_argument("--servers", type=int, default=0, help="test camera processes (default 0: one a camera)")
    parser.add_argument("--recorder", action="append", help="LABEL=BUILD, a build folder with tavel and "
                        "tavel-export (default after=build); repeatable, the runs alternate")
    parser.add_argument("--rounds", type=int, default=1, help="runs of each recorder (default 1)")
    parser.add_argument("--cache", default=os.path.join(TOP, "build", "test-streams"), help="stream cache")
    parser.add_argument("--min", type=float, default=0.999, help="share of the units sent a run must store")
    parser.add_argument("--quit-seconds", type=float, default=60, help="seconds the recorder may take to quit")
    parser.add_argument("--keep", action="store_true", help="keep each run's folder")
    parser.add_argument("--json", help="write every run's figures to this file")
    args = parser.parse_args()
    if args.steady_from is None:
        args.steady_from = args.seconds / 3
    args.servers = args.servers or args.n
    if args.seconds - args.steady_from < 10 or args.n < 1 or args.servers < 1 or args.servers > args.n:
        sys.exit("the steady part needs 10 s or more, and 1 <= servers <= cameras")
    recorders = []
    for spec in args.recorder or ["after=build"]:
        label, _, folder = spec.partition("=")
        folder = os.path.abspath(os.path.join(TOP, folder) if not os.path.isabs(folder) else folder)
        for program in ("tavel", "tavel-export"):
            if not os.access(os.path.join(folder, program), os.X_OK):
                sys.exit(f"{folder}/{program} is missing: cmake --build {folder} --target tavel tavel-export")
        recorders.append((label, folder))
    program = os.path.abspath(os.environ.get("BASELINE", os.path.join(TOP, "build", "encoder-baseline")))
    if not os.access(program, os.X_OK):
        sys.exit(f"{program} is missing: cmake --build build --target encoder-baseline")
    stream = make_stream(args.cache, args.stream)
    keys = [u for u, k in zip(stream.units, stream.keys) if k]
    bits = sum(len(u) for u in stream.units) * 8 * float(stream.rate) / stream.frames / 1000
    print(f"{os.cpu_count()} cores; {args.seconds:g} s a run, steady from {args.steady_from:g} s; stream "
          f"{args.stream}: {stream.path}, {stream.frames} units, key frames {min(map(len, keys))}.."
          f"{max(map(len, keys))} bytes, {bits:.0f} kbit/s, B-frames {stream.info['b_frames']}; "
          f"{args.servers} server process(es); load average {os.getloadavg()[0]:.2f}")
    idle = {}
    for label, folder in recorders:
        idle[label] = idle_peak(os.path.join(folder, "tavel"))
        print(f"  {label}: no camera, peak resident {idle[label] / 1024:.0f} MiB")
    results, good = [], True
    for round_ in range(args.rounds):
        decode = baseline(program, stream)
        print(f"round {round_ + 1}: bare decode {decode['decode_ms']:.3f} ms a unit "
              f"({decode.get('decode_pictures', 0):.0f} pictures of {2 * stream.frames * BASELINE_STREAMS:.0f} "
              f"units); load average {os.getloadavg()[0]:.2f}")
        for label, folder in recorders:
            before = os.getloadavg()[0]
            r = run(label, folder, args, stream, idle[label])
            r["load"] = (before, os.getloadavg()[0])
            r["decode_ms"] = decode["decode_ms"]
            r["round"] = round_ + 1
            print(f"  load average {before:.2f} before, {r['load'][1]:.2f} after")
            good &= report(r, stream, decode["decode_ms"]) >= args.min
            results.append(r)
    if len(recorders) > 1:
        print("side by side (mean of the rounds; ratio = second / first):")
        table = {}
        for r in results:
            cams = r["cameras"]
            figures = table.setdefault(r["label"], {k: [] for k in ("stored", "export", "cpu", "ratio", "mem")})
            figures["stored"].append(share(sum(c["stored"] for c in cams), sum(c["sent"] for c in cams)) * 100)
            figures["export"].append(share(sum(e[0] for e in r["exports"]), sum(e[1] for e in r["exports"])) * 100)
            figures["cpu"].append(r["cpu_ms"])
            figures["ratio"].append(share(r["cpu_ms"], r["decode_ms"]))
            figures["mem"].append((r["peak_mib"] - r["idle_mib"]) / r["n"])
        names = {"stored": "stored %", "export": "export %", "cpu": "CPU ms/frame", "ratio": "CPU / decode",
                 "mem": "MiB a camera"}
        labels = [label for label, _ in recorders]
        print("  " + " " * 14 + "".join(f"{label:>12}" for label in labels) + f"{'ratio':>10}")
        for key, name in names.items():
            means = [sum(table[label][key]) / len(table[label][key]) for label in labels]
            print(f"  {name:14}" + "".join(f"{m:12.3f}" for m in means)
                  + (f"{means[1] / means[0]:10.3f}" if means[0] else f"{'-':>10}"))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
