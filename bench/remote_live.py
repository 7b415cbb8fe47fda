#!/usr/bin/env python3
"""One recorder showing another recorder's cameras live through a client board.

Two headless recorders on loopback, each on a base directory and HOME of its
own (set up as tests/app/remote_client_e2e.py sets them up):

  A  records -n cameras (default 16) of simulated "brisa" boards, 352 x 288
     at -r frames a second (default 10), MPEG-4, always on (the "Always" rule
     of every hour), and serves them with a protocol server board ("addcard
     server Srv"). A board captures 16 inputs in eight groups of 25 pictures
     a second, so a board takes 16 cameras up to 12 fps, eight above that.
  B  has a client board for A (keepalive on, autoconnect, quality 50 and key
     frame rate 25, the board's defaults) and an HTTP snapshot server board;
     it has A's cameras as its own (RemA_0 ...) and records none of them.

B's client cameras ask A for pictures only while something looks at them. B
runs headless, so "shown" here means what a window showing them would cause:
the benchmark keeps every one of them looked at by asking B's snapshot server
for /camera/N of each of them every --poll-ms (default 200; a look keeps a
camera asking for 2 s). While looked at, a client camera asks A every 40 ms
for the newest picture, and A's relay encodes each picture it has not sent
yet in MPEG-4 for B, which B decodes into the camera's picture: what a live
window draws. The snapshots are asked for at a small size (--snapshot,
default 88x72), yet each still costs B a request thread, a scaled copy, a
JPEG encode and the trace of the request B's HTTP server writes to its
output (to a file here); so the shown phase is run twice, with a snapshot of
each camera every --poll-ms and every --slow-poll-ms (default 1000, within
the 2 s a look lasts): the same frames and fewer snapshots, from which B's
CPU a frame without the snapshots is solved (see below).

Neither recorder counts the frames of this path where a script can read them
(B's frame counter is not shown anywhere; its "status" reply gives each
camera's frames a second over its latest 5 s window), so B talks to A
through a relay run by the benchmark, a child process forwarding both ways
on loopback, which reads the protocol as it passes: B's requests ("getvideo
I" under a request id) and A's responses to them, counting for each camera
the frames A sent (payload "MPG4 W H M") and the empty responses (no new
picture). Every frame A sends reaches B; B decodes every frame it receives,
and its own meter ("status", sent every 2 s, the replies' per-camera rates
read from B's output during the window, from 5 s after its start) tells
whether it did. The relay also keeps --capture frames (default 300) of the
first camera from a key frame on, exactly as A sent them.

The run goes through these phases on one A:
  A alone       B not started: A's recorded share and CPU alone (--quiet-seconds,
                default 10, after --warmup seconds, default 5)
  B idle        B connected through the relay, nothing looked at (--quiet-seconds)
  shown MSms    every camera looked at every MS ms (--poll-ms, then --slow-poll-ms),
                -t seconds (default 30) from --warmup seconds after each camera's
                first snapshot came
For each: A's recorded frames a second in its index (drives/D/capture/
index.db, table Datum) over the phase's window and their share of the
configured N x rate (the worst camera's share in brackets), A's and B's CPU
(percent of one core, utime + stime of /proc/PID/stat), the frames a second
on the wire (and their share of N x rate), B's own meter, the snapshots a
second, the relay's and the snapshot poller's CPU and the rest of the
machine's busy CPU (/proc/stat, all cores, percent of one: other programs
running meanwhile make every figure doubtful).

Below the table, for the first shown phase: the frames sent against the
configured and against those A recorded meanwhile, B's meter against the
frames sent, A's recorded share against A alone, and B's CPU a shown frame
(a frame sent) against the bare decode below: all of B; above B idle; and
above B idle without the snapshots, c = f x F + s x S solved for F (ms a
frame) and S (ms a snapshot) from the two shown phases' B CPU above idle c,
frames a second f and snapshots a second s. Then A's CPU above A alone a
frame sent against a bare encode.

The baseline, measured after the recorders have ended, in the same run: the
captured frames decoded by the recorder's codec into a UYVY picture as B's
client camera has it (build/encoder-baseline --decode, one decoder for each
of the N cameras taking turns, "decode_ms"), and for reference the same file
decoded by ffmpeg's MPEG-4 decoder alone ("ffmpeg -benchmark", one thread,
the whole process with its start-up, per frame). A's extra CPU a frame sent
is set against a bare MPEG-4 encode of a 352 x 288 picture (encoder-baseline,
quality 50, its key interval 5 where B asks for 25).

  bench/remote_live.py [-n CAMERAS] [-r FPS] [-t SECONDS] [--quiet-seconds S] [--poll-ms MS]
                       [--slow-poll-ms MS] [--snapshot WxH] [--warmup S] [--capture FRAMES] [--keep]
  bench/remote_live.py -t 10 --quiet-seconds 5 --slow-poll-ms 0    # a quick run

The exit status is 2 when something failed (a recorder ended, B did not log
in or list the cameras, no frame was captured, the baseline failed), 1 when B
was shown less than --min (0.9) of the frames A's cameras were configured to
make, or A recorded less than --min while B was shown, 0 otherwise. The base
directory is kept on failure (and with --keep) and its path printed. TAVEL
and BASELINE name the programs (default build/tavel and build/encoder-baseline
of a Release build).
"""

import argparse
import json
import multiprocessing
import os
import re
import resource
import selectors
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True
import recording  # noqa: E402

