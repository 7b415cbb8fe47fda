#!/usr/bin/env python3
"""The remote protocol server under load while the recorder records.

A headless recorder on a fresh base directory records eight simulated board
cameras (board "brisa", 352 x 288 at 25 fps, MPEG-4, always on: set up as
bench/recording.py sets them up) with a protocol server board added ("addcard
server Remote", maxconns 32, on a free port). Once it answers, and after a
warm-up, the run goes through these phases of -t seconds each (default 10):

  recording only   no connection: the recorder's CPU for recording alone
  live 1, 4, 16    that many peers, each logged in and watching all eight
                   cameras ("getvideo I" with interval 40 for every camera
                   index), so that each peer could get the cameras' 200 fps
  idle 32          32 connections that logged in and do nothing else
  recording only   again, to show how far the recording-only figure drifts
  cycles           --cycles (default 1000) connect / log in / disconnect
                   cycles, one after another on four client threads (every
                   other one ends with "quit", the rest just close)

The peers are one child process a phase (tools/remote_peer.py's Peer for the
login and the camera list, then one non-blocking select loop over all its
connections that parses every response and checks each frame: "MPG4 352 288
M", M bytes, an MPEG-4 start code at the front). Its own CPU time is shown so
that one can tell whether the peers kept up. They log in with key interval 5
and quality 50, the settings the bare encoder of build/encoder-baseline runs
with. A live phase's window starts a second after its peers asked for the
cameras (the relays' encoders are made by then).

For each phase: frames delivered a second (all peers, each peer, and each
peer's share of the cameras' 200 fps with the least and the most served
peer), the share of configured frames the index holds for the phase's window
(the worst camera's in brackets), the recorder's CPU (percent of one core,
/proc/PID/stat) and its part above the mean of the two recording-only phases;
for the live phases that part a delivered frame in milliseconds and its ratio
to one bare MPEG-4 encode of a 352 x 288 picture (build/encoder-baseline, run
after the recorder in the same run), and the connection threads' own CPU time
("remote peer" threads, /proc/PID/task/TID/schedstat) a frame; the peers'
CPU; the rest of the machine's busy CPU (/proc/stat), which should be near
nought: other programs running meanwhile make every figure doubtful; the
recorder's resident memory at the phase's end. Below the table: the
idle connections' cost, the resident memory (VmRSS) before the cycles, after
the first tenth of them and after all (growth in KiB), the recorder's own
counters for the whole run (TAVEL_STATISTICS) and the warnings and errors of
its log.

  bench/remote_server.py [-t SECONDS] [--cycles N] [--min SHARE] [--keep]
  bench/remote_server.py --quick       # 3 s phases, 100 cycles: a smoke run

The exit status is 1 when a phase recorded less than --min (0.95) of the
configured frames, 2 when the recorder or the server misbehaved (the recorder
ended, a connection or a login failed, a frame did not parse); the base
directory is then kept (and with --keep always) and its path printed.
TAVEL and BASELINE name the programs (default build/tavel and
build/encoder-baseline of a Release build); TAVEL_WRAP is put before the
recorder's command as for recording.py.
"""

import argparse
import multiprocessing
import os
import resource
import selectors
import shlex
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))
sys.dont_write_bytecode = True
import recording  # noqa: E402
import remote_peer  # noqa: E402

TOP = recording.TOP
CAMERAS = 8
RATE = 25
WIDTH, HEIGHT = 352, 288
INTERVAL = 40  # ms between a peer's frame requests of one camera
KEY_INTERVAL = 5  # the peers' key interval and quality: encoder-baseline's
QUALITY = 50
FIRST_ID = 100  # request ids FIRST_ID + camera index
USER, PASSWORD = "bench", "bench"  # with no users on the recorder any login passes
PEER_THREAD = "remote peer"  # the name of a connection's thread
LIVE_PEERS = (1, 4, 16)
IDLE_CONNECTIONS = 32
CYCLE_THREADS = 4
STREAM_WARMUP = 1.0  # seconds between asking for the cameras and the window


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


def process_cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


# ---- the peers (a child process a phase) --------------------------------------


