#!/usr/bin/env python3
"""The whole recording path under load.

A headless recorder on a fresh base directory records N cameras continuously
in MPEG-4 (or with --codec mjpeg in Motion JPEG) for a fixed time: simulated
board cameras (eight to a board, one per capture group), or with --network
HTTP snapshot cameras (video servers of eight inputs, one to a board). The index then
tells how many frames each camera stored, and the recorder's own counters
(TAVEL_STATISTICS) where the others were lost and how late the 20 ms "refresh"
heartbeat ran. In the same run the bare MPEG-4 encoder (build/encoder-baseline)
encodes the same pictures, so the recorder's CPU time per recorded frame is
given as a ratio to the encoder's.

  bench/recording.py [-n CAMERAS] [-r FPS] [-s 352|704] [-t SECONDS] [--network | --stream] [--codec mpeg4|mjpeg]
  bench/recording.py --search [-r FPS] [-s 352|704] [-t SECONDS] [--network | --stream] [--codec mpeg4|mjpeg]
  bench/recording.py --rtsp [-n CAMERAS] [-r FPS] [-t SECONDS] [--sub no|yes|both] [--search]

Network cameras (--network) are served by one snapshot server
(build/snapshot-server, bench/snapshot_server.cpp) with one port for every
eight cameras: a single-threaded server that keeps HTTP/1.1 connections open
and answers each request with a reply built at start-up, so that it costs
little beside the recorder. Its pictures are the test camera's moving square
(tools/test_camera.py's own moving_frame and encode_jpegs: eight 4:2:0 JPEGs
at the run's size, made once a run into the run's folder); each camera gets
them in turn, so every frame shows motion. The baseline then decodes those
same JPEG files (no HTTP) with libjpeg-turbo straight into YUV planes
("decode_ms") before encoding them ("encoder_ms"), and the recorder's CPU time
a frame is given as a ratio to the bare decode plus encoder (MPEG-4), or to
the bare decode alone (Motion JPEG); with --codec mjpeg and BEFORE_MS set
(CPU ms a frame of an earlier recorder in the same configuration, measured by
hand), the ratio to that figure follows. The server's own CPU time a recorded
frame is sampled like the recorder's and shown apart ("server CPU"), with the
replies it gave and the connections they came on (as many connections as
cameras when the recorder keeps them open).

Stream cameras (--stream) are MPEG-4 cameras of the "sony" board (32 to a
board), recorded as they send their frames (not encoded again), served by one
stream server (build/stream-server, bench/stream_server.cpp) with one port
for every eight cameras: a single-threaded server that sends every camera
the same loop of frames from a key frame on, paced at the run's rate on a
deadline grid of its own, without ever blocking on a slow camera (one that
falls a second behind skips to a later key frame; the server counts the
frames skipped). The loop is made once a run into the run's folder: four
seconds of ffmpeg's test picture at the run's size and rate in MPEG-4 with
a key frame every second (every --rate frames) carrying the configuration
headers, cut along ffprobe's packets into the frames the cameras cut it
into. The rate must be one the cameras run at (1, 2, 3, 4, 5, 6, 8, 10, 15,
20, 25 or 30). The baseline is the bare decode of that same loop by the
recorder's codec into the cameras' UYVY picture (encoder-baseline --decode,
"decode_ms"), the floor of what a camera costs a frame: it decodes every
frame it receives for display and motion detection. Besides the server's CPU
time, its line shows the frames it wrote whole and the share of them that
the index holds over the whole run (the few on their way at the quit aside,
a frame that came and was not stored shows there), the frames skipped, the
streams and the connections.

Columns: configured and recorded frames per second of all cameras and the
share recorded (the worst camera's share in brackets); frames lost at the grab,
the encoder, the full store queue (and the retries of the hand-off) and in the
store; CPU milliseconds per recorded frame, the baseline's (see above) and their ratio;
peak resident memory, memory per camera, and the resident memory at a quarter
of the run against its end (growth). Rates, shares and CPU time are taken over
the steady part of the run, from a quarter of it to its end, so that start-up
is left out; the heartbeat's lateness at the 99th
percentile and its maximum. A recorder that has not ended --quit-seconds
(default 60) after the quit is killed, and the run says so (its counters are
then lost; the index still tells what it stored). The exit status is 0 when at least --min (0.95) of
the configured frames were recorded. --search doubles N from 4, then bisects,
for the largest N that records at least that share; board cameras stop at 128,
all that the 16 simulated boards capture.

With --playback K the run is made twice, first without and then with K
local views playing the recordings at --speed (default 8) beside the
recorder (build/playback-load, as many views as the record viewer would have
cameras), starting once --playback-after seconds are recorded (default 30: a
view plays nothing younger than 20 s); the steady part is then the part with
playback, and the two runs' shares are compared.

With --windows DRAWMODE the recorder runs with its windows on the display
of DISPLAY (run the script under xvfb-run with a screen large enough for the
grid), twice: first without the live window (the main window only), then
with the live window open at start-up showing every camera in a grid of up to
36 (drawmode 0 OpenGL, 1 GDI); the two runs' shares and heartbeat lateness
are compared.

RTSP cameras (--rtsp) are H.264 cameras of the "rtsp" board (64 to a
board), each access unit recorded as it came (not encoded again), all of
them clients of one test RTSP camera (tools/test_rtsp_camera.py, run with
/usr/bin/python3 in its pre-encoded mode, so that it encodes nothing while
serving: RTSP_LOOP_SECONDS of each stream encoded at its start-up and
served in a loop), whose mounts every client shares: the main stream /h264
at 1920x1080, the run's rate and a key frame every two seconds (GOP 2 *
rate), and /h264sub at 640x360 at the same rate (the camera offers no sub-
stream at a rate of its own). The cameras read over TCP. Without a sub-
stream (--sub no) a camera decodes the main stream's key frames alone for
motion and its picture (motionframes 0); with one (--sub yes, suburl
/h264sub) it decodes the sub-stream's every frame instead (and the main
stream's first key frame, for its size). --sub both (the default) makes
the run twice, first without and then with the sub-stream, and compares
the two. The baseline: RTSP_CAPTURE_SECONDS of /h264 copied once a run by
ffmpeg over TCP into an Annex B file in the run's folder before the
recorder starts, decoded whole by the recorder's codec (the codec table's
"H264" row) into a 1920x1080 UYVY picture, its access units split by
libavcodec's H.264 parser (encoder-baseline --decode-h264, "decode_ms"):
what decoding every frame of a camera's main stream would cost, which the
cameras are meant to avoid. The baseline decodes min(N, RTSP_BASELINE_STREAMS)
streams in turn (each 1080p decoder holds tens of MiB). The server's CPU
time (all its threads) is shown apart, with its client connections and
sessions and the access units made on each mount; the camera's time
stamps and loop are its own, so the frames it made are not compared with
those stored (the share recorded is the measure of loss).

TAVEL, BASELINE, PLAYBACK, SNAPSHOT_SERVER and STREAM_SERVER name the
programs (default build/tavel, build/encoder-baseline, build/playback-load,
build/snapshot-server and build/stream-server of a Release build); TAVEL_WRAP is put before the
recorder's command, e.g. TAVEL_WRAP="perf record -g -o /tmp/p.data".
--samples FILE writes the recorder's once-a-second samples (seconds, resident
KiB, CPU seconds; with --network or --stream the server's CPU seconds as a
fourth column).
"""