TOP = recording.TOP
WIDTH, HEIGHT = 352, 288
MOTION_MAP = 198  # bytes of motion map after each frame of a payload
GROUPS = 8  # capture groups of a simulated board (its default model)
SLOTS = 25  # pictures a second a group captures (PAL)
BOARD_INPUTS = 16  # inputs of a simulated board (its default)
MAX_BOARDS = 16  # simulated boards at most
CLIENT = "RemA"  # B's client board; its cameras are CLIENT_0 ...
STATUS_EVERY = 2.0  # seconds between B's "status" during its phases
METER_SECONDS = 5.0  # B's frame-rate meter's window
ALWAYS = recording.ALWAYS


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def machine_busy():
    """CPU seconds all cores of the machine have been busy (/proc/stat)."""
    with open("/proc/stat") as stat:
        ticks = [int(x) for x in stat.readline().split()[1:9]]
    return (sum(ticks) - ticks[3] - ticks[4]) / os.sysconf("SC_CLK_TCK")


def own_cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def vop_is_key(frame):
    """Whether an MPEG-4 frame holds an I-VOP."""
    vop = frame.find(b"\0\0\1\xb6")
    return vop >= 0 and vop + 4 < len(frame) and frame[vop + 4] >> 6 == 0


# ---- the relay between B and A (a child process) -------------------------------


class Link:
    """One of B's connections relayed to A: both sockets, what waits to be
    written to each, and the reading of both directions."""

    def __init__(self, relay, down, up):
        self.relay = relay
        self.down, self.up = down, up  # B's side, A's side
        self.pending = {down: bytearray(), up: bytearray()}  # to be written to that socket
        self.requests = {}  # request id -> camera index of a "getvideo"
        self.asks = bytearray()  # B -> A, not yet read
        self.ask_id, self.ask_length = 0, -1
        self.answers = bytearray()  # A -> B, not yet read
        self.answer_id, self.answer_length = 0, -1

    def read_asks(self, data):
        buf = self.asks
        buf += data
        pos = 0
        while True:
            if self.ask_length < 0:
                end = buf.find(b"\r\n", pos)
                if end < 0:
                    break
                words = bytes(buf[pos:end]).split()
                pos = end + 2
                if len(words) == 4 and words[0] == b"request" and words[1].isdigit() and words[3].isdigit():
                    self.ask_id, self.ask_length = int(words[1]), int(words[3])
                elif len(words) >= 2 and words[0] == b"delrequest" and words[1].isdigit():
                    self.requests.pop(int(words[1]), None)
            else:
                if len(buf) - pos < self.ask_length:
                    break
                body = bytes(buf[pos:pos + self.ask_length]).split()
                pos += self.ask_length
                self.ask_length = -1
                if len(body) == 2 and body[0] == b"getvideo" and body[1].isdigit():
                    self.requests[self.ask_id] = int(body[1])
                else:
                    self.requests.pop(self.ask_id, None)
        del buf[:pos]

    def read_answers(self, data):
        buf = self.answers
        buf += data
        pos = 0
        while True:
            if self.answer_length < 0:
                end = buf.find(b"\r\n", pos)
                if end < 0:
                    break
                words = bytes(buf[pos:end]).split()
                pos = end + 2
                if len(words) == 3 and words[0] == b"response" and words[1].isdigit() and words[2].isdigit():
                    self.answer_id, self.answer_length = int(words[1]), int(words[2])
            else:
                if len(buf) - pos < self.answer_length:
                    break
                camera = self.requests.get(self.answer_id)
                if camera is not None:
                    self.relay.take(camera, bytes(buf[pos:pos + self.answer_length]))
                pos += self.answer_length
                self.answer_length = -1
        del buf[:pos]