class Stream:
    """One connection's incoming responses, parsed as they come."""

    def __init__(self, peer):
        self.sock = peer.sock
        self.buffer = bytearray(peer.buffer)
        self.length = -1  # of the payload being read; -1 while reading a line
        self.frames = [0] * CAMERAS
        self.empty = 0
        self.bytes = 0
        self.bad = 0
        self.other = 0  # status lines, responses of other ids
        self.first_bad = None
        self.rid = 0
        self.closed = False

    def feed(self, data):
        buf = self.buffer
        buf += data
        pos = 0
        while True:
            if self.length < 0:
                end = buf.find(b"\r\n", pos)
                if end < 0:
                    break
                line = bytes(buf[pos:end])
                pos = end + 2
                if not line:
                    continue
                words = line.split()
                if len(words) == 3 and words[0] == b"response":
                    self.rid, self.length = int(words[1]), int(words[2])
                else:
                    self.other += 1
            else:
                if len(buf) - pos < self.length:
                    break
                payload = bytes(buf[pos:pos + self.length])
                pos += self.length
                self.length = -1
                self.take(payload)
        del buf[:pos]

    def take(self, payload):
        camera = self.rid - FIRST_ID
        if not 0 <= camera < CAMERAS:
            self.other += 1
            return
        if not payload:
            self.empty += 1
            return
        try:
            fourcc, width, height, frame, _motion = remote_peer.parse_frame(payload)
            good = fourcc == "MPG4" and (width, height) == (WIDTH, HEIGHT) and frame.startswith(b"\0\0\1")
        except ValueError:
            good = False
        if good:
            self.frames[camera] += 1
            self.bytes += len(frame)
        else:
            self.bad += 1
            if self.first_bad is None:
                self.first_bad = payload[:80]

    def counts(self):
        return {"frames": list(self.frames), "empty": self.empty, "bytes": self.bytes, "bad": self.bad,
                "other": self.other, "closed": self.closed}


def connect(port, watch):
    """A logged-in peer; watching, it has listed the cameras and asked for them all."""
    peer = remote_peer.Peer("127.0.0.1", port, timeout=30.0)
    reply = peer.login(USER, PASSWORD, KEY_INTERVAL, QUALITY)
    if reply != b"login successful":
        peer.close()
        raise RuntimeError(f"login answered {reply[:60]!r}")
    if watch:
        cameras = remote_peer.parse_camera_list(peer.ask("listcameras", timeout=30.0))
        sizes = [(width, height) for _index, width, height, _format, _name, _text in cameras]
        if len(cameras) != CAMERAS or any(size != (WIDTH, HEIGHT) for size in sizes):
            peer.close()
            raise RuntimeError(f"listcameras: {len(cameras)} cameras of sizes {sorted(set(sizes))}")
        for camera in range(CAMERAS):
            peer.request(f"getvideo {camera}", INTERVAL, rid=FIRST_ID + camera)
    return peer


def peer_process(control, port, count, watch):
    """Opens `count` connections, tells "ready", then reads them all until
    told "stop"; "go" and "stop" take a snapshot of the counts and of the
    process's CPU time. Answers ("done", counts at go, counts at stop) or
    ("error", text)."""
    peers = []
    try:
        for _ in range(count):
            peers.append(connect(port, watch))
        streams = [Stream(peer) for peer in peers]
        control.send(("ready", len(streams)))
        selector = selectors.DefaultSelector()
        for stream in streams:
            stream.sock.setblocking(False)
            selector.register(stream.sock, selectors.EVENT_READ, stream)
        selector.register(control, selectors.EVENT_READ, None)

        def snapshot():
            return {"time": time.monotonic(), "cpu": process_cpu(), "peers": [s.counts() for s in streams]}

        went = None
        while True:
            stop = None
            for key, _ in selector.select():
                stream = key.data
                if stream is None:
                    message = control.recv()
                    if message == "go":
                        went = snapshot()
                    elif message == "stop":
                        stop = snapshot()
                    continue
                try:
                    data = stream.sock.recv(262144)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:
                    stream.closed = True
                    selector.unregister(stream.sock)
                    continue
                stream.feed(data)
            if stop is not None:
                break
        control.send(("done", went, stop, [s.first_bad for s in streams if s.first_bad is not None]))
        for peer in peers:
            try:
                peer.sock.setblocking(True)
                peer.line("quit")
            except OSError:
                pass
    except Exception as error:  # told to the benchmark
        control.send(("error", f"{type(error).__name__}: {error} ({len(peers)} of {count} connected)"))
    finally:
        for peer in peers:
            peer.close()