import argparse
import json
import os
import runpy
import shlex
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import types

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ALWAYS = "A" * 168  # a schedule that is on in every hour of the week
PER_GROUP = 8
# The simulated boards: 16 of them, each capturing eight inputs at full rate.
BOARD_CAMERAS = 16 * PER_GROUP


CODECS = {"mpeg4": 0, "mjpeg": 1}
# The stream cameras: 32 to a board, and the rates they run at.
STREAM_PER_BOARD = 32
STREAM_RATES = (1, 2, 3, 4, 5, 6, 8, 10, 15, 20, 25, 30)
STREAM_LOOP_SECONDS = 4
# The RTSP cameras: 64 to a board, and what the test camera serves.
RTSP_PER_BOARD = 64
RTSP_SIZE = "1920x1080"
RTSP_SUB_SIZE = "640x360"
RTSP_LOOP_SECONDS = 4
RTSP_CAPTURE_SECONDS = 4
RTSP_BASELINE_STREAMS = 8
RTSP_CAMERA = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools", "test_rtsp_camera.py")


def settings_lines(n, rate, size, network, ports, live=None, codec="mpeg4", stream=False, rtsp=None):
    lines = ["set global global firstrun int 0", "AddRule Always", f"AddRuleNode Always 4 0 0 0 {ALWAYS}"]
    if live is not None:
        # The windowed recorder: nothing asks at quit; the live window, when
        # asked for, opens every camera in the grid that holds them all.
        grid = next(g for g in (1, 4, 9, 16, 25, 36) if g >= n or g == 36)
        lines += ["set global global bgwindow int 0", "set global global savemode int 0",
                  f"set global global startmode int {0 if live >= 0 else 1}", f"set global global stmode int {grid}",
                  "set global global lastmode int 0", f"set global global drawmode int {max(live, 0)}"]
    if rtsp is not None:
        # rtsp: whether the cameras take the sub-stream for motion and the picture.
        for b in range((n + RTSP_PER_BOARD - 1) // RTSP_PER_BOARD):
            lines.append(f"addcard rtsp R{b + 1}")
        for i in range(n):
            cam = f"Cam{i}"
            lines += [f"addcamera R{i // RTSP_PER_BOARD + 1} {i % RTSP_PER_BOARD} {cam}",
                      f"set camera {cam} url string rtsp://127.0.0.1:{ports[0]}/h264",
                      f"set camera {cam} transport int 0", f"set camera {cam} motionframes int 0",
                      f"set camera {cam} framerate int {rate}", f"set camera {cam} recordbyruleC string Always"]
            if rtsp:
                lines.append(f"set camera {cam} suburl string rtsp://127.0.0.1:{ports[0]}/h264sub")
        return lines
    if stream:
        for b in range((n + STREAM_PER_BOARD - 1) // STREAM_PER_BOARD):
            lines.append(f"addcard sony S{b + 1}")
        for i in range(n):
            cam = f"Cam{i}"
            lines += [f"addcamera S{i // STREAM_PER_BOARD + 1} {i % STREAM_PER_BOARD} {cam}",
                      f"set camera {cam} host string 127.0.0.1", f"set camera {cam} port int {ports[i // PER_GROUP]}",
                      f"set camera {cam} framerate int {rate}", f"set camera {cam} recordbyruleC string Always"]
        return lines
    boards = (n + PER_GROUP - 1) // PER_GROUP
    for b in range(boards):
        if network:
            lines.append(f"addcard Network Board{b + 1}")
        else:
            lines += [f"addcard brisa Board{b + 1}", f"set board Board{b + 1} multicard int 1"]
    for i in range(n):
        b = i // PER_GROUP
        cam = f"Cam{i}"
        lines.append(f"addcamera Board{b + 1} {i % PER_GROUP} {cam}")
        if network:
            # Axis video server: "CIF" is 352 x 288, "4CIF" 704 x 576.
            lines += [f"set camera {cam} ctype int 102400", f"set camera {cam} host string 127.0.0.1",
                      f"set camera {cam} port string {ports[b]}", f"set camera {cam} channel int {i % PER_GROUP}",
                      f"set camera {cam} resolution int {1 if size == 704 else 0}"]
        else:
            lines.append(f"set camera {cam} resolution int {2 if size == 704 else 8}")
        lines += [f"set camera {cam} framerate int {rate}", f"set camera {cam} recordbyruleC string Always"]
        if codec != "mpeg4":
            lines.append(f"set camera {cam} codec int {CODECS[codec]}")
    return lines


def test_camera():
    """tools/test_camera.py's functions (its pictures are the ones served),
    run from source in memory: no tools/__pycache__ left in the source tree."""
    return types.SimpleNamespace(**runpy.run_path(os.path.join(TOP, "tools", "test_camera.py"),
                                                  run_name="test_camera"))


class SnapshotServer:
    """The snapshot server (build/snapshot-server) with one port for every
    eight network cameras, serving the test camera's moving square at the
    run's size: its eight pictures, encoded once into `pictures`."""

    def __init__(self, program, ports, size, folder):
        width, height = (704, 576) if size == 704 else (352, 288)
        self.pictures = os.path.join(folder, f"{width}x{height}")
        os.makedirs(self.pictures)
        camera = test_camera()
        frames = [camera.moving_frame(width, height, i) for i in range(camera.CYCLE)]
        for i, jpeg in enumerate(camera.encode_jpegs(frames)):
            with open(os.path.join(self.pictures, f"{i:02d}.jpg"), "wb") as f:
                f.write(jpeg)
        port_file = os.path.join(folder, "ports")
        self.counts = {}
        self.process = subprocess.Popen(
            [program, "--pictures", f"{width}x{height}:{self.pictures}", "--ports", str(ports),
             "--port-file", port_file], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        deadline = time.time() + 30
        while not os.path.exists(port_file):
            if time.time() > deadline or self.process.poll() is not None:
                self.close()
                raise RuntimeError("the snapshot server did not start")
            time.sleep(0.02)
        with open(port_file) as f:
            self.ports = [int(line) for line in f.read().split()]

    def close(self):
        """Stops the server (once); `counts` then holds its "connections" and "replies"."""
        if self.process.stdout.closed:
            return
        if self.process.poll() is None:
            self.process.terminate()
        out = self.process.communicate()[0]
        self.counts = {name: int(value) for name, value in (line.split() for line in out.splitlines())}


def make_stream(folder, size, rate):
    """The stream cameras' loop at the run's size and rate, made into
    `folder`: STREAM_LOOP_SECONDS of ffmpeg's test picture in MPEG-4 (no B
    frames, a key frame every `rate` frames with the configuration headers in
    front of it), and its index, one line a frame "offset size key" along
    ffprobe's packets. Answers the paths of both."""
    width, height = (704, 576) if size == 704 else (352, 288)
    gop, count = rate, rate * STREAM_LOOP_SECONDS
    path = os.path.join(folder, f"loop-{width}x{height}.m4v")
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                    "-f", "lavfi", "-i", f"testsrc=size={width}x{height}:rate={rate}",
                    "-frames:v", str(count), "-an", "-c:v", "mpeg4", "-pix_fmt", "yuv420p",
                    "-q:v", "5", "-g", str(gop), "-bf", "0", "-sc_threshold", "1000000000",
                    "-bsf:v", "dump_extra=freq=keyframe", "-f", "m4v", "-y", path], check=True)
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0",
                            "-show_entries", "packet=pos,size,flags", "-of", "json", path],
                           capture_output=True, text=True, check=True).stdout
    with open(path, "rb") as f:
        data = f.read()
    lines, end = [], 0
    for n, packet in enumerate(json.loads(probe).get("packets", [])):
        pos, length, flags = int(packet["pos"]), int(packet["size"]), packet.get("flags", "")
        key = "K" in flags
        frame = data[pos:pos + length]
        vop = frame.find(b"\0\0\1\xb6")
        # The frames the cameras cut: each one VOP, a key frame an I-VOP at
        # the start of its group with the headers before it.
        if (pos != end or length <= 0 or not frame.startswith(b"\0\0\1") or vop < 0
                or frame.find(b"\0\0\1\xb6", vop + 1) >= 0 or vop + 4 >= len(frame)
                or key != ((frame[vop + 4] >> 6) == 0) or key != (n % gop == 0) or (key and vop == 0)):
            raise RuntimeError(f"{path}: packet {n} ({pos} {length} {flags}) is not a frame the cameras cut")
        lines.append(f"{pos} {length} {int(key)}\n")
        end = pos + length
    if end != len(data) or len(lines) != count:
        raise RuntimeError(f"{path}: {len(lines)} packets cover {end} of its {len(data)} bytes")
    index = path + ".idx"
    with open(index, "w") as f:
        f.writelines(lines)
    return path, index