class Relay:
    """Forwards B's connections to A and counts what A sends B's cameras."""

    def __init__(self, listener, upstream, cameras, capture_camera, capture_frames, capture_path):
        self.listener, self.upstream = listener, upstream
        self.frames = [0] * cameras
        self.bytes = [0] * cameras
        self.empty = [0] * cameras
        self.keys = [0] * cameras
        self.bad = 0
        self.connections = 0
        self.capture_camera, self.capture_frames, self.capture_path = capture_camera, capture_frames, capture_path
        self.captured = []
        self.capture_written = False
        self.selector = selectors.DefaultSelector()
        self.links = set()

    def take(self, camera, payload):
        if not 0 <= camera < len(self.frames):
            return
        if not payload:
            self.empty[camera] += 1
            return
        end = payload.find(b"\r\n")
        head = payload[:end].split() if end > 0 else []
        try:
            good = (len(head) == 4 and head[0] == b"MPG4" and int(head[3]) == len(payload) - end - 2
                    and int(head[3]) >= MOTION_MAP and int(head[1]) > 0 and int(head[2]) > 0)
        except ValueError:
            good = False
        if not good:
            self.bad += 1
            return
        frame = payload[end + 2:len(payload) - MOTION_MAP]
        key = vop_is_key(frame)
        self.frames[camera] += 1
        self.bytes[camera] += len(frame)
        self.keys[camera] += key
        if camera == self.capture_camera and len(self.captured) < self.capture_frames and (self.captured or key):
            if (int(head[1]), int(head[2])) == (WIDTH, HEIGHT):
                self.captured.append(frame)
            if len(self.captured) >= self.capture_frames:
                self.write_capture()

    def write_capture(self):
        if self.capture_written:
            return
        self.capture_written = True
        with open(self.capture_path, "wb") as out:
            for frame in self.captured:
                out.write(frame)

    def counts(self):
        return {"time": time.monotonic(), "cpu": own_cpu(), "frames": list(self.frames),
                "bytes": list(self.bytes), "empty": list(self.empty), "keys": list(self.keys), "bad": self.bad,
                "links": len(self.links), "connections": self.connections, "captured": len(self.captured)}

    def watch(self, link, sock):
        events = selectors.EVENT_READ | (selectors.EVENT_WRITE if link.pending[sock] else 0)
        try:
            self.selector.modify(sock, events, link)
        except (KeyError, ValueError):
            pass

    def send(self, link, sock):
        buf = link.pending[sock]
        while buf:
            try:
                sent = sock.send(buf)
            except BlockingIOError:
                break
            except OSError:
                self.drop(link)
                return
            del buf[:sent]
        self.watch(link, sock)

    def drop(self, link):
        if link not in self.links:
            return
        self.links.discard(link)
        for sock in (link.down, link.up):
            try:
                self.selector.unregister(sock)
            except (KeyError, ValueError):
                pass
            sock.close()

    def accept(self):
        down, _ = self.listener.accept()
        try:
            up = socket.create_connection(("127.0.0.1", self.upstream), timeout=10)
        except OSError:
            down.close()
            return
        self.connections += 1
        link = Link(self, down, up)
        for sock in (down, up):
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            sock.setblocking(False)
            self.selector.register(sock, selectors.EVENT_READ, link)
        self.links.add(link)

    def run(self, control):
        self.listener.setblocking(False)
        self.selector.register(self.listener, selectors.EVENT_READ, "listener")
        self.selector.register(control, selectors.EVENT_READ, "control")
        while True:
            for key, events in self.selector.select():
                if key.data == "listener":
                    try:
                        self.accept()
                    except BlockingIOError:
                        pass
                    continue
                if key.data == "control":
                    message = control.recv()
                    if message == "end":
                        for link in list(self.links):
                            self.drop(link)
                        self.write_capture()
                        control.send(self.counts())
                        return
                    control.send(self.counts())
                    continue
                link, sock = key.data, key.fileobj
                if link not in self.links:
                    continue
                if events & selectors.EVENT_WRITE:
                    self.send(link, sock)
                    if link not in self.links:
                        continue
                if events & selectors.EVENT_READ:
                    try:
                        data = sock.recv(262144)
                    except BlockingIOError:
                        continue
                    except OSError:
                        data = b""
                    if not data:
                        self.drop(link)
                        continue
                    if sock is link.down:
                        link.read_asks(data)
                        other = link.up
                    else:
                        link.read_answers(data)
                        other = link.down
                    link.pending[other] += data
                    self.send(link, other)


def relay_process(control, listener, upstream, cameras, capture_camera, capture_frames, capture_path):
    try:
        Relay(listener, upstream, cameras, capture_camera, capture_frames, capture_path).run(control)
    except Exception as error:  # told to the benchmark
        control.send({"error": f"{type(error).__name__}: {error}"})


# ---- the snapshot poller (a child process) -------------------------------------


def poller_process(control, port, numbers, poll_ms, size):
    """Asks B's snapshot server for /camera/N?width=..&height=.. of each
    camera number every poll_ms (one thread a camera, staggered); answers
    every message with the counts so far ("ready" once every camera has
    given a JPEG) and ends after answering "end"."""
    width, height = size
    lock = threading.Lock()
    state = {n: {"jpegs": 0, "distinct": 0, "failed": 0, "last": None} for n in numbers}
    stop = threading.Event()
    request = b"GET /camera/%%d?width=%d&height=%d HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" % (width, height)

    def one(number):
        data = b""
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
                sock.sendall(request % number)
                while True:
                    chunk = sock.recv(65536)
                    if not chunk:
                        break
                    data += chunk
        except OSError:
            return None
        head, _, body = data.partition(b"\r\n\r\n")
        return body if head.startswith(b"HTTP/1.") and b" 200 " in head.split(b"\r\n")[0] + b" " \
            and body[:2] == b"\xff\xd8" else None

    def worker(number, offset):
        next_at = time.monotonic() + offset
        while not stop.is_set():
            wait = next_at - time.monotonic()
            if wait > 0 and stop.wait(wait):
                break
            next_at = max(next_at + poll_ms / 1000.0, time.monotonic())
            body = one(number)
            with lock:
                s = state[number]
                if body is None:
                    s["failed"] += 1
                else:
                    s["jpegs"] += 1
                    if body != s["last"]:
                        s["distinct"] += 1
                        s["last"] = body

    def counts():
        with lock:
            return {"time": time.monotonic(), "cpu": own_cpu(),
                    "jpegs": sum(s["jpegs"] for s in state.values()),
                    "distinct": sum(s["distinct"] for s in state.values()),
                    "failed": sum(s["failed"] for s in state.values()),
                    "ready": all(s["jpegs"] for s in state.values())}

    threads = [threading.Thread(target=worker, args=(n, i * poll_ms / 1000.0 / len(numbers)), daemon=True)
               for i, n in enumerate(numbers)]
    for thread in threads:
        thread.start()
    while True:
        message = control.recv()
        if message == "end":
            stop.set()
            for thread in threads:
                thread.join(10)
            control.send(counts())
            return
        control.send(counts())