class Peers:
    """A child process holding `count` connections (see peer_process)."""

    def __init__(self, port, count, watch):
        context = multiprocessing.get_context("fork")
        self.control, child = context.Pipe()
        self.process = context.Process(target=peer_process, args=(child, port, count, watch), daemon=True)
        self.process.start()
        child.close()
        self.answer = self.receive(60 + count * 5)
        if self.answer[0] != "ready":
            self.close()
            raise RuntimeError(f"the peers did not connect: {self.answer[1]}")

    def receive(self, timeout):
        if not self.control.poll(timeout):
            return ("error", f"no answer from the peers within {timeout:g} s")
        try:
            return self.control.recv()
        except EOFError:
            return ("error", "the peer process ended")

    def go(self):
        self.control.send("go")

    def stop(self):
        self.control.send("stop")
        answer = self.receive(60)
        self.close()
        if answer[0] != "done":
            raise RuntimeError(f"the peers failed: {answer[1]}")
        return answer[1:]

    def close(self):
        self.process.join(timeout=30)
        if self.process.is_alive():
            self.process.terminate()
            self.process.join()


# ---- the recorder ---------------------------------------------------------------


class Recorder:
    """The headless recorder on a fresh base directory: eight board cameras
    recording and the protocol server board on `port`."""

    def __init__(self, tavel, port):
        self.base = tempfile.mkdtemp(prefix="tavel-remote-")
        self.port = port
        os.makedirs(os.path.join(self.base, "home"))
        os.makedirs(os.path.join(self.base, "sim", "brisa0"))
        with open(os.path.join(self.base, "sim", "boards"), "w") as f:
            f.write("1\n")
        with open(os.path.join(self.base, "sim", "brisa0", "inputs"), "w") as f:
            f.write(f"{CAMERAS}\n")
        with open(os.path.join(self.base, "tavel.drv"), "w") as f:
            f.write("D\n8\n#\n")
        lines = recording.settings_lines(CAMERAS, RATE, WIDTH, False, []) + [
            "addcard server Remote", f"set board Remote port int {port}", "set board Remote maxconns int 32"]
        with open(os.path.join(self.base, "settings.tvl"), "w") as f:
            f.write("\n".join(lines) + "\n")
        env = dict(os.environ, HOME=os.path.join(self.base, "home"),
                   TAVEL_STATISTICS=os.path.join(self.base, "statistics"))
        env.pop("DISPLAY", None)
        command = shlex.split(os.environ.get("TAVEL_WRAP", "")) + [tavel, "--headless"]
        self.process = subprocess.Popen(command, cwd=self.base, env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started = time.time()
        self.pid = None
        self.status = None
        self.killed = False

    def running(self):
        return self.process.poll() is None

    def watch(self):
        self.pid = self.pid or recording.recorder_pid(self.process.pid)
        return self.pid

    def sample(self):
        """(resident KiB, CPU seconds) of the recorder."""
        return recording.sample(self.watch())

    def peer_threads(self):
        """{thread id: CPU nanoseconds} of the connection threads."""
        threads = {}
        folder = f"/proc/{self.watch()}/task"
        try:
            tasks = os.listdir(folder)
        except OSError:
            return threads
        for task in tasks:
            try:
                with open(f"{folder}/{task}/comm") as comm:
                    if comm.read().strip() != PEER_THREAD:
                        continue
                with open(f"{folder}/{task}/schedstat") as schedstat:
                    threads[task] = int(schedstat.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
        return threads

    def wait_listening(self, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline and self.running():
            try:
                peer = remote_peer.Peer("127.0.0.1", self.port, timeout=5.0)
                try:
                    peer.ask("versioninfo", timeout=10.0)
                    peer.line("quit")
                    return True
                finally:
                    peer.close()
            except (OSError, TimeoutError, ValueError, remote_peer.Closed):
                time.sleep(0.2)
        return False

    def wait_no_connections(self, timeout=20):
        """True once no connection thread is left."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if not self.peer_threads():
                return True
            time.sleep(0.1)
        return False

    def quit(self, seconds=60):
        try:
            self.process.stdin.write(b"quit\n")
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.status = self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.killed = True
            for victim in {self.pid or self.process.pid, self.process.pid}:
                try:
                    os.kill(victim, signal.SIGKILL)
                except OSError:
                    pass
            self.status = self.process.wait()

    def recorded(self, start, end):
        """(share of the configured frames, the worst camera's share) that the
        index holds between the wall-clock times."""
        index = os.path.join(self.base, "drives", "D", "capture", "index.db")
        if not os.path.exists(index) or end <= start:
            return 0.0, 0.0
        db = sqlite3.connect(index)
        counts = [c for (c,) in db.execute(
            "SELECT count(*) FROM Datum WHERE time * 1000 + milliseconds BETWEEN ? AND ? "
            "GROUP BY from_device, from_input", (int(start * 1000), int(end * 1000)))]
        db.close()
        span = end - start
        share = sum(counts) / (CAMERAS * RATE * span)
        worst = min(counts) / (RATE * span) if len(counts) == CAMERAS else 0.0
        return share, worst

    def statistics(self):
        values = {}
        path = os.path.join(self.base, "statistics")
        if os.path.exists(path):
            for line in open(path):
                words = line.split()
                if len(words) == 2:
                    values[words[0]] = float(words[1])
        return values

    def log_problems(self):
        """The warning and error lines of the recorder's log."""
        path = os.path.join(self.base, "tavel.log")
        if not os.path.exists(path):
            return ["no tavel.log"]
        with open(path, errors="replace") as f:
            return [line.rstrip("\n") for line in f
                    if "Error: " in line or "Warning: " in line]


# ---- the phases -----------------------------------------------------------------


class Phase:
    def __init__(self, name, connections=0, watching=False):
        self.name, self.connections, self.watching = name, connections, watching
        self.start = self.end = 0.0
        self.cpu = 0.0  # recorder CPU seconds in the window
        self.threads_cpu = 0.0  # the connection threads' own CPU seconds
        self.kib = 0
        self.peers = None  # per peer: frames, empty, bytes, bad, ... over the window
        self.peers_cpu = 0.0
        self.peers_seconds = 0.0
        self.share = self.worst = 0.0
        self.bad_samples = []
        self.problems = []
        self.threads_seen = 0
        self.busy = 0.0  # the machine's busy CPU seconds in the window

    @property
    def seconds(self):
        return self.end - self.start

    def frames(self):
        return sum(sum(p["frames"]) for p in self.peers) if self.peers else 0


def measure(recorder, phase, seconds, peers=None):
    """The recorder's (and the peers') window of `seconds`."""
    threads0 = recorder.peer_threads()
    kib0, cpu0 = recorder.sample()
    busy0 = machine_busy()
    phase.start = time.time()
    if peers:
        peers.go()
    time.sleep(seconds)
    if peers:
        phase.end = time.time()
        kib, cpu = recorder.sample()
        phase.busy = machine_busy() - busy0
        threads = recorder.peer_threads()
        went, stop, phase.bad_samples = peers.stop()
        phase.peers_cpu = stop["cpu"] - went["cpu"]
        phase.peers_seconds = stop["time"] - went["time"]
        phase.peers = []
        for a, b in zip(went["peers"], stop["peers"]):
            phase.peers.append({
                "frames": [y - x for x, y in zip(a["frames"], b["frames"])], "empty": b["empty"] - a["empty"],
                "bytes": b["bytes"] - a["bytes"], "bad": b["bad"] - a["bad"], "other": b["other"] - a["other"],
                "closed": b["closed"]})
            if b["bad"]:
                phase.problems.append(f"{b['bad']} responses of a peer did not parse as frames")
            if b["closed"]:
                phase.problems.append("the recorder closed a peer's connection")
    else:
        phase.end = time.time()
        kib, cpu = recorder.sample()
        phase.busy = machine_busy() - busy0
        threads = recorder.peer_threads()
    phase.cpu = cpu - cpu0
    phase.kib = kib
    phase.threads_seen = len(threads)
    phase.threads_cpu = sum(ns - threads0.get(tid, 0) for tid, ns in threads.items()) / 1e9
    if phase.connections and len(threads) != phase.connections:
        phase.problems.append(f"{len(threads)} connection threads at the end instead of {phase.connections}")


def cycles(port, first, total, failures):
    """Connect / log in / disconnect cycles `first` to `total` - 1 on CYCLE_THREADS threads."""
    lock = threading.Lock()
    state = {"next": first}

    def worker():
        while True:
            with lock:
                i = state["next"]
                if i >= total:
                    return
                state["next"] += 1
            peer = None
            try:
                peer = remote_peer.Peer("127.0.0.1", port, timeout=30.0)
                reply = peer.login(USER, PASSWORD, KEY_INTERVAL, QUALITY)
                if reply != b"login successful":
                    raise RuntimeError(f"login answered {reply[:60]!r}")
                if i % 2 == 0:
                    peer.line("quit")
                    if not peer.closed_within(10.0):
                        raise RuntimeError("the connection stayed open 10 s after \"quit\"")
            except Exception as error:  # counted and shown
                with lock:
                    failures.append(f"cycle {i}: {type(error).__name__}: {error}")
            finally:
                if peer:
                    peer.close()

    threads = [threading.Thread(target=worker) for _ in range(CYCLE_THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def encoder_baseline(program):
    """encoder-baseline's CPU ms a frame for the eight cameras' pictures:
    "encoder_ms" (libavcodec alone) and "codec_ms" (through the recorder's codec)."""
    out = subprocess.run([program, str(WIDTH), str(HEIGHT), str(RATE), "800", "--streams", str(CAMERAS),
                          "--quality", str(QUALITY)], capture_output=True, text=True, check=True).stdout
    return {name: float(value) for name, value in (line.split() for line in out.splitlines())}


# ---- the report -----------------------------------------------------------------


def table(phases, base_rate, encoder_ms):
    head = (f"{'phase':16s} {'conns':>5s} {'fps':>7s} {'fps/peer':>8s} {'of 200 (min-max)':>20s} "
            f"{'recorded (worst)':>16s} {'CPU%':>6s} {'+CPU%':>6s} {'ms/frame':>8s} {'/encode':>7s} "
            f"{'thr ms/fr':>9s} {'peers CPU%':>10s} {'other%':>6s} {'RSS MiB':>7s}")
    print(head)
    print("-" * len(head))
    for p in phases:
        cpu_pct = p.cpu / p.seconds * 100 if p.seconds > 0 else 0.0
        above = cpu_pct - base_rate * 100
        fields = [f"{p.name:16s}", f"{p.connections:5d}"]
        if p.watching:
            span = p.peers_seconds or p.seconds
            frames = p.frames()
            per = [sum(x["frames"]) / span for x in p.peers]
            total = frames / span
            mean = total / len(per)
            ms = (p.cpu - base_rate * p.seconds) * 1000 / frames if frames else 0.0
            threads_ms = p.threads_cpu * 1000 / frames if frames else 0.0
            share = f"{mean / (CAMERAS * RATE) * 100:5.1f}% ({min(per) / (CAMERAS * RATE) * 100:.0f}-" \
                    f"{max(per) / (CAMERAS * RATE) * 100:.0f}%)"
            fields += [f"{total:7.1f}", f"{mean:8.1f}", f"{share:>20s}"]
        else:
            fields += [f"{'-':>7s}", f"{'-':>8s}", f"{'-':>20s}"]
        fields.append(f"{f'{p.share * 100:.1f}% ({p.worst * 100:.1f}%)':>16s}")
        fields.append(f"{cpu_pct:6.1f}")
        fields.append(f"{above:+6.1f}" if p.connections else f"{'-':>6s}")
        if p.watching:
            fields += [f"{ms:8.3f}", f"{ms / encoder_ms if encoder_ms else 0:7.2f}", f"{threads_ms:9.3f}"]
        else:
            fields += [f"{'-':>8s}", f"{'-':>7s}", f"{'-':>9s}"]
        if p.peers is not None:
            fields.append(f"{p.peers_cpu / (p.peers_seconds or 1) * 100:10.1f}")
        else:
            fields.append(f"{'-':>10s}")
        other = p.busy - p.cpu - p.peers_cpu
        fields.append(f"{other / p.seconds * 100 if p.seconds > 0 else 0:6.1f}")
        fields.append(f"{p.kib / 1024:7.1f}")
        print(" ".join(fields))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-t", dest="seconds", type=float, default=10, help="seconds a phase (default 10)")
    parser.add_argument("--cycles", type=int, default=1000,
                        help="connect / log in / disconnect cycles (default 1000)")
    parser.add_argument("--quick", action="store_true", help="a smoke run: 3 s phases, 100 cycles")
    parser.add_argument("--min", type=float, default=0.95,
                        help="share of the configured frames every phase must record (default 0.95)")
    parser.add_argument("--keep", action="store_true", help="keep the base directory")
    args = parser.parse_args()
    if args.quick:
        args.seconds, args.cycles = 3.0, 100
    warmup = 2.0 if args.quick else 5.0
    tavel = os.path.abspath(os.environ.get("TAVEL", os.path.join(TOP, "build", "tavel")))
    baseline = os.path.abspath(os.environ.get("BASELINE", os.path.join(TOP, "build", "encoder-baseline")))
    for program in (tavel, baseline):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing: cmake --build build --target tavel encoder-baseline")
    print(f"{os.cpu_count()} cores; {CAMERAS} board cameras {WIDTH}x{HEIGHT} at {RATE} fps recording; "
          f"{args.seconds:g} s a phase, {args.cycles} cycles", flush=True)

    port = free_port()
    recorder = Recorder(tavel, port)
    phases = []
    problems = []
    memory = {}
    failures = []
    cycle_seconds = 0.0
    try:
        if not recorder.wait_listening():
            raise RuntimeError("the protocol server did not answer within 60 s")
        time.sleep(warmup)

        def settle():
            if not recorder.wait_no_connections():
                problems.append(f"connection threads still running 20 s after their peers left: "
                                f"{len(recorder.peer_threads())}")
            time.sleep(0.5)

        settle()
        phase = Phase("recording only")
        measure(recorder, phase, args.seconds)
        phases.append(phase)
        for count in LIVE_PEERS:
            phase = Phase(f"live {count} peer{'s' if count > 1 else ''}", count, True)
            print(f"  {phase.name} ...", flush=True)
            peers = Peers(port, count, True)
            time.sleep(STREAM_WARMUP)
            measure(recorder, phase, args.seconds, peers)
            phases.append(phase)
            settle()
        phase = Phase(f"idle {IDLE_CONNECTIONS}", IDLE_CONNECTIONS)
        print(f"  {phase.name} ...", flush=True)
        peers = Peers(port, IDLE_CONNECTIONS, False)
        time.sleep(STREAM_WARMUP)
        measure(recorder, phase, args.seconds, peers)
        phases.append(phase)
        settle()
        phase = Phase("recording only")
        measure(recorder, phase, args.seconds)
        phases.append(phase)

        print(f"  {args.cycles} cycles ...", flush=True)
        phase = Phase("cycles")
        phase.start = time.time()
        memory["before"] = recorder.sample()[0]
        tenth = max(1, args.cycles // 10)
        cycles(port, 0, tenth, failures)
        settle()
        memory["tenth"] = recorder.sample()[0]
        cycles(port, tenth, args.cycles, failures)
        cycle_seconds = time.time() - phase.start
        settle()
        memory["after"] = recorder.sample()[0]
        memory["tenth_count"] = tenth
        phase.end = time.time()
        phase.kib = memory["after"]
        phases.append(phase)
        if not recorder.running():
            problems.append(f"the recorder ended during the run (status {recorder.process.returncode})")
    except (RuntimeError, OSError) as error:
        problems.append(str(error))
    finally:
        if recorder.running():
            recorder.quit()
        else:
            recorder.status = recorder.process.wait()

    for phase in phases:
        phase.share, phase.worst = recorder.recorded(phase.start, phase.end)
        problems += [f"{phase.name}: {text}" for text in phase.problems]
        problems += [f"{phase.name}: a response that did not parse: {sample!r}" for sample in phase.bad_samples[:3]]
    if failures:
        problems.append(f"{len(failures)} of {args.cycles} cycles failed, the first: {failures[0]}")
    if recorder.status:
        problems.append(f"the recorder ended with status {recorder.status}"
                        + (" (killed 60 s after the quit)" if recorder.killed else ""))
    encoder = encoder_baseline(baseline)
    encoder_ms = encoder.get("encoder_ms", 0.0)

    quiet = [p for p in phases if p.name == "recording only"]
    base_rate = sum(p.cpu for p in quiet) / sum(p.seconds for p in quiet) if quiet else 0.0
    print()
    shown = [p for p in phases if p.name != "cycles"]
    if shown:
        table(shown, base_rate, encoder_ms)
    print()
    print(f"fps: frames delivered a second (all peers; a peer; a peer's share of the cameras' "
          f"{CAMERAS * RATE} fps, least and most served peer); recorded: share of the configured frames in the "
          f"index over the phase (worst camera); CPU%: the recorder, percent of one core; +CPU%: above the "
          f"recording-only mean {base_rate * 100:.1f}%; ms/frame: that a delivered frame; /encode: its ratio to one "
          f"bare MPEG-4 encode; thr ms/fr: the connection threads' own CPU a frame; other%: the rest of the "
          f"machine's busy CPU (all {os.cpu_count()} cores, percent of one) beside the recorder and the peers; "
          f"RSS at the phase's end.")
    print(f"bare MPEG-4 encode of a {WIDTH}x{HEIGHT} picture (build/encoder-baseline, quality {QUALITY}, key "
          f"interval {KEY_INTERVAL}, the eight cameras' pictures): {encoder_ms:.3f} ms "
          f"(through the recorder's codec, UYVY in: {encoder.get('codec_ms', 0):.3f} ms); "
          f"{encoder.get('encoder_bytes', 0) / 800 / 1024:.2f} KiB a frame of stream 0")
    for p in phases:
        if p.watching and p.peers:
            frames = p.frames()
            span = p.peers_seconds or p.seconds
            per_camera = [sum(x["frames"][c] for x in p.peers) / span / len(p.peers) for c in range(CAMERAS)]
            print(f"{p.name}: {frames} frames, {sum(x['bytes'] for x in p.peers) / max(frames, 1) / 1024:.2f} KiB "
                  f"a frame, {sum(x['bytes'] for x in p.peers) * 8 / span / 1e6:.1f} Mbit/s; a camera to a peer "
                  f"{min(per_camera):.1f}-{max(per_camera):.1f} fps; "
                  f"{sum(x['empty'] for x in p.peers) / span:.0f} empty responses a second (no new picture); "
                  f"peers CPU {p.peers_cpu * 1000 / max(frames, 1):.3f} ms a frame")
    idle = next((p for p in phases if p.name.startswith("idle")), None)
    if idle and idle.seconds > 0:
        print(f"{IDLE_CONNECTIONS} idle logged-in connections: recorder CPU "
              f"{(idle.cpu / idle.seconds - base_rate) * 100:+.2f}% of one core above recording only "
              f"(the two recording-only phases: "
              f"{', '.join(f'{p.cpu / p.seconds * 100:.1f}%' for p in quiet)}); the connection threads' own "
              f"{idle.threads_cpu / idle.seconds * 100:.2f}% ({idle.threads_seen} threads)")
    if "after" in memory:
        tenth = memory["tenth_count"]
        rest = args.cycles - tenth
        print(f"memory: VmRSS {memory['before']} KiB before {args.cycles} connect / login / disconnect cycles, "
              f"{memory['tenth']} KiB after {tenth}, {memory['after']} KiB after all: "
              f"growth {memory['after'] - memory['before']:+d} KiB "
              f"({(memory['after'] - memory['tenth']) / rest if rest else 0:+.2f} KiB a cycle over the last "
              f"{rest}); {args.cycles / cycle_seconds if cycle_seconds else 0:.0f} cycles a second on "
              f"{CYCLE_THREADS} threads, {len(failures)} failed")
        cycle_phase = phases[-1]
        print(f"recorded during the cycles: {cycle_phase.share * 100:.1f}% (worst camera "
              f"{cycle_phase.worst * 100:.1f}%)")
    s = recorder.statistics()
    if s:
        print(f"recorder counters (whole run): lost at grab {s.get('grab_failed', 0):.0f}, encoder "
              f"{s.get('encoder_failed', 0):.0f}, queue full {s.get('queue_lost', 0):.0f}, store "
              f"{s.get('store_lost', 0):.0f}; heartbeat late p99 {s.get('heartbeat_late_p99_ms', 0):.1f} ms, "
              f"max {s.get('heartbeat_late_max_ms', 0):.1f} ms")
    else:
        print("recorder counters: none written (TAVEL_STATISTICS)")
    logged = recorder.log_problems()
    print(f"tavel.log: {len(logged)} warning/error lines" + (":" if logged else ""))
    for line in logged[:10]:
        print(f"  {line}")
    if len(logged) > 10:
        print(f"  ... {len(logged) - 10} more")

    low = [p for p in phases if p.share < args.min]
    for p in low:
        print(f"{p.name}: recorded {p.share * 100:.1f}% < {args.min * 100:g}%")
    for text in problems:
        print(f"PROBLEM: {text}")
    if problems or args.keep:
        print(f"base directory kept: {recorder.base}")
    else:
        shutil.rmtree(recorder.base, ignore_errors=True)
    if problems:
        return 2
    return 1 if low else 0


if __name__ == "__main__":
    sys.exit(main())