class StreamServer:
    """The stream server (build/stream-server) with one port for every eight
    stream cameras, serving the loop of make_stream at the run's rate."""

    def __init__(self, program, ports, size, rate, folder):
        self.loop, index = make_stream(folder, size, rate)
        port_file = os.path.join(folder, "ports")
        self.counts = {}
        self.process = subprocess.Popen(
            [program, "--stream", self.loop, "--index", index, "--rate", str(rate), "--ports", str(ports),
             "--port-file", port_file], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        deadline = time.time() + 30
        while not os.path.exists(port_file):
            if time.time() > deadline or self.process.poll() is not None:
                self.close()
                raise RuntimeError("the stream server did not start")
            time.sleep(0.02)
        with open(port_file) as f:
            self.ports = [int(line) for line in f.read().split()]

    def close(self):
        """Stops the server (once); `counts` then holds its "connections",
        "streams", "frames", "skipped" and "skips"."""
        if self.process.stdout.closed:
            return
        if self.process.poll() is None:
            self.process.terminate()
        out = self.process.communicate()[0]
        self.counts = {name: int(value) for name, value in (line.split() for line in out.splitlines())}


class RtspServer:
    """The test RTSP camera (tools/test_rtsp_camera.py, pre-encoded) serving
    every RTSP camera, and `capture`: RTSP_CAPTURE_SECONDS of its main stream
    copied into an Annex B file by ffmpeg."""

    def __init__(self, rate, folder):
        port_file = os.path.join(folder, "port")
        control_file = os.path.join(folder, "control")
        self.counts = {}
        self.process = subprocess.Popen(
            ["/usr/bin/python3", RTSP_CAMERA, "--size", RTSP_SIZE, "--sub-size", RTSP_SUB_SIZE,
             "--rate", str(rate), "--gop", str(2 * rate), "--pre-encoded", str(RTSP_LOOP_SECONDS),
             "--port-file", port_file, "--control-port-file", control_file],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 120
        while not (os.path.exists(port_file) and os.path.exists(control_file)):
            if time.time() > deadline or self.process.poll() is not None:
                self.close()
                raise RuntimeError("the RTSP camera did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            self.ports = [int(f.read().split()[0])]
        with open(control_file) as f:
            self.control = int(f.read().split()[0])
        self.capture = os.path.join(folder, "main.h264")
        subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-rtsp_transport", "tcp",
                        "-i", f"rtsp://127.0.0.1:{self.ports[0]}/h264", "-t", str(RTSP_CAPTURE_SECONDS),
                        "-c", "copy", "-f", "h264", "-y", self.capture], check=True, timeout=60)

    def stats(self):
        """The camera's stats (its control port's JSON), {} when it does not answer."""
        try:
            import urllib.request
            with urllib.request.urlopen(f"http://127.0.0.1:{self.control}/__control?stats", timeout=10) as reply:
                return json.loads(reply.read())
        except (OSError, ValueError):
            return {}

    def close(self):
        """Stops the camera (once); `counts` is taken from its stats before."""
        if self.process.returncode is not None:
            return
        if self.process.poll() is None:
            if not self.counts and getattr(self, "control", None):
                self.counts = self.stats()
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def sample(pid):
    """Resident KiB and CPU seconds (all threads) of a running process."""
    kib, cpu = 0, 0.0
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    kib = int(line.split()[1])
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
            cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        pass
    return kib, cpu


def server_cpu(pid):
    """CPU seconds of the camera server, to the nanosecond (its share is too
    small for the clock ticks of sample()): of all its threads (the RTSP
    camera has several; the others have one)."""
    total = 0.0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0.0
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
                total += int(schedstat.read().split()[0]) / 1e9
        except (OSError, ValueError, IndexError):
            pass
    return total


def recorder_pid(root):
    """The recorder itself, also when TAVEL_WRAP runs it as a child."""
    pids = [root]
    while pids:
        pid = pids.pop()
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "tavel":
                return pid
            with open(f"/proc/{pid}/task/{pid}/children") as children:
                pids += [int(c) for c in children.read().split()]
        except OSError:
            pass
    return root


def run(n, args, tavel):
    base = tempfile.mkdtemp(prefix="tavel-recording-")
    server = None
    try:
        os.makedirs(os.path.join(base, "home"))
        boards = (n + PER_GROUP - 1) // PER_GROUP
        if args.rtsp:
            server = RtspServer(args.rate, base)
        elif args.stream:
            server = StreamServer(args.stream_server, boards, args.size, args.rate, base)
        elif args.network:
            server = SnapshotServer(args.server, boards, args.size, base)
        else:
            os.makedirs(os.path.join(base, "sim"))
            with open(os.path.join(base, "sim", "boards"), "w") as f:
                f.write(f"{boards}\n")
            for b in range(boards):
                os.makedirs(os.path.join(base, "sim", f"brisa{b}"))
                with open(os.path.join(base, "sim", f"brisa{b}", "inputs"), "w") as f:
                    f.write(f"{PER_GROUP}\n")
        with open(os.path.join(base, "tavel.drv"), "w") as f:
            f.write("D\n8\n#\n")
        with open(os.path.join(base, "settings.tvl"), "w") as f:
            f.write("\n".join(settings_lines(n, args.rate, args.size, args.network,
                                             server.ports if server else [], args.live, args.codec,
                                             args.stream, args.sub if args.rtsp else None)) + "\n")
        env = dict(os.environ, HOME=os.path.join(base, "home"), TAVEL_STATISTICS=os.path.join(base, "statistics"))
        if args.live is None:
            env.pop("DISPLAY", None)
        else:
            os.symlink(os.path.join(TOP, "resources"), os.path.join(base, "resources"))
        command = shlex.split(os.environ.get("TAVEL_WRAP", "")) + [tavel] + (["--headless"] if args.live is None else [])
        process = subprocess.Popen(command, cwd=base, env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        samples = []
        started = time.time()
        watched = None
        player = None
        steady_from = args.seconds / 4
        if args.playback_views:
            steady_from = min(args.playback_after, args.seconds / 2)
        while time.time() - started < args.seconds:
            time.sleep(min(1.0, max(0.0, args.seconds - (time.time() - started))))
            watched = watched or recorder_pid(process.pid)
            samples.append((time.time(), *sample(watched), server_cpu(server.process.pid) if server else 0.0))
            if args.playback_views and not player and time.time() - started >= steady_from:
                player = subprocess.Popen(
                    [args.player, "--base", base, "--views", str(args.playback_views), "--speed", str(args.speed),
                     "--seconds", str(max(1.0, args.seconds - (time.time() - started) - 0.5))],
                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        playback = ""
        if player:
            playback = player.communicate()[0].strip()
        process.stdin.write(b"quit\n")
        process.stdin.close()
        quit_at = time.time()
        killed = False
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            if not killed and time.time() - quit_at > args.quit_seconds:
                # A recorder that does not end is ended, so that the run is
                # told (and a search goes on); its counters are lost.
                killed = True
                for victim in {watched or process.pid, process.pid}:
                    try:
                        os.kill(victim, signal.SIGKILL)
                    except OSError:
                        pass
            time.sleep(0.05)
        quit_seconds = time.time() - quit_at
        process.returncode = status
        peak = usage.ru_maxrss  # KiB
        if args.samples:
            with open(args.samples, "w") as out:
                for t, kib, cpu, served in samples:
                    out.write(f"{t - started:.1f} {kib} {cpu:.2f}" + (f" {served:.4f}" if server else "") + "\n")
        # The steady part of the run: from the first sample after a quarter
        # of it (start-up is over) to the last one before the quit.
        steady = [x for x in samples if x[0] - started >= steady_from] or samples[-1:]
        window = (steady[0], samples[-1])

        index = os.path.join(base, "drives", "D", "capture", "index.db")
        counts = []
        stored = 0
        firsts = []
        late = None
        if os.path.exists(index):
            db = sqlite3.connect(index)
            counts = [c for (c,) in db.execute(
                "SELECT count(*) FROM Datum WHERE time * 1000 + milliseconds BETWEEN ? AND ? "
                "GROUP BY from_device, from_input", (int(window[0][0] * 1000), int(window[1][0] * 1000)))]
            stored = db.execute("SELECT count(*) FROM Datum").fetchone()[0]
            # When each camera's first frame came, after the recorder's start.
            firsts = [t / 1000.0 - started for (t,) in db.execute(
                "SELECT min(time * 1000 + milliseconds) FROM Datum GROUP BY from_device, from_input")]
            # And the frames stored from the second after the last camera's
            # first one to the quit, when that leaves a few seconds.
            if firsts and len(firsts) == n and samples[-1][0] - (started + max(firsts) + 1) >= 3:
                since = started + max(firsts) + 1
                late = (sum(c for (c,) in db.execute(
                    "SELECT count(*) FROM Datum WHERE time * 1000 + milliseconds BETWEEN ? AND ? "
                    "GROUP BY from_device, from_input", (int(since * 1000), int(samples[-1][0] * 1000)))),
                    samples[-1][0] - since)
            db.close()
        statistics = {}
        path = os.path.join(base, "statistics")
        if os.path.exists(path):
            for line in open(path):
                name, value = line.split()
                statistics[name] = float(value)
        if server:
            server.close()
        baseline = encoder_baseline(args, server, n)
    finally:
        if server:
            server.close()
    shutil.rmtree(base, ignore_errors=True)

    frames = sum(counts)
    span = max(window[1][0] - window[0][0], 0.001)
    configured = n * args.rate
    recorded = frames / span
    worst = min(counts) / span / args.rate if len(counts) == n else 0.0
    cpu = window[1][2] - window[0][2]
    served = window[1][3] - window[0][3]
    return {
        "n": n, "configured": configured, "recorded": recorded,
        "share": recorded / configured if configured else 0.0, "worst": worst,
        "cpu_ms": cpu * 1000.0 / frames if frames else 0.0, "encoder_ms": baseline["encoder_ms"],
        "decode_ms": baseline.get("decode_ms", 0.0),
        "server_ms": served * 1000.0 / frames if frames else 0.0, "server": server.counts if server else {},
        "stored": stored,
        "peak_mib": peak / 1024.0, "quarter_mib": window[0][1] / 1024.0, "end_mib": window[1][1] / 1024.0,
        "statistics": statistics, "status": process.returncode, "playback": playback,
        "killed": killed, "quit_seconds": quit_seconds,
        "first_frames": (min(firsts), max(firsts), len(firsts)) if firsts else None,
        "after_start": late[0] / late[1] / configured if late and configured else None,
    }


def encoder_baseline(args, server, n):
    """CPU milliseconds a frame of the bare encoder ("encoder_ms"), n streams in
    turn as n cameras; with the snapshot server's pictures, of their bare
    decode too ("decode_ms"); with the stream server's loop, of its bare
    decode alone ("decode_ms")."""
    width, height = (704, 576) if args.size == 704 else (352, 288)
    command = [args.baseline, str(width), str(height), str(args.rate), str(max(50, 6400 // n)), "--streams", str(n)]
    if args.rtsp:
        width, height = RTSP_SIZE.split("x")
        streams = min(n, RTSP_BASELINE_STREAMS)
        command = [args.baseline, width, height, str(args.rate), str(max(100, 1600 // streams)),
                   "--streams", str(streams), "--decode-h264", server.capture]
    elif args.stream:
        command += ["--decode", server.loop]
    elif server:
        # Network cameras compress at quality 80 unless told otherwise.
        command += ["--jpegs", server.pictures, "--quality", "80"]
    out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    result = {name: float(value) for name, value in (line.split() for line in out.splitlines())}
    result.setdefault("encoder_ms", 0.0)
    return result


def report(result, args):
    s = result["statistics"]
    height = 576 if args.size == 704 else 288
    kind = ("rtsp" + (" (sub-stream)" if args.sub else " (key frames)") if args.rtsp else "stream" if args.stream
            else "network" if args.network else "board")
    def ratio(to):
        return result["cpu_ms"] / to if to > 0 else 0.0

    if args.stream or args.rtsp:
        against = f"bare decode {result['decode_ms']:.3f} ms (ratio {ratio(result['decode_ms']):.2f})"
    elif not args.network:
        against = f"bare encoder {result['encoder_ms']:.3f} ms (ratio {ratio(result['encoder_ms']):.2f})"
    elif args.codec == "mpeg4":
        bare = result["decode_ms"] + result["encoder_ms"]
        against = (f"bare decode {result['decode_ms']:.3f} ms + encoder {result['encoder_ms']:.3f} ms "
                   f"(ratio {ratio(bare):.2f})")
    else:
        against = f"bare decode {result['decode_ms']:.3f} ms (ratio {ratio(result['decode_ms']):.2f})"
        if args.before_ms:
            against += f", BEFORE_MS {args.before_ms:.3f} ms (ratio {ratio(args.before_ms):.2f})"
    shown = RTSP_SIZE if args.rtsp else f"{args.size}x{height}"
    print(f"{result['n']:4d} {kind} cameras {shown} at {args.rate:2d} fps: "
          f"{result['configured']:5d} fps configured, {result['recorded']:7.1f} recorded "
          f"({result['share'] * 100:5.1f}%, worst camera {result['worst'] * 100:5.1f}%)")
    print(f"     lost: grab {s.get('grab_failed', 0):.0f}, encoder {s.get('encoder_failed', 0):.0f}, "
          f"queue full {s.get('queue_lost', 0):.0f} ({s.get('queue_retried', 0):.0f} retries), "
          f"store {s.get('store_lost', 0):.0f}; grabbed {s.get('grabbed', 0):.0f}, "
          f"handed off {s.get('handed_off', 0):.0f}"
          + (f"; pictures drawn by camera windows {s.get('drawn', 0):.0f}" if args.live is not None else ""))
    print(f"     CPU {result['cpu_ms']:.3f} ms a frame, {against}; memory peak {result['peak_mib']:.0f} MiB "
          f"({result['peak_mib'] / result['n']:.1f} MiB a camera), "
          f"at 1/4 {result['quarter_mib']:.0f} MiB, at end {result['end_mib']:.0f} MiB; "
          f"heartbeat late p99 {s.get('heartbeat_late_p99_ms', 0):.1f} ms, "
          f"max {s.get('heartbeat_late_max_ms', 0):.1f} ms")
    if result["killed"]:
        print(f"     the recorder had not ended {args.quit_seconds:g} s after the quit: killed "
              "(its counters above are lost)")
    if args.stream:
        counts = result["server"]
        written = counts.get("frames", 0)
        print(f"     server CPU {result['server_ms']:.3f} ms a frame; {written} frames written, "
              f"{result['stored']} stored ({result['stored'] / written * 100 if written else 0:.1f}%), "
              f"{counts.get('skipped', 0)} skipped ({counts.get('skips', 0)} times behind); "
              f"{counts.get('streams', 0)} streams on {counts.get('connections', 0)} connections; "
              f"the recorder ended {result['quit_seconds']:.1f} s after the quit")
    elif args.rtsp:
        counts = result["server"]
        made = ", ".join(f"{mount} {v.get('frames', 0)}" for mount, v in sorted(counts.get("streams", {}).items()))
        print(f"     server CPU {result['server_ms']:.3f} ms a frame (all its threads); {result['stored']} frames "
              f"stored; clients {counts.get('clients', '?')}, {counts.get('connections', '?')} connections, "
              f"{counts.get('sessions', '?')} sessions; access units made: {made or 'no stats'}; "
              f"the recorder ended {result['quit_seconds']:.1f} s after the quit")
        if result["first_frames"]:
            first, last, cameras = result["first_frames"]
            print(f"     first frames stored {first:.1f} s to {last:.1f} s after the recorder's start "
                  f"({cameras} cameras stored any; the steady part from {args.seconds / 4:.1f} s)"
                  + (f"; share recorded from 1 s after the last first frame to the quit "
                     f"{result['after_start'] * 100:.1f}%" if result["after_start"] is not None else ""))
    elif args.network:
        counts = result["server"]
        print(f"     server CPU {result['server_ms']:.3f} ms a frame; {counts.get('replies', 0)} replies "
              f"on {counts.get('connections', 0)} connections")
    sys.stdout.flush()
    return result["share"] >= args.min


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-n", type=int, default=16, help="cameras (default 16)")
    parser.add_argument("-r", dest="rate", type=int, default=25, help="frames per second (default 25)")
    parser.add_argument("-s", dest="size", type=int, choices=(352, 704), default=352, help="picture width")
    parser.add_argument("-t", dest="seconds", type=float, default=20, help="seconds a run (default 20)")
    parser.add_argument("--network", action="store_true", help="network cameras of the snapshot server")
    parser.add_argument("--stream", action="store_true", help="MPEG-4 stream cameras of the stream server")
    parser.add_argument("--rtsp", action="store_true", help="H.264 RTSP cameras of the test RTSP camera")
    parser.add_argument("--sub", choices=("no", "yes", "both"), default="both",
                        help="RTSP cameras: motion on the sub-stream, on main key frames, or both in turn (default)")
    parser.add_argument("--codec", choices=sorted(CODECS), default="mpeg4",
                        help="the cameras' recording codec (default mpeg4)")
    parser.add_argument("--search", action="store_true", help="find the largest N recording --min")
    parser.add_argument("--min", type=float, default=0.95, help="share a run must record (default 0.95)")
    parser.add_argument("--playback", dest="playback_views", type=int, default=0,
                        help="local views playing beside the recorder (the run is made without them first)")
    parser.add_argument("--speed", type=int, default=8, help="playback speed of the views (default 8)")
    parser.add_argument("--playback-after", type=float, default=30.0,
                        help="seconds recorded before the views start (default 30)")
    parser.add_argument("--windows", dest="drawmode", type=int, choices=(0, 1),
                        help="run windowed, without and then with the live window in this drawmode")
    parser.add_argument("--quit-seconds", type=float, default=60,
                        help="seconds the recorder may take to end after the quit before it is killed (default 60)")
    parser.add_argument("--samples", help="write the once-a-second samples of the recorder here "
                        "(seconds, resident KiB, CPU seconds[, the camera server's CPU seconds])")
    args = parser.parse_args()
    tavel = os.path.abspath(os.environ.get("TAVEL", os.path.join(TOP, "build", "tavel")))
    args.baseline = os.path.abspath(os.environ.get("BASELINE", os.path.join(TOP, "build", "encoder-baseline")))
    args.player = os.path.abspath(os.environ.get("PLAYBACK", os.path.join(TOP, "build", "playback-load")))
    args.server = os.path.abspath(os.environ.get("SNAPSHOT_SERVER", os.path.join(TOP, "build", "snapshot-server")))
    args.stream_server = os.path.abspath(os.environ.get("STREAM_SERVER", os.path.join(TOP, "build", "stream-server")))
    if args.stream + args.network + args.rtsp > 1:
        sys.exit("--stream, --network and --rtsp are kinds of camera: one at a time")
    if args.rtsp and args.codec != "mpeg4":
        sys.exit("RTSP cameras record their H.264 access units as they come: no --codec")
    if args.rtsp and (args.drawmode is not None or args.playback_views):
        sys.exit("--rtsp runs without --windows and --playback")
    if args.stream and args.codec != "mpeg4":
        sys.exit("stream cameras record their MPEG-4 frames as they come: no --codec")
    if args.stream and args.rate not in STREAM_RATES:
        sys.exit(f"stream cameras run at {', '.join(map(str, STREAM_RATES))} frames a second, not {args.rate}")
    args.before_ms = float(os.environ.get("BEFORE_MS") or 0)
    args.sub_choice = args.sub
    for program in ((tavel, args.baseline) + ((args.player,) if args.playback_views else ())
                    + ((args.server,) if args.network else ()) + ((args.stream_server,) if args.stream else ())):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing: cmake --build build --target tavel encoder-baseline "
                     "snapshot-server stream-server playback-load")
    if args.rtsp and not os.access(RTSP_CAMERA, os.R_OK):
        sys.exit(f"{RTSP_CAMERA} is missing")
    limit = None if args.network or args.stream or args.rtsp else BOARD_CAMERAS
    if not args.search and limit and args.n > limit:
        sys.exit(f"at most {limit} board cameras: the simulated boards capture no more")
    print(f"{os.cpu_count()} cores; {args.seconds:g} s a run")
    args.live = None
    if args.drawmode is not None and not args.search:
        if not os.environ.get("DISPLAY"):
            sys.exit("--windows needs a display: run under xvfb-run -s '-screen 0 1920x1080x24'")
        args.live = -1
        print("windowed, without the live window:")
        alone = run(args.n, args, tavel)
        report(alone, args)
        args.live = args.drawmode
        print(f"with the live window showing every camera ({'GDI' if args.drawmode else 'OpenGL'}):")
        beside = run(args.n, args, tavel)
        good = report(beside, args)
        if alone["share"]:
            print(f"share recorded with the live window / without: {beside['share'] / alone['share']:.3f}")
        return 0 if good else 1
    if args.playback_views and not args.search:
        views = args.playback_views
        args.playback_views = 0
        print("without playback:")
        alone = run(args.n, args, tavel)
        report(alone, args)
        args.playback_views = views
        print(f"with {views} views playing at speed {args.speed}:")
        beside = run(args.n, args, tavel)
        good = report(beside, args)
        print(f"playback: {beside['playback'] or 'no output'}")
        if alone["share"]:
            print(f"share recorded with playback / without: {beside['share'] / alone['share']:.3f}")
        return 0 if good else 1
    if args.rtsp:
        args.sub = args.sub == "yes"
        if args.sub_choice == "both" and not args.search:
            args.sub = False
            print("motion on the main stream's key frames (no sub-stream):")
            alone = run(args.n, args, tavel)
            report(alone, args)
            args.sub = True
            print(f"motion and picture from the sub-stream ({RTSP_SUB_SIZE}):")
            beside = run(args.n, args, tavel)
            good = report(beside, args)
            if alone["cpu_ms"]:
                print(f"CPU a frame with the sub-stream / without: {beside['cpu_ms'] / alone['cpu_ms']:.2f}; "
                      f"memory peak a camera {beside['peak_mib'] / beside['n']:.1f} MiB / "
                      f"{alone['peak_mib'] / alone['n']:.1f} MiB")
            return 0 if good else 1
        if args.sub_choice == "both":
            sys.exit("--rtsp --search searches one kind at a time: --sub no or --sub yes")
    if not args.search:
        return 0 if report(run(args.n, args, tavel), args) else 1
    good, n = 0, 4
    while (not limit or n <= limit) and report(run(n, args, tavel), args):
        good, n = n, n * 2
    if limit and n > limit and good < limit:
        if report(run(limit, args, tavel), args):
            good = limit
        n = limit
    if good == limit:
        print(f"all {limit} cameras of the simulated boards record at least {args.min * 100:g}%: "
              "the boards, not the recorder, set the limit")
        return 0
    bad = n
    while bad - good > 1:
        middle = (good + bad) // 2
        if report(run(middle, args, tavel), args):
            good = middle
        else:
            bad = middle
    print(f"largest camera count recording at least {args.min * 100:g}%: {good}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