class Child:
    """A child process (fork) spoken to through a pipe: each message answered."""

    def __init__(self, target, *args):
        context = multiprocessing.get_context("fork")
        self.control, child = context.Pipe()
        self.process = context.Process(target=target, args=(child,) + args, daemon=True)
        self.process.start()
        child.close()

    def ask(self, message, timeout=30):
        self.control.send(message)
        if not self.control.poll(timeout):
            raise RuntimeError(f"no answer from a child process to {message!r} within {timeout} s")
        answer = self.control.recv()
        if "error" in answer:
            raise RuntimeError(f"a child process failed: {answer['error']}")
        return answer

    def end(self):
        answer = None
        if self.process.is_alive():
            try:
                answer = self.ask("end", 60)
            except (RuntimeError, OSError, EOFError):
                pass
        self.process.join(timeout=30)
        if self.process.is_alive():
            self.process.terminate()
            self.process.join()
        return answer


# ---- the recorders ----------------------------------------------------------------


class Recorder:
    """A headless recorder in its own folder (its base directory and HOME)."""

    def __init__(self, tavel, folder, settings, pages, keep_output=False):
        self.dir = folder
        os.makedirs(os.path.join(folder, "home"))
        with open(os.path.join(folder, "tavel.drv"), "w") as f:
            f.write(f"D\n{pages}\n#\n")
        with open(os.path.join(folder, "settings.tvl"), "w") as f:
            f.write("\n".join(settings) + "\n")
        self.tavel = tavel
        self.keep_output = keep_output
        self.process = None
        self.status = None
        self.killed = False

    def start(self):
        env = dict(os.environ, HOME=os.path.join(self.dir, "home"),
                   TAVEL_STATISTICS=os.path.join(self.dir, "statistics"))
        env.pop("DISPLAY", None)
        # B's output (its "status" replies, and a trace of every HTTP request)
        # goes to a file, read after the run: no reader beside the recorders.
        self.out = open(os.path.join(self.dir, "stdout"), "wb") if self.keep_output else subprocess.DEVNULL
        self.process = subprocess.Popen([self.tavel, "--headless"], cwd=self.dir, env=env, stdin=subprocess.PIPE,
                                        stdout=self.out, stderr=subprocess.DEVNULL)

    def output_size(self):
        try:
            return os.path.getsize(os.path.join(self.dir, "stdout"))
        except OSError:
            return 0

    def running(self):
        return self.process is not None and self.process.poll() is None

    def type(self, line):
        try:
            self.process.stdin.write((line + "\n").encode())
            self.process.stdin.flush()
        except OSError:
            pass

    def cpu(self):
        return recording.sample(self.process.pid)[1]

    def log(self):
        try:
            with open(os.path.join(self.dir, "tavel.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def log_problems(self):
        return [line for line in self.log().splitlines() if "Error: " in line or "Warning: " in line]

    def quit(self, seconds=60):
        if not self.running():
            self.status = self.process.wait() if self.process else None
            return
        self.type("quit")
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.status = self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.killed = True
            self.process.kill()
            self.status = self.process.wait()

    def recorded(self, start, end, cameras, rate):
        """(frames a second, share of the configured, the worst camera's share)
        that the index holds between the wall-clock times."""
        index = os.path.join(self.dir, "drives", "D", "capture", "index.db")
        if not os.path.exists(index) or end <= start:
            return 0.0, 0.0, 0.0
        db = sqlite3.connect(f"file:{index}?mode=ro", uri=True, timeout=10)
        counts = [c for (c,) in db.execute(
            "SELECT count(*) FROM Datum WHERE time * 1000 + milliseconds BETWEEN ? AND ? "
            "GROUP BY from_device, from_input", (int(start * 1000), int(end * 1000)))]
        db.close()
        span = end - start
        worst = min(counts) / (rate * span) if len(counts) == cameras else 0.0
        return sum(counts) / span, sum(counts) / (cameras * rate * span), worst


def a_settings(cameras, rate, port):
    per_board = BOARD_INPUTS if rate * 2 <= SLOTS else GROUPS
    boards = (cameras + per_board - 1) // per_board
    lines = ["set global global firstrun int 0", "AddRule Always", f"AddRuleNode Always 4 0 0 0 {ALWAYS}"]
    for b in range(boards):
        lines.append(f"addcard brisa Brisa{b + 1}")
        if boards > 1:
            lines.append(f"set board Brisa{b + 1} multicard int 1")
    for i in range(cameras):
        # Input i of a board is in group i % 8: cameras spread over the groups first.
        cam = f"Cam{i}"
        lines += [f"addcamera Brisa{i // per_board + 1} {i % per_board} {cam}",
                  f"set camera {cam} resolution int 8", f"set camera {cam} framerate int {rate}",
                  f"set camera {cam} recordbyruleC string Always"]
    lines += ["addcard server Srv", f"set board Srv port int {port}", "set board Srv maxconns int 8"]
    return lines, boards, per_board


def b_settings(relay_port, web_port):
    return ["set global global firstrun int 0",
            f"addcard client {CLIENT}", f"set board {CLIENT} name string Recorder A",
            f"set board {CLIENT} host string 127.0.0.1", f"set board {CLIENT} port int {relay_port}",
            f"set board {CLIENT} username string bench", f"set board {CLIENT} password string bench",
            f"set board {CLIENT} keepalive int 1", f"set board {CLIENT} autoconnect int 1",
            "addcard httpserver Web", f"set board Web port int {web_port}"]


def wait_for(seconds, predicate, alive=()):
    end = time.time() + seconds
    while time.time() < end:
        if any(not r.running() for r in alive):
            return False
        try:
            if predicate():
                return True
        except Exception:  # noqa: BLE001 - not there yet: a refused connection, a file not made
            pass
        time.sleep(0.1)
    return False


def cameras_json(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/cameras.json", timeout=5) as reply:
        return json.loads(reply.read().decode())


STATUS_LINE = re.compile(r"^camera (\S+) \(board [^)]*\): [^,]*, ([0-9.]+) of (-?\d+) pictures a second")


def meter(recorder, begin, end, names):
    """The mean over B's "status" replies whole within bytes [begin, end) of
    its output of the sum of its cameras' rates (cameras of `names`), and
    how many replies."""
    with open(os.path.join(recorder.dir, "stdout"), "rb") as f:
        f.seek(begin)
        text = f.read(max(0, end - begin)).decode(errors="replace")
    replies, current = [], {}
    for line in text.splitlines():
        m = STATUS_LINE.match(line)
        if not m or m.group(1) not in names:
            continue
        if m.group(1) in current:  # a camera seen again: the next reply
            replies.append(current)
            current = {}
        current[m.group(1)] = float(m.group(2))
    replies.append(current)
    full = [sum(r.values()) for r in replies if len(r) == len(names)]
    return (sum(full) / len(full) if full else None), len(full)


# ---- phases ---------------------------------------------------------------------


class Phase:
    def __init__(self, name):
        self.name = name
        self.start = self.end = 0.0  # wall clock
        self.a_cpu = self.b_cpu = None
        self.busy = 0.0
        self.relay = None  # counts at the start and the end
        self.poller = None
        self.meter = None
        self.meter_replies = 0
        self.meter_bytes = (0, 0)  # B's output from METER_SECONDS into the window to its end
        self.poll_ms = None
        self.recorded = (0.0, 0.0, 0.0)

    @property
    def seconds(self):
        return self.end - self.start

    def wire(self, what="frames"):
        if not self.relay:
            return None
        return [b - a for a, b in zip(self.relay[0][what], self.relay[1][what])]


def measure(phase, seconds, a, b=None, relay=None, poller=None, status=False):
    a0 = a.cpu()
    b0 = b.cpu() if b else None
    busy0 = machine_busy()
    r0 = relay.ask("go") if relay else None
    p0 = poller.ask("go") if poller else None
    phase.start, start_mono = time.time(), time.monotonic()
    end_mono = start_mono + seconds
    next_status = start_mono
    meter_from = None
    while True:
        now = time.monotonic()
        if now >= end_mono:
            break
        if status and b and meter_from is None and now >= start_mono + METER_SECONDS:
            meter_from = b.output_size()
        if status and b and now >= next_status:
            b.type("status")
            next_status += STATUS_EVERY
        time.sleep(max(0.0, min(end_mono, next_status if status else end_mono) - time.monotonic()))
    phase.end = time.time()
    phase.a_cpu = a.cpu() - a0
    phase.b_cpu = b.cpu() - b0 if b else None
    phase.busy = machine_busy() - busy0
    if relay:
        phase.relay = (r0, relay.ask("go"))
    if poller:
        phase.poller = (p0, poller.ask("go"))
    if status and b and meter_from is not None:
        time.sleep(0.3)  # the last reply written
        phase.meter_bytes = (meter_from, b.output_size())


def encoder_baseline(program, args, capture):
    """{"decode_ms", "decode_frames", "decode_keys"} of the captured frames
    and {"encoder_ms", ...} of a bare encode; what failed goes to "error"."""
    out = {}
    try:
        text = subprocess.run([program, str(WIDTH), str(HEIGHT), str(args.rate), str(args.capture),
                               "--streams", str(args.n), "--decode", capture],
                              capture_output=True, text=True, check=True, timeout=600).stdout
        out.update({k: float(v) for k, v in (line.split() for line in text.splitlines())})
        text = subprocess.run([program, str(WIDTH), str(HEIGHT), str(args.rate), "400", "--streams", "4",
                               "--quality", "50"], capture_output=True, text=True, check=True, timeout=600).stdout
        out.update({k: float(v) for k, v in (line.split() for line in text.splitlines())})
    except (subprocess.SubprocessError, OSError, ValueError) as error:
        out["error"] = f"{type(error).__name__}: {error}"
    return out


def ffmpeg_decode(capture, frames):
    """CPU ms a frame of ffmpeg decoding the captured file on one thread
    (the whole process, with its start-up), or None."""
    if not shutil.which("ffmpeg"):
        return None
    try:
        text = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-benchmark", "-threads", "1",
                               "-f", "m4v", "-i", capture, "-f", "null", "-"],
                              capture_output=True, text=True, timeout=300).stderr
    except (subprocess.SubprocessError, OSError):
        return None
    m = re.search(r"bench: utime=([0-9.]+)s stime=([0-9.]+)s", text)
    decoded = re.findall(r"frame=\s*(\d+)", text)
    count = int(decoded[-1]) if decoded else frames
    return (float(m.group(1)) + float(m.group(2))) * 1000 / count if m and count else None


# ---- the report -------------------------------------------------------------------


def pct(cpu, seconds):
    return f"{cpu / seconds * 100:6.1f}" if cpu is not None and seconds > 0 else f"{'-':>6s}"


def table(phases, args):
    configured = args.n * args.rate
    head = (f"{'phase':13s} {'s':>5s} {'A rec fps':>9s} {'share (worst)':>15s} {'A CPU%':>6s} {'B CPU%':>6s} "
            f"{'wire fps':>8s} {'of cfg':>6s} {'B meter':>7s} {'snaps/s':>7s} {'relay%':>6s} {'poll%':>6s} {'other%':>6s}")
    print(head)
    print("-" * len(head))
    for p in phases:
        fps, share, worst = p.recorded
        fields = [f"{p.name:13s}", f"{p.seconds:5.1f}", f"{fps:9.1f}",
                  f"{f'{share * 100:.1f}% ({worst * 100:.1f}%)':>15s}", pct(p.a_cpu, p.seconds),
                  pct(p.b_cpu, p.seconds)]
        if p.relay:
            span = p.relay[1]["time"] - p.relay[0]["time"]
            wire = sum(p.wire()) / span
            fields += [f"{wire:8.1f}", f"{wire / configured * 100:5.1f}%"]
        else:
            fields += [f"{'-':>8s}", f"{'-':>6s}"]
        fields.append(f"{p.meter:7.1f}" if p.meter is not None else f"{'-':>7s}")
        fields.append(f"{rates(p)[1]:7.1f}" if p.poller else f"{'-':>7s}")
        relay_cpu = p.relay[1]["cpu"] - p.relay[0]["cpu"] if p.relay else 0.0
        poll_cpu = p.poller[1]["cpu"] - p.poller[0]["cpu"] if p.poller else 0.0
        fields += [pct(relay_cpu, p.seconds) if p.relay else f"{'-':>6s}",
                   pct(poll_cpu, p.seconds) if p.poller else f"{'-':>6s}"]
        other = p.busy - p.a_cpu - (p.b_cpu or 0.0) - relay_cpu - poll_cpu
        fields.append(pct(other, p.seconds))
        print(" ".join(fields))


def rates(p):
    """(frames a second on the wire, snapshots a second, B's CPU in cores, A's) of a phase."""
    span = p.relay[1]["time"] - p.relay[0]["time"] if p.relay else p.seconds
    frames = sum(p.wire()) / span if p.relay else 0.0
    snaps = (p.poller[1]["jpegs"] - p.poller[0]["jpegs"]) / span if p.poller else 0.0
    return frames, snaps, (p.b_cpu or 0.0) / p.seconds, p.a_cpu / p.seconds


def report(phases, args, decode_ms, encode_ms):
    """The lines below the table; answers whether B was shown and A recorded enough."""
    configured = args.n * args.rate
    alone = next((p for p in phases if p.name == "A alone"), None)
    idle = next((p for p in phases if p.name == "B idle"), None)
    shown = [p for p in phases if p.poll_ms and p.relay]
    for p in shown:
        span = p.relay[1]["time"] - p.relay[0]["time"]
        frames = sum(p.wire())
        per_camera = [f / span for f in p.wire()]
        data = sum(p.wire("bytes"))
        p0, p1 = p.poller
        print(f"{p.name}: {frames} frames sent in {span:.1f} s ({sum(p.wire('keys'))} key frames), "
              f"{data / max(frames, 1) / 1024:.2f} KiB a frame, {data * 8 / span / 1e6:.2f} Mbit/s; a camera "
              f"{min(per_camera):.1f}-{max(per_camera):.1f} fps; {sum(p.wire('empty')) / span:.1f} empty responses "
              f"a second; {p.relay[1]['bad']} responses that did not parse; {p.relay[1]['connections']} "
              f"connections of B relayed; snapshots {(p1['jpegs'] - p0['jpegs']) / span:.1f} a second "
              f"({(p1['distinct'] - p0['distinct']) / span:.1f} differing from the camera's one before, "
              f"{p1['failed'] - p0['failed']} failed); {p.meter_replies} status replies read for the meter")
    if not shown:
        return False
    live = shown[0]
    sent, snaps, b_rate, a_rate = rates(live)
    a_fps, a_share, _ = live.recorded
    print()
    print(f"ratios ({live.name}, baselines of the same run):")
    print(f"  sent by A / configured at A              {sent / configured:7.3f}  ({sent:.1f} of {configured} fps)")
    if a_fps:
        print(f"  sent by A / recorded by A meanwhile      {sent / a_fps:7.3f}  ({sent:.1f} of {a_fps:.1f} fps)")
    if live.meter is not None and sent:
        print(f"  shown at B (its meter) / sent by A       {live.meter / sent:7.3f}  ({live.meter:.1f} fps)")
    else:
        print("  shown at B (its meter) / sent by A             -  (no whole status reply read)")
    if alone and alone.recorded[1]:
        print(f"  A recorded while shown / A alone         {a_share / alone.recorded[1]:7.3f}  "
              f"({a_share * 100:.1f}% / {alone.recorded[1] * 100:.1f}% of the configured frames)")
    if sent and decode_ms:
        b_ms = b_rate * 1000 / sent
        print(f"  B CPU a shown frame / bare decode        {b_ms / decode_ms:7.2f}  "
              f"({b_ms:.3f} ms / {decode_ms:.3f} ms: all of B, its idle cost and the snapshots included)")
        if idle:
            idle_rate = (idle.b_cpu or 0.0) / idle.seconds
            above = (b_rate - idle_rate) * 1000 / sent
            print(f"  the same above B idle / bare decode      {above / decode_ms:7.2f}  "
                  f"({above:.3f} ms; B idle {idle_rate * 100:.1f}% of a core)")
            if len(shown) > 1:
                # B's CPU above idle = a frame's cost x frames + a snapshot's cost x snapshots,
                # solved over the two shown phases (same frames, fewer snapshots).
                sent2, snaps2, b_rate2, _ = rates(shown[1])
                det = sent * snaps2 - sent2 * snaps
                if abs(det) > 1e-9 and abs(snaps - snaps2) >= 1:
                    y1, y2 = b_rate - idle_rate, b_rate2 - idle_rate
                    frame_ms = (y1 * snaps2 - y2 * snaps) / det * 1000
                    snap_ms = (sent * y2 - sent2 * y1) / det * 1000
                    print(f"  the same without the snapshots / decode  {frame_ms / decode_ms:7.2f}  "
                          f"({frame_ms:.3f} ms a frame, {snap_ms:.3f} ms a snapshot: solved from "
                          f"{live.name} and {shown[1].name})")
        if alone and encode_ms:
            a_ms = (a_rate - alone.a_cpu / alone.seconds) * 1000 / sent
            print(f"  A CPU above alone a frame sent / encode  {a_ms / encode_ms:7.2f}  "
                  f"({a_ms:.3f} ms / {encode_ms:.3f} ms)")
    good = sent >= args.min * configured and a_share >= args.min
    if sent < args.min * configured:
        print(f"B was shown {sent / configured * 100:.1f}% < {args.min * 100:g}% of the configured frames")
    if a_share < args.min:
        print(f"A recorded {a_share * 100:.1f}% < {args.min * 100:g}% of the configured frames while B was shown")
    return good


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-n", type=int, default=16, help="A's cameras, all shown at B (default 16)")
    parser.add_argument("-r", dest="rate", type=int, default=10, help="A's frames a second a camera (default 10)")
    parser.add_argument("-t", dest="seconds", type=float, default=30, help="seconds B shows them (default 30)")
    parser.add_argument("--quiet-seconds", type=float, default=10,
                        help="seconds of each of the phases A alone and B idle (default 10)")
    parser.add_argument("--poll-ms", type=int, default=200, help="ms between snapshots of a camera (default 200)")
    parser.add_argument("--slow-poll-ms", type=int, default=1000,
                        help="the same again with a snapshot of a camera every this many ms, to tell the "
                        "snapshots' share of B's CPU (default 1000, below the 2 s a look lasts; 0: no such phase)")
    parser.add_argument("--snapshot", default="88x72", help="size of the snapshots asked for (default 88x72)")
    parser.add_argument("--warmup", type=float, default=5, help="seconds shown before the window (default 5)")
    parser.add_argument("--capture", type=int, default=300, help="frames of the first camera kept (default 300)")
    parser.add_argument("--min", type=float, default=0.9,
                        help="share of the configured frames B must be shown and A record (default 0.9)")
    parser.add_argument("--keep", action="store_true", help="keep the base directory")
    args = parser.parse_args()
    try:
        size = tuple(int(x) for x in args.snapshot.lower().split("x"))
        if len(size) != 2 or min(size) < 1:
            raise ValueError
    except ValueError:
        sys.exit(f"--snapshot {args.snapshot}: WIDTHxHEIGHT")
    if not 1 <= args.rate <= SLOTS:
        sys.exit(f"-r {args.rate}: a simulated board camera runs at 1 to {SLOTS} frames a second")
    if not 1 <= args.n <= MAX_BOARDS * (BOARD_INPUTS if args.rate * 2 <= SLOTS else GROUPS):
        sys.exit(f"-n {args.n}: more cameras than the simulated boards capture at {args.rate} fps")
    tavel = os.path.abspath(os.environ.get("TAVEL", os.path.join(TOP, "build", "tavel")))
    baseline = os.path.abspath(os.environ.get("BASELINE", os.path.join(TOP, "build", "encoder-baseline")))
    for program in (tavel, baseline):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing: cmake --build build --target tavel encoder-baseline")

    base = tempfile.mkdtemp(prefix="tavel-remote-live-")
    server_port, relay_port, web_port = free_port(), free_port(), free_port()
    lines, boards, per_board = a_settings(args.n, args.rate, server_port)
    a_dir = os.path.join(base, "A")
    os.makedirs(os.path.join(a_dir, "sim"))
    with open(os.path.join(a_dir, "sim", "boards"), "w") as f:
        f.write(f"{boards}\n")
    for b in range(boards):
        os.makedirs(os.path.join(a_dir, "sim", f"brisa{b}"))
        with open(os.path.join(a_dir, "sim", f"brisa{b}", "inputs"), "w") as f:
            f.write(f"{BOARD_INPUTS}\n")
    a = Recorder(tavel, a_dir, lines, 8)
    b = Recorder(tavel, os.path.join(base, "B"), b_settings(relay_port, web_port), 2, keep_output=True)
    capture = os.path.join(base, "camera0.m4v")
    names = [f"{CLIENT}_{i}" for i in range(args.n)]
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"{os.cpu_count()} cores, load average {load} at the start; A: {args.n} cameras {WIDTH}x{HEIGHT} at "
          f"{args.rate} fps on {boards} simulated board{'s' if boards > 1 else ''} ({per_board} a board), "
          f"recording; B shows them all: a snapshot of each every {args.poll_ms} ms at {size[0]}x{size[1]}; "
          f"{args.quiet_seconds:g} s alone, {args.quiet_seconds:g} s idle, {args.seconds:g} s shown", flush=True)

    phases, problems = [], []
    relay = poller = None
    relay_end = None
    polls = [args.poll_ms] + ([args.slow_poll_ms] if args.slow_poll_ms and args.slow_poll_ms != args.poll_ms else [])
    try:
        a.start()
        if not wait_for(60, lambda: f"[SERVER] Listening on port {server_port}." in a.log(), (a,)):
            raise RuntimeError("A's protocol server did not listen within 60 s")
        time.sleep(args.warmup)

        phase = Phase("A alone")
        print(f"  {phase.name} ...", flush=True)
        measure(phase, args.quiet_seconds, a)
        phases.append(phase)

        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", relay_port))
        listener.listen(16)
        relay = Child(relay_process, listener, server_port, args.n, 0, args.capture, capture)
        listener.close()
        b.start()
        if not wait_for(60, lambda: "[CLIENT] Login successful!" in b.log(), (a, b)):
            raise RuntimeError("B did not log in to A within 60 s")
        if not wait_for(60, lambda: [c["name"] for c in cameras_json(web_port)] == names, (a, b)):
            raise RuntimeError(f"B does not list A's {args.n} cameras as {names[0]} ...")
        numbers = [c["number"] for c in cameras_json(web_port)]
        time.sleep(2)

        phase = Phase("B idle")
        print(f"  {phase.name} ...", flush=True)
        measure(phase, args.quiet_seconds, a, b, relay, status=True)
        phases.append(phase)

        for poll_ms in polls:
            phase = Phase(f"shown {poll_ms}ms")
            phase.poll_ms = poll_ms
            print(f"  {phase.name} ...", flush=True)
            poller = Child(poller_process, web_port, numbers, poll_ms, size)
            if not wait_for(60, lambda: poller.ask("go")["ready"], (a, b)):
                raise RuntimeError("B had no picture of some camera 60 s after they were first looked at")
            time.sleep(args.warmup)
            measure(phase, args.seconds, a, b, relay, poller, status=True)
            phases.append(phase)
            poller.end()
            poller = None
        for p in phases[1:]:
            p.meter, p.meter_replies = meter(b, *p.meter_bytes, set(names))
        for who, r in (("A", a), ("B", b)):
            if not r.running():
                problems.append(f"{who} ended during the run (status {r.process.returncode})")
    except (RuntimeError, OSError) as error:
        problems.append(str(error))
    finally:
        if poller:
            poller.end()
        b.quit()
        if relay:
            relay_end = relay.end()
        a.quit()

    for p in phases:
        p.recorded = a.recorded(p.start, p.end, args.n, args.rate)
    for who, r in (("A", a), ("B", b)):
        if r.status:
            problems.append(f"{who} ended with status {r.status}" + (" (killed 60 s after the quit)" if r.killed else ""))
    base_out = {}
    frames_captured = 0
    if os.path.exists(capture) and os.path.getsize(capture) > 0:
        frames_captured = relay_end["captured"] if relay_end else args.capture
        base_out = encoder_baseline(baseline, args, capture)
        if "error" in base_out:
            problems.append(f"the baseline failed: {base_out['error']}")
    else:
        problems.append("no frame of the first camera was captured")
    ffmpeg_ms = ffmpeg_decode(capture, args.capture) if frames_captured else None

    print()
    if phases:
        table(phases, args)
    print()
    configured = args.n * args.rate
    print(f"A rec fps: frames a second A's index holds over the phase (share of the configured {args.n} x "
          f"{args.rate} = {configured} fps, the worst camera's in brackets); CPU%: percent of one core "
          f"(/proc/PID/stat); wire fps: frames A sent B's cameras (counted by the relay), of cfg: their share of "
          f"{configured} fps; B meter: B's own frames a second (sum of its cameras' 5 s rates in its \"status\" "
          f"replies); relay%, poll%: the benchmark's relay and snapshot poller; other%: the rest of the machine's "
          f"busy CPU (all {os.cpu_count()} cores, percent of one).")
    decode_ms = base_out.get("decode_ms", 0.0)
    encode_ms = base_out.get("encoder_ms", 0.0)
    if decode_ms:
        print(f"baseline: the captured frames ({base_out.get('decode_frames', 0):.0f} frames, "
              f"{base_out.get('decode_keys', 0):.0f} key frames, camera 0) decoded by the recorder's codec into "
              f"UYVY, {args.n} decoders in turn: {decode_ms:.3f} ms a frame"
              + (f"; ffmpeg's decoder alone (one thread, whole process): {ffmpeg_ms:.3f} ms a frame"
                 if ffmpeg_ms else "")
              + f"; a bare MPEG-4 encode (quality 50, key interval 5): {encode_ms:.3f} ms")
    good = report(phases, args, decode_ms, encode_ms)
    for who, r in (("A", a), ("B", b)):
        logged = r.log_problems()
        print(f"{who}'s tavel.log: {len(logged)} warning/error lines" + (":" if logged else ""))
        for line in logged[:5]:
            print(f"  {line}")
        if len(logged) > 5:
            print(f"  ... {len(logged) - 5} more")
    with open("/proc/loadavg") as f:
        print(f"load average at the end: {' '.join(f.read().split()[:3])}")
    for text in problems:
        print(f"PROBLEM: {text}")
    if problems or args.keep:
        print(f"base directory kept: {base}")
    else:
        shutil.rmtree(base, ignore_errors=True)
    if problems:
        return 2
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
