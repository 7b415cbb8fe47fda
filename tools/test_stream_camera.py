#!/usr/bin/env python3
"""Loopback test camera for stream cameras: serves an MPEG-4 elementary video
stream (the "m4v" form: configuration headers, then video object planes, no
container) over HTTP, and can misbehave on demand.

Used by the end-to-end tests of the recorder's stream cameras. Every request
line (except control requests) is appended to the --log file exactly as
received, before the reply is sent (or the connection closed), so a client
that has its reply can already read its line in the log.

Command line:
  --port P             TCP port; 0 (the default) picks a free one
  --bind ADDR          address to listen on (default 127.0.0.1)
  --port-file FILE     also write the port number and a newline to FILE
  --log FILE           append each request line to FILE
  --frames FILE        append the catalogue of served frames to FILE (below)
  --size WxH           picture size, 16..4096 each way (default 352x288)
  --rate FPS           frames per second, above 0 and up to 240 (default 25)
  --gop N              frames per group, the first of each a key frame
                       (default 25)
  --seconds S          length of the loop of frames (default 2): the loop
                       holds max(1, round(S * FPS)) frames
  --user U --password PW
                       when given (both or neither), every request except
                       control requests needs HTTP basic authentication with
                       them, else 401 with WWW-Authenticate: Basic realm="camera"
  --mode M             the mode at start (default ok, see Modes)
  --self-test          run the built-in checks against servers of its own
                       (about 10 s; other options are ignored) and exit 0
                       when they all pass, 1 otherwise
Once the loop is made and the server listens, the first line on standard
output is "port N" (flushed), whatever --port was. If the loop cannot be made
or fails its checks, the program ends with exit status 1 and a message on
standard error before printing anything. SIGTERM or SIGINT ends it with
exit status 0, closing every connection.

The frames: ffmpeg encodes max(1, round(S * FPS)) frames of its moving test
picture at the size, without B frames, a key frame (I-VOP) every N frames,
the configuration headers (visual object sequence, visual object, video
object layer: start codes 00 00 01 B0, B5, 00..1F, 20..2F) in front of every
key frame. ffprobe lists the packets of that file; they are the frames,
served byte for byte. At start-up the frames are checked: the packets tile
the file exactly, each frame holds exactly one VOP start code 00 00 01 B6,
ffprobe's key flag agrees with the coding type in the two high bits of the
byte after 00 00 01 B6 (0 = I-VOP), key frames sit exactly at multiples of
N and carry the configuration headers.

Request paths (the query string does not matter, except for /__control):
  GET /mpeg4           200, Content-Type: video/mp4v-es, Connection: close,
                       no Content-Length; then frames back to back until
                       the client goes away. Each stream starts at a key
                       frame: the one that begins the group the camera's
                       clock (frame number since start-up, modulo the loop
                       length) is in. Frames follow in loop order, the loop
                       wraps from its last frame to its first (a key frame).
                       The first frame goes out at once, the next ones on a
                       grid of deadlines 1/FPS apart; a stream that falls
                       more than a second behind (slow reader, or resuming
                       after a stall) starts a new grid instead of bursting.
  GET /command/ANY     200, text/plain, body "OK\\r\\n" (camera CGI commands,
                       e.g. /command/camera.cgi?Brightness=7)
  anything else        404
HTTP/1.0 replies; every reply closes its connection. The authentication check
comes before the 404.

Frame catalogue (--frames): at start and after every size change, one line
per distinct frame of the loop (first occurrence, loop order), flushed at
once, written before any stream can send those frames:
  <sha256 hex of the frame bytes> <size in bytes> <key 0|1> <W>x<H>

Modes (--mode, or at run time through /__control):
  ok       normal streams
  stall    no stream sends anything (connections stay open) until the mode
           changes; a new stream gets its headers and then nothing. When the
           mode changes back, each stream goes on with its next frame.
  cut      each stream open when the mode is set sends the first half
           (size // 2 bytes) of its next frame and is closed; once all of
           them have been cut (or have gone away) the mode returns to ok by
           itself. Streams opened meanwhile are served normally. When no
           stream is open (or all went away before being cut), the next
           stream to send a frame is cut instead (headers, half a frame,
           close), then the mode returns to ok.
  garbage  on every frame boundary of every stream (not before a stream's
           first frame), a burst of 100..2000 random bytes goes out between
           the frames. A burst never holds 00 00 01, starts with two bytes
           above 01 and ends with a non-zero byte, so no start code can be
           seen in it or across its edges.
  close    every stream connection is closed at once; every new request
           (any path but /__control) is read, logged and closed without a
           reply, until the mode changes.
stall, cut and garbage concern streams only; /command requests get their
usual answer in those modes.

Control (never logged, never needs authentication, ignores the mode):
  GET /__control?mode=M&size=WxH&stats
Every parameter is optional; an unknown parameter or value changes nothing
and answers 400. size= makes the loop at the new size (the streams keep
serving the old loop meanwhile), appends its frames to the catalogue, then
makes it current: each open stream switches at its next frame boundary to
the new loop, starting at a key frame (with its headers). A size equal to
the current one changes nothing. If the new loop cannot be made, the answer
is 500 with the reason and nothing changes. Then mode= takes effect.
The answer is sent only once the change holds for every frame not yet begun:
the new loop is current, and no stream is still in the middle of sending a
frame it started under the old mode (waiting at most 2 s for a stream whose
client does not read). Answers: 200 "ok\\n" (text/plain), or with "stats"
200 and a JSON object (application/json), after the changes:
  {"connections": streams opened so far, "open": streams open now,
   "frames": frames sent whole, "garbage": garbage bursts sent,
   "size": "WxH", "mode": "ok"|"stall"|"cut"|"garbage"|"close"}
("mode" shows "cut" until the cut is done.)
"""

import argparse
import base64
import hashlib
import json
import os
import random
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from fractions import Fraction
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

# The snapshot test camera beside this file writes its port file the same way.
from test_camera import write_port_file

MODES = ("ok", "stall", "cut", "garbage", "close")
MIN_SIDE, MAX_SIDE = 16, 4096
MAX_RATE = 240.0
STREAM_PATH = "/mpeg4"
COMMAND_PREFIX = "/command/"
CONTROL_PATH = "/__control"
CONTENT_TYPE = "video/mp4v-es"
GARBAGE_MIN, GARBAGE_MAX = 100, 2000
POLL = 0.05          # how often a waiting stream looks at the mode
BEHIND_LIMIT = 1.0   # seconds behind its grid after which a stream starts a new grid
SEND_WAIT = 2.0      # how long a control request waits for frames in flight

START_CODE = b"\x00\x00\x01"
VOP_START = b"\x00\x00\x01\xb6"
# The configuration headers in front of a key frame's VOP, in this order:
# visual object sequence, visual object, video object, video object layer.
CONFIG_HEADERS = re.compile(
    rb"\A\x00\x00\x01\xb0.*?\x00\x00\x01\xb5.*?\x00\x00\x01[\x00-\x1f].*?\x00\x00\x01[\x20-\x2f]",
    re.DOTALL)

stopping = threading.Event()


class LoopError(Exception):
    """The loop of frames could not be made or failed its checks."""


def parse_wxh(text):
    """'640x480' -> (640, 480); None when the text is not WxH within limits."""
    m = re.fullmatch(r"\s*(\d{1,5})\s*[xX]\s*(\d{1,5})\s*", text or "")
    if not m:
        return None
    w, h = int(m.group(1)), int(m.group(2))
    if not (MIN_SIDE <= w <= MAX_SIDE and MIN_SIDE <= h <= MAX_SIDE):
        return None
    return (w, h)


def wxh(size):
    return "%dx%d" % size


# --- The loop of frames ---------------------------------------------------------

# ffmpeg and ffprobe children still running, killed when the server stops.
children = set()
children_lock = threading.Lock()


def run_tool(argv, timeout=120):
    """Runs a program to the end; its standard output, or LoopError."""
    try:
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
    except OSError as e:
        raise LoopError("cannot run %s: %s" % (argv[0], e))
    with children_lock:
        children.add(proc)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise LoopError("%s took more than %d s" % (argv[0], timeout))
    finally:
        with children_lock:
            children.discard(proc)
    if proc.returncode != 0:
        raise LoopError("%s failed (exit %d): %s"
                        % (argv[0], proc.returncode, err.decode(errors="replace").strip()))
    return out


def kill_children():
    with children_lock:
        procs = list(children)
    for proc in procs:
        try:
            proc.kill()
        except OSError:
            pass


class Loop:
    """The frames served in a loop at one size: frames[i] is the exact bytes
    of ffmpeg's packet i, keys[i] whether it is a key frame."""

    def __init__(self, size, frames, keys):
        self.size = size
        self.frames = frames
        self.keys = keys
        self.hashes = [hashlib.sha256(f).hexdigest() for f in frames]

    def catalogue_lines(self):
        lines, seen = [], set()
        for digest, frame, key in zip(self.hashes, self.frames, self.keys):
            if digest not in seen:
                seen.add(digest)
                lines.append("%s %d %d %s\n" % (digest, len(frame), 1 if key else 0, wxh(self.size)))
        return lines


def loop_length(seconds, rate):
    return max(1, int(round(seconds * rate)))


def make_loop(size, rate, gop, count):
    """Encodes `count` frames at `size` and splits them along ffprobe's packets."""
    return split_frames(*encode(size, rate, gop, count), size, gop, count)


def encode(size, rate, gop, count):
    """The elementary stream of `count` frames at `size` and ffprobe's JSON
    description of it (stream and packets)."""
    rate_text = "%d/%d" % (rate.numerator, rate.denominator)
    with tempfile.TemporaryDirectory(prefix="test-stream-camera-") as tmp:
        path = os.path.join(tmp, "loop.m4v")
        run_tool(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                  "-f", "lavfi", "-i", "testsrc=size=%s:rate=%s" % (wxh(size), rate_text),
                  "-frames:v", str(count), "-an", "-c:v", "mpeg4", "-pix_fmt", "yuv420p",
                  "-q:v", "5", "-g", str(gop), "-bf", "0", "-sc_threshold", "1000000000",
                  "-bsf:v", "dump_extra=freq=keyframe", "-f", "m4v", "-y", path])
        probe = run_tool(["ffprobe", "-v", "error", "-select_streams", "v:0",
                          "-show_entries", "stream=codec_name,width,height:packet=pos,size,flags",
                          "-of", "json", path])
        with open(path, "rb") as f:
            data = f.read()
    try:
        return data, json.loads(probe)
    except ValueError as e:
        raise LoopError("ffprobe gave no JSON: %s" % e)


def split_frames(data, info, size, gop, count):
    """The Loop of the elementary stream `data` cut along ffprobe's packets
    (`info`), after checking that the packets make exactly the frames the
    stream cameras expect; LoopError otherwise."""
    streams = info.get("streams") or []
    if len(streams) != 1 or streams[0].get("codec_name") != "mpeg4":
        raise LoopError("ffprobe does not see one mpeg4 video stream: %r" % (streams,))
    if (streams[0].get("width"), streams[0].get("height")) != size:
        raise LoopError("ffprobe sees %sx%s, not %s"
                        % (streams[0].get("width"), streams[0].get("height"), wxh(size)))
    packets = info.get("packets") or []
    if len(packets) != count:
        raise LoopError("%d packets, expected %d frames" % (len(packets), count))
    frames, keys = [], []
    end = 0
    for n, packet in enumerate(packets):
        try:
            pos, length = int(packet["pos"]), int(packet["size"])
        except (KeyError, TypeError, ValueError):
            raise LoopError("packet %d has no usable position and size: %r" % (n, packet))
        if pos != end or length <= 0:
            raise LoopError("packet %d at %d (%d bytes) does not follow the previous one, "
                            "which ends at %d" % (n, pos, length, end))
        end = pos + length
        if end > len(data):
            raise LoopError("packet %d ends at %d, past the end of the file (%d)"
                            % (n, end, len(data)))
        frame = data[pos:end]
        if not frame.startswith(START_CODE):
            raise LoopError("frame %d does not begin with a start code" % n)
        vop = frame.find(VOP_START)
        if vop < 0 or frame.find(VOP_START, vop + 1) >= 0:
            raise LoopError("frame %d holds %s VOP start codes, not one"
                            % (n, "no" if vop < 0 else "several"))
        if vop + 4 >= len(frame):
            raise LoopError("frame %d ends right after its VOP start code" % n)
        intra = (frame[vop + 4] >> 6) == 0
        key = "K" in str(packet.get("flags", ""))
        if key != intra:
            raise LoopError("frame %d: ffprobe says %s, its VOP is %s"
                            % (n, "key" if key else "not key", "an I-VOP" if intra else "not an I-VOP"))
        if key != (n % gop == 0):
            raise LoopError("frame %d is %sa key frame, but key frames must be exactly every %d frames"
                            % (n, "" if key else "not ", gop))
        if key and not CONFIG_HEADERS.match(frame[:vop]):
            raise LoopError("key frame %d lacks the configuration headers before its VOP" % n)
        frames.append(frame)
        keys.append(key)
    if end != len(data):
        raise LoopError("the packets cover %d of the file's %d bytes" % (end, len(data)))
    return Loop(size, frames, keys)


def garbage_burst():
    """100..2000 random bytes in which no start code can be seen, even
    together with the frame bytes either side."""
    burst = bytearray(os.urandom(random.randint(GARBAGE_MIN, GARBAGE_MAX)))
    for i in (0, 1):
        if burst[i] < 2:
            burst[i] = random.randint(2, 255)
    if burst[-1] == 0:
        burst[-1] = random.randint(2, 255)
    i = burst.find(START_CODE)
    while i >= 0:
        burst[i + 2] = random.randint(2, 255)
        i = burst.find(START_CODE, i + 1)
    return bytes(burst)


# --- Server state ---------------------------------------------------------------

class TextAppender:
    """Appends lines to a file (or nowhere), flushed at once, one writer at a time."""

    def __init__(self, path):
        self._lock = threading.Lock()
        self._file = open(path, "ab") if path else None

    def write(self, data):
        if self._file is None:
            return
        with self._lock:
            self._file.write(data)
            self._file.flush()

    def close(self):
        if self._file is not None:
            self._file.close()


class RequestLog(TextAppender):
    def write_line(self, raw_line):
        self.write(raw_line.rstrip(b"\r\n") + b"\n")


class Stream:
    """One open /mpeg4 connection as the camera state sees it."""

    def __init__(self, sock):
        self.sock = sock
        self.sending = False   # in the middle of sending a frame
        self.sends = 0         # frames begun so far


class Camera:
    """The shared state: the current loop, the mode, the open streams and the
    counters. Streams ask it what to do before every frame."""

    def __init__(self, loop, rate, gop, count, catalogue, mode):
        self.cond = threading.Condition()
        self.size_lock = threading.Lock()  # one new loop at a time
        self.loop = loop
        self.rate = rate
        self.gop = gop
        self.count = count
        self.catalogue = catalogue
        self.mode = "ok"
        self.streams = set()
        self.cut_waiting = set()   # streams still to be cut
        self.cut_any = False       # the next stream to send a frame is cut
        self.cut_done = 0          # cuts made since the mode was set to cut
        self.connections = 0
        self.frames = 0
        self.garbage = 0
        self.started = time.monotonic()
        catalogue.write("".join(loop.catalogue_lines()).encode())
        self.set_mode(mode)

    # Streams.

    def open_stream(self, sock):
        stream = Stream(sock)
        with self.cond:
            self.streams.add(stream)
            self.connections += 1
        return stream

    def close_stream(self, stream):
        with self.cond:
            self.streams.discard(stream)
            stream.sending = False
            if stream in self.cut_waiting:
                self.cut_waiting.discard(stream)
                if not self.cut_waiting:
                    if self.cut_done:
                        self.mode = "ok"
                    else:
                        self.cut_any = True
            self.cond.notify_all()

    def start_index(self, loop):
        """The key frame beginning the group the camera's clock is in."""
        n = int((time.monotonic() - self.started) * float(self.rate)) % len(loop.frames)
        return n - n % self.gop

    def next_action(self, stream, first):
        """What a stream does at its frame boundary: ("stop"|"stall", None,
        None) or ("send"|"cut", garbage before the frame, current loop).
        "send" and "cut" mark the stream as sending until sent()."""
        with self.cond:
            if stopping.is_set() or self.mode == "close":
                return "stop", False, None
            if self.mode == "stall":
                return "stall", False, None
            action, garbage = "send", self.mode == "garbage" and not first
            if self.mode == "cut" and (stream in self.cut_waiting
                                       or (self.cut_any and not self.cut_waiting)):
                action, garbage = "cut", False
                self.cut_waiting.discard(stream)
                self.cut_any = False
                self.cut_done += 1
                if not self.cut_waiting:
                    self.mode = "ok"
            stream.sending = True
            stream.sends += 1
            return action, garbage, self.loop

    def sent(self, stream, whole, garbage):
        with self.cond:
            stream.sending = False
            if whole:
                self.frames += 1
            if garbage:
                self.garbage += 1
            self.cond.notify_all()

    # Control.

    def set_mode(self, mode):
        """Sets the mode; returns once no stream is still sending a frame
        begun under the old one (or after SEND_WAIT)."""
        with self.cond:
            self.mode = mode
            self.cut_waiting = set()
            self.cut_any = False
            self.cut_done = 0
            if mode == "cut":
                self.cut_waiting = set(self.streams)
                self.cut_any = not self.cut_waiting
            if mode == "close":
                for stream in self.streams:
                    try:
                        stream.sock.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
            in_flight = {s: s.sends for s in self.streams if s.sending}
            deadline = time.monotonic() + SEND_WAIT
            while any(s.sending and s.sends == n for s, n in in_flight.items()):
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.cond.wait(left)

    def change_size(self, size):
        """Makes the loop at `size` current (LoopError when it cannot be made)."""
        with self.size_lock:
            with self.cond:
                if self.loop.size == size:
                    return
            loop = make_loop(size, self.rate, self.gop, self.count)
            self.catalogue.write("".join(loop.catalogue_lines()).encode())
            with self.cond:
                self.loop = loop

    def stats(self):
        with self.cond:
            return {"connections": self.connections, "open": len(self.streams),
                    "frames": self.frames, "garbage": self.garbage,
                    "size": wxh(self.loop.size), "mode": self.mode}


# --- HTTP -----------------------------------------------------------------------

class StreamCameraHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "TestStreamCamera/1.0"
    sys_version = ""
    timeout = 60  # a client that neither sends nor reads frees its thread

    def log_message(self, format, *args):
        pass

    def parse_request(self):
        # Logged before parsing: a malformed request's error reply comes after its line too.
        words = self.raw_requestline.split()
        target = words[1].decode("latin-1") if len(words) >= 2 else ""
        if self._split(target)[0] != CONTROL_PATH:
            self.server.request_log.write_line(self.raw_requestline)
        return super().parse_request()

    @staticmethod
    def _split(target):
        if not target.startswith("/"):
            parts = urlsplit(target)
            target = (parts.path or "/") + ("?" + parts.query if parts.query else "")
        path, _, query = target.partition("?")
        return path, query

    def _reply(self, code, body, content_type="text/plain", headers=()):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def _authorised(self):
        credentials = self.server.credentials
        if credentials is None:
            return True
        kind, _, token = self.headers.get("Authorization", "").partition(" ")
        if kind.lower() != "basic":
            return False
        try:
            given = base64.b64decode(token.strip(), validate=True).decode("utf-8")
        except ValueError:
            return False
        return given == credentials

    def do_GET(self):
        try:
            self._serve()
        except (OSError, socket.timeout):
            pass
        self.close_connection = True

    def _serve(self):
        self.close_connection = True
        path, query = self._split(self.path)
        if path == CONTROL_PATH:
            self._control(query)
            return
        camera = self.server.camera
        if camera.mode == "close":
            return
        if not self._authorised():
            self._reply(401, b"401 Unauthorized\n",
                        headers=[("WWW-Authenticate", 'Basic realm="camera"')])
            return
        if path == STREAM_PATH:
            self._stream(camera)
        elif path.startswith(COMMAND_PREFIX):
            self._reply(200, b"OK\r\n")
        else:
            self._reply(404, b"404 Not Found\n")

    def _control(self, query):
        mode, size, want_stats = None, None, False
        for name, value in parse_qsl(query, keep_blank_values=True):
            if name == "mode" and value in MODES:
                mode = value
            elif name == "size" and parse_wxh(value):
                size = parse_wxh(value)
            elif name == "stats" and value == "":
                want_stats = True
            else:
                self._reply(400, ("bad control parameter %s=%s\n" % (name, value)).encode())
                return
        camera = self.server.camera
        if size is not None:
            try:
                camera.change_size(size)
            except LoopError as e:
                self._reply(500, ("cannot make the loop at %s: %s\n" % (wxh(size), e)).encode())
                return
        if mode is not None:
            camera.set_mode(mode)
        if want_stats:
            self._reply(200, (json.dumps(camera.stats()) + "\n").encode(), "application/json")
        else:
            self._reply(200, b"ok\n")

    def _idle_until(self, deadline):
        """Waits until `deadline` (monotonic); False when the client went away
        or the server stops. Whatever the client sends is read and dropped."""
        sock = self.connection
        while not stopping.is_set():
            left = deadline - time.monotonic()
            if left <= 0:
                return True
            readable, _, _ = select.select([sock], [], [], min(left, POLL))
            if readable and not sock.recv(65536):
                return False
        return False

    def _stream(self, camera):
        stream = camera.open_stream(self.connection)
        try:
            self.send_response(200)
            self.send_header("Content-Type", CONTENT_TYPE)
            self.send_header("Cache-Control", "no-cache")
            self.send_header("Connection", "close")
            self.end_headers()
            self._send_frames(camera, stream)
        finally:
            camera.close_stream(stream)

    def _send_frames(self, camera, stream):
        sock = self.connection
        period = 1.0 / float(camera.rate)
        loop, index, first = None, 0, True
        grid, k = time.monotonic(), 0   # frame k is due at grid + k * period
        stalled = False
        while True:
            if not self._idle_until(grid + k * period):
                return
            action, garbage, current = camera.next_action(stream, first)
            if action == "stop":
                return
            if action == "stall":
                stalled = True
                if not self._idle_until(time.monotonic() + POLL):
                    return
                continue
            whole = sent_garbage = False
            try:
                if stalled:
                    stalled = False
                    grid, k = time.monotonic(), 0
                if current is not loop:
                    loop = current
                    index = camera.start_index(loop)
                frame = loop.frames[index]
                if action == "cut":
                    sock.sendall(frame[:len(frame) // 2])
                    return
                if garbage:
                    sock.sendall(garbage_burst() + frame)
                    sent_garbage = True
                else:
                    sock.sendall(frame)
                whole = True
            finally:
                camera.sent(stream, whole, sent_garbage)
            first = False
            index = (index + 1) % len(loop.frames)
            k += 1
            now = time.monotonic()
            if now - (grid + k * period) > BEHIND_LIMIT:
                grid, k = now, 0


class StreamCameraServer(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, address, request_log, credentials):
        super().__init__(address, StreamCameraHandler)
        self.request_log = request_log
        self.credentials = credentials
        self.camera = None  # set once the first loop is made

    def handle_error(self, request, client_address):
        if isinstance(sys.exc_info()[1], (ConnectionError, socket.timeout)):
            return
        super().handle_error(request, client_address)


def size_argument(text):
    size = parse_wxh(text)
    if size is None:
        raise argparse.ArgumentTypeError("expected WxH with each side %d..%d, e.g. 352x288"
                                         % (MIN_SIDE, MAX_SIDE))
    return size


def rate_argument(text):
    try:
        rate = Fraction(text).limit_denominator(1000)
    except (ValueError, ZeroDivisionError):
        raise argparse.ArgumentTypeError("expected a number of frames per second")
    if not 0 < rate <= MAX_RATE:
        raise argparse.ArgumentTypeError("expected a rate above 0 and up to %g" % MAX_RATE)
    return rate


def positive_int(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("expected a whole number")
    if value < 1:
        raise argparse.ArgumentTypeError("expected at least 1")
    return value


def seconds_argument(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("expected a number of seconds")
    if not 0 < value <= 600:
        raise argparse.ArgumentTypeError("expected seconds above 0 and up to 600")
    return value


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Loopback test camera serving an MPEG-4 elementary video stream over HTTP.")
    parser.add_argument("--port", type=int, default=0, help="TCP port; 0 picks a free one (default)")
    parser.add_argument("--bind", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port-file", help="write the port number here once listening")
    parser.add_argument("--log", help="append each request line to this file")
    parser.add_argument("--frames", help="append the catalogue of served frames to this file")
    parser.add_argument("--size", type=size_argument, default=(352, 288), help="WxH (default 352x288)")
    parser.add_argument("--rate", type=rate_argument, default=Fraction(25), help="frames per second (default 25)")
    parser.add_argument("--gop", type=positive_int, default=25,
                        help="frames per group, the first a key frame (default 25)")
    parser.add_argument("--seconds", type=seconds_argument, default=2.0,
                        help="length of the loop of frames (default 2)")
    parser.add_argument("--user", help="require HTTP basic authentication with this user")
    parser.add_argument("--password", help="... and this password")
    parser.add_argument("--mode", choices=MODES, default="ok", help="the mode at start (default ok)")
    parser.add_argument("--self-test", action="store_true", help="run the built-in checks and exit")
    args = parser.parse_args(argv)
    if args.self_test:
        return self_test()
    if (args.user is None) != (args.password is None):
        parser.error("--user and --password go together")
    credentials = None if args.user is None else "%s:%s" % (args.user, args.password)

    count = loop_length(args.seconds, float(args.rate))
    try:
        loop = make_loop(args.size, args.rate, args.gop, count)
    except LoopError as e:
        sys.stderr.write("test_stream_camera: %s\n" % e)
        return 1

    request_log = RequestLog(args.log)
    catalogue = TextAppender(args.frames)
    server = StreamCameraServer((args.bind, args.port), request_log, credentials)
    server.camera = Camera(loop, args.rate, args.gop, count, catalogue, args.mode)

    def stop(signum, frame):
        if not stopping.is_set():
            stopping.set()
            kill_children()
            threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    port = server.server_address[1]
    if args.port_file:
        write_port_file(args.port_file, port)
    sys.stdout.write("port %d\n" % port)
    sys.stdout.flush()
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        stopping.set()
        kill_children()
        server.server_close()
        request_log.close()
        catalogue.close()
    return 0


# --- Self-test --------------------------------------------------------------------

class SelfTestFailure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise SelfTestFailure(message)


def basic(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


def request_bytes(target, authorization=None):
    lines = ["GET %s HTTP/1.1" % target, "Host: 127.0.0.1", "User-Agent: self-test"]
    if authorization:
        lines.append("Authorization: " + authorization)
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def split_reply(data):
    """(status, {lower-case header: value}, body) of a raw reply; status None
    when no complete header block came."""
    head, sep, body = bytes(data).partition(b"\r\n\r\n")
    if not sep:
        return None, {}, b""
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body


def fetch(port, target, authorization=None, timeout=5):
    """The whole raw reply to one request (b"" when closed without one)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(request_bytes(target, authorization))
        data = bytearray()
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return bytes(data)
            data += chunk


class Capture:
    """A /mpeg4 request whose reply is read in the background."""

    def __init__(self, port, target=STREAM_PATH, authorization=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.sendall(request_bytes(target, authorization))
        self.sock.settimeout(0.1)
        self.data = bytearray()
        self.lock = threading.Lock()
        self.ended = threading.Event()   # the server closed the connection
        self.quit = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.quit:
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            with self.lock:
                self.data += chunk
        self.ended.set()

    def length(self):
        with self.lock:
            return len(self.data)

    def reply(self):
        with self.lock:
            return split_reply(self.data)

    def stop(self):
        self.quit = True
        self.thread.join(2)
        self.sock.close()
        return self.reply()


class Catalogue:
    """The --frames file as the tests read it: blocks of lines of one size,
    in the order written."""

    def __init__(self, path):
        self.entries = {}   # sha256 -> (block, index, size, key, WxH)
        self.blocks = []    # [[sha256, ...], ...]
        self.block_sizes = []
        with open(path) as f:
            lines = f.read().splitlines()
        for line in lines:
            m = re.fullmatch(r"([0-9a-f]{64}) (\d+) ([01]) (\d+x\d+)", line)
            expect(m, "catalogue line not in the form '<sha256> <bytes> <key> <WxH>': %r" % line)
            digest, length, key, size = m.group(1), int(m.group(2)), m.group(3) == "1", m.group(4)
            if not self.blocks or self.block_sizes[-1] != size or digest in self.blocks[-1]:
                self.blocks.append([])
                self.block_sizes.append(size)
            block = len(self.blocks) - 1
            self.entries[digest] = (block, len(self.blocks[block]), length, key, size)
            self.blocks[block].append(digest)
        expect(self.entries, "the catalogue %s is empty" % path)
        self.lengths = sorted({e[2] for e in self.entries.values()})

    def match(self, data, pos):
        for length in self.lengths:
            if pos + length > len(data):
                break
            entry = self.entries.get(hashlib.sha256(data[pos:pos + length]).hexdigest())
            if entry is not None and entry[2] == length:
                return entry, length
        return None, 0


def parse_stream(body, catalogue, garbage_allowed=False):
    """Splits a captured stream body into catalogue frames (entries), garbage
    burst lengths and an unfinished tail; fails on any byte that is neither.
    Returns (frames, garbage lengths, tail bytes)."""
    frames, bursts = [], []
    pos = 0
    while pos < len(body):
        entry, length = catalogue.match(body, pos)
        if entry is not None:
            frames.append(entry)
            pos += length
            continue
        nxt = body.find(START_CODE, pos)
        if garbage_allowed and frames and nxt != pos:
            if nxt < 0:
                return frames, bursts, body[pos:]   # garbage at the very end, cut off
            burst = body[pos:nxt]
            expect(GARBAGE_MIN <= len(burst) <= GARBAGE_MAX,
                   "garbage burst of %d bytes, not %d..%d" % (len(burst), GARBAGE_MIN, GARBAGE_MAX))
            expect(catalogue.match(body, nxt)[0] is not None or body.find(START_CODE, nxt + 3) < 0,
                   "garbage at %d is not followed by a catalogue frame" % pos)
            bursts.append(len(burst))
            pos = nxt
            continue
        # Not a whole catalogue frame: only the unfinished last frame may remain.
        expect(body.startswith(START_CODE, pos), "bytes at %d are neither frame nor tail" % pos)
        rest = body[pos:]
        expect(len(rest) < max(catalogue.lengths),
               "%d bytes at %d match no catalogue frame" % (len(rest), pos))
        expect(rest.find(VOP_START, rest.find(VOP_START) + 1) < 0,
               "bytes at %d hold two VOPs but match no catalogue frame" % pos)
        return frames, bursts, rest
    return frames, bursts, b""


def check_sequence(frames, catalogue, what):
    """The first frame is a key frame; each next frame follows its
    predecessor in its loop, or begins (key frame) another loop."""
    expect(frames, "%s: no whole frame" % what)
    expect(frames[0][3], "%s: the first frame is not a key frame" % what)
    for a, b in zip(frames, frames[1:]):
        if b[0] == a[0]:
            expect(b[1] == (a[1] + 1) % len(catalogue.blocks[a[0]]),
                   "%s: frame %d of the loop after frame %d" % (what, b[1], a[1]))
        else:
            expect(b[3], "%s: the switch to another loop is not at a key frame" % what)


def next_entry(entry, catalogue):
    block = catalogue.blocks[entry[0]]
    return catalogue.entries[block[(entry[1] + 1) % len(block)]]


def probe_json(path, entries):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", entries, "-of", "json", path],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    expect(out.returncode == 0, "ffprobe failed on %s: %s" % (path, out.stderr.decode(errors="replace")))
    return json.loads(out.stdout)


def wait_until(predicate, timeout, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


class SelfTestServer:
    def __init__(self, work, name, *args):
        self.log = os.path.join(work, name + ".log")
        self.frames = os.path.join(work, name + ".frames")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--port", "0", "--log", self.log,
             "--frames", self.frames] + list(args),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        readable, _, _ = select.select([self.proc.stdout], [], [], 20)
        line = self.proc.stdout.readline().decode() if readable else ""
        m = re.fullmatch(r"port (\d+)\n", line)
        if not m:
            self.proc.kill()
            raise SelfTestFailure("%s: first line %r, not 'port N' (stderr: %s)"
                                  % (name, line, self.proc.stderr.read().decode(errors="replace")))
        self.port = int(m.group(1))

    def control(self, query, expect_code=200):
        reply = fetch(self.port, CONTROL_PATH + "?" + query, timeout=30)
        status, headers, body = split_reply(reply)
        expect(status == expect_code, "control %s answered %s, not %d" % (query, status, expect_code))
        return json.loads(body) if "stats" in query.split("&") else body

    def log_lines(self):
        with open(self.log, "rb") as f:
            return f.read().decode("latin-1").splitlines()

    def catalogue(self):
        return Catalogue(self.frames)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def self_test():
    results = []
    work = tempfile.mkdtemp(prefix="test-stream-camera-self-test-")
    servers = []

    def check(name, function):
        started = time.monotonic()
        try:
            function()
        except SelfTestFailure as e:
            results.append((name, False))
            print("FAIL %s: %s" % (name, e), flush=True)
        except Exception as e:  # a fault the checks did not foresee fails this check only
            results.append((name, False))
            print("FAIL %s: %s: %s" % (name, type(e).__name__, e), flush=True)
        else:
            results.append((name, True))
            print("ok   %s (%.1f s)" % (name, time.monotonic() - started), flush=True)

    started = time.monotonic()
    try:
        main_server = SelfTestServer(work, "main", "--seconds", "1", "--gop", "10")
        servers.append(main_server)
        s = main_server
        streams_opened = [0]

        def capture():
            streams_opened[0] += 1
            return Capture(s.port)

        def catalogue_at_start():
            cat = s.catalogue()
            expect(len(cat.blocks) == 1 and len(cat.blocks[0]) == 25,
                   "expected one loop of 25 frames, got %s" % [len(b) for b in cat.blocks])
            expect(cat.block_sizes == ["352x288"], "catalogue sizes %s" % cat.block_sizes)
            keys = [cat.entries[d][3] for d in cat.blocks[0]]
            expect(keys == [i % 10 == 0 for i in range(25)], "key frames at %s"
                   % [i for i, k in enumerate(keys) if k])

        def stream_ok():
            cap = capture()
            time.sleep(1.5)
            status, headers, body = cap.stop()
            expect(status == 200, "status %s" % status)
            expect(headers.get("content-type") == CONTENT_TYPE, "content type %r" % headers.get("content-type"))
            expect("content-length" not in headers, "a Content-Length header")
            expect(headers.get("connection", "").lower() == "close", "no Connection: close")
            cat = s.catalogue()
            frames, bursts, tail = parse_stream(body, cat)
            check_sequence(frames, cat, "plain stream")
            expect(29 <= len(frames) <= 46, "%d frames in 1.5 s at 25 per second" % len(frames))
            seen = {cat.blocks[f[0]][f[1]] for f in frames}
            expect(seen == set(cat.blocks[0]), "%d of the %d catalogue frames seen"
                   % (len(seen), len(cat.blocks[0])))
            path = os.path.join(work, "plain.m4v")
            with open(path, "wb") as f:
                f.write(body)
            info = probe_json(path, "stream=codec_name,width,height")
            st = info["streams"][0]
            expect((st["codec_name"], st["width"], st["height"]) == ("mpeg4", 352, 288),
                   "ffprobe sees %r" % st)

        def commands_and_log():
            for target in ("/command/camera.cgi?Brightness=7",
                           "/command/ptzf.cgi?visca=8101060105140102FF"):
                status, headers, body = split_reply(fetch(s.port, target))
                expect((status, body) == (200, b"OK\r\n"), "%s answered %s %r" % (target, status, body))
                expect("GET %s HTTP/1.1" % target in s.log_lines(),
                       "%s not in the log once answered" % target)
            status, _, _ = split_reply(fetch(s.port, "/elsewhere"))
            expect(status == 404, "/elsewhere answered %s" % status)
            s.control("mode=ok")
            status, _, _ = split_reply(fetch(s.port, CONTROL_PATH + "?bogus=1"))
            expect(status == 400, "a bad control parameter answered %s" % status)
            lines = s.log_lines()
            expect("GET /elsewhere HTTP/1.1" in lines, "/elsewhere not logged")
            expect("GET /mpeg4 HTTP/1.1" in lines, "/mpeg4 not logged")
            expect(not any(CONTROL_PATH in line for line in lines), "a control request was logged")

        def stall():
            cap = capture()
            time.sleep(0.3)
            s.control("mode=stall")
            time.sleep(0.2)
            before = cap.length()
            late = capture()
            time.sleep(0.6)
            expect(cap.length() == before, "%d bytes came while stalled" % (cap.length() - before))
            status, _, body = late.reply()
            expect(status == 200 and body == b"", "a stream opened while stalled got %s and %d bytes"
                   % (status, len(body)))
            s.control("mode=ok")
            expect(wait_until(lambda: cap.length() > before + 1000, 1.0), "no bytes after the stall")
            expect(wait_until(lambda: late.length() > 1000, 1.0), "the late stream got nothing after the stall")
            time.sleep(0.2)
            cat = s.catalogue()
            for c, what in ((cap, "stalled stream"), (late, "stream opened while stalled")):
                check_sequence(parse_stream(c.stop()[2], cat)[0], cat, what)

        def garbage():
            cap = capture()
            time.sleep(0.2)
            before = s.control("stats")["garbage"]
            s.control("mode=garbage")
            time.sleep(0.5)
            s.control("mode=ok")
            time.sleep(0.2)
            cat = s.catalogue()
            frames, bursts, tail = parse_stream(cap.stop()[2], cat, garbage_allowed=True)
            check_sequence(frames, cat, "stream with garbage")
            expect(len(bursts) >= 8, "%d garbage bursts in 0.5 s" % len(bursts))
            after = s.control("stats")["garbage"]
            expect(after - before == len(bursts), "stats count %d bursts, the stream held %d"
                   % (after - before, len(bursts)))

        def cut():
            cap = capture()
            time.sleep(0.3)
            s.control("mode=cut")
            expect(cap.ended.wait(1.0), "the stream was not closed after mode=cut")
            cat = s.catalogue()
            frames, bursts, tail = parse_stream(cap.stop()[2], cat)
            check_sequence(frames, cat, "cut stream")
            expected = next_entry(frames[-1], cat)[2] // 2
            expect(len(tail) == expected, "the cut left %d bytes of the next frame, not %d"
                   % (len(tail), expected))
            expect(wait_until(lambda: s.control("stats")["mode"] == "ok", 1.0),
                   "the mode did not return to ok after the cut")
            again = capture()
            time.sleep(0.3)
            again_frames = parse_stream(again.stop()[2], cat)[0]
            check_sequence(again_frames, cat, "stream after the cut")
            expect(len(again_frames) >= 5, "only %d frames after the cut" % len(again_frames))
            # With no stream open, the next stream is the one cut.
            s.control("mode=cut")
            lone = capture()
            expect(lone.ended.wait(1.0), "a stream opened in cut mode was not cut")
            status, _, body = lone.stop()
            first = parse_stream(body, cat)
            expect(status == 200 and not first[0] and len(first[2]) > 0,
                   "a lone cut stream got %s, %d frames, %d tail bytes" % (status, len(first[0]), len(first[2])))
            expect(s.control("stats")["mode"] == "ok", "the mode did not return to ok after a lone cut")

        def close():
            cap = capture()
            time.sleep(0.2)
            s.control("mode=close")
            expect(cap.ended.wait(0.5), "the stream stayed open in close mode")
            expect(fetch(s.port, STREAM_PATH) == b"", "a stream request got a reply in close mode")
            expect(fetch(s.port, "/command/camera.cgi?x=1") == b"", "a command got a reply in close mode")
            expect("GET /command/camera.cgi?x=1 HTTP/1.1" in s.log_lines(),
                   "a request closed without reply was not logged")
            s.control("mode=ok")
            expect(split_reply(fetch(s.port, "/command/camera.cgi?x=2"))[0] == 200,
                   "no answer after close mode ended")
            cap.stop()

        def size_change():
            cap = capture()
            time.sleep(0.3)
            answered = time.monotonic()
            s.control("size=176x144")
            cat = s.catalogue()
            expect(cat.block_sizes[-1] == "176x144" and len(cat.blocks[-1]) == 25,
                   "the catalogue has no loop of 25 frames at 176x144 once the change is answered")
            time.sleep(0.4)
            body = cap.stop()[2]
            frames = parse_stream(body, cat)[0]
            check_sequence(frames, cat, "stream across the size change")
            sizes = [f[4] for f in frames]
            expect("352x288" in sizes and sizes[-1] == "176x144" and
                   sizes.index("176x144") == len(sizes) - sizes[::-1].index("352x288"),
                   "sizes along the stream: %s" % sizes)
            path = os.path.join(work, "change.m4v")
            with open(path, "wb") as f:
                f.write(body)
            decoded = {(fr["width"], fr["height"]) for fr in probe_json(path, "frame=width,height")["frames"]}
            expect(decoded == {(352, 288), (176, 144)}, "ffprobe decodes sizes %s" % sorted(decoded))
            stats = s.control("stats")
            expect(stats["size"] == "176x144", "stats size %r" % stats["size"])
            s.control("size=176x144")
            expect(len(s.catalogue().blocks) == len(cat.blocks), "the same size was made again")
            expect(time.monotonic() - answered < 10, "the size change took too long")

        def stats():
            st = s.control("stats")
            expect(st["connections"] == streams_opened[0], "connections %d, streams opened %d"
                   % (st["connections"], streams_opened[0]))
            expect(wait_until(lambda: s.control("stats")["open"] == 0, 1.0),
                   "%d streams still open" % s.control("stats")["open"])
            expect(st["frames"] >= 80, "only %d frames sent" % st["frames"])
            expect(st["mode"] == "ok", "mode %r" % st["mode"])

        def authentication():
            port_file = os.path.join(work, "auth.port")
            a = SelfTestServer(work, "auth", "--size", "176x144", "--rate", "1", "--seconds", "3",
                               "--user", "viewer", "--password", "se:cret", "--port-file", port_file)
            servers.append(a)
            with open(port_file) as f:
                expect(f.read() == "%d\n" % a.port, "the port file does not hold the port")
            status, headers, _ = split_reply(fetch(a.port, "/command/camera.cgi?Brightness=1"))
            expect(status == 401 and headers.get("www-authenticate", "").lower().startswith("basic"),
                   "no credentials: %s %r" % (status, headers.get("www-authenticate")))
            status = split_reply(fetch(a.port, STREAM_PATH, basic("viewer", "wrong")))[0]
            expect(status == 401, "wrong password: %s" % status)
            status, _, body = split_reply(fetch(a.port, "/command/camera.cgi?Brightness=2",
                                                basic("viewer", "se:cret")))
            expect((status, body) == (200, b"OK\r\n"), "right credentials: %s %r" % (status, body))
            cap = Capture(a.port, authorization=basic("viewer", "se:cret"))
            time.sleep(0.3)
            status, _, body = cap.stop()
            cat = a.catalogue()
            check_sequence(parse_stream(body, cat)[0], cat, "authenticated stream")
            expect(a.control("stats")["connections"] == 1, "control needs no credentials")
            lines = a.log_lines()
            expect(lines[:2] == ["GET /command/camera.cgi?Brightness=1 HTTP/1.1", "GET /mpeg4 HTTP/1.1"],
                   "refused requests not logged: %s" % lines[:2])
            # At one frame a second a stream waits long between frames: close
            # mode must end it at once all the same.
            cap = Capture(a.port, authorization=basic("viewer", "se:cret"))
            expect(wait_until(lambda: len(cap.reply()[2]) > 0, 1.0), "no first frame at once")
            a.control("mode=close")
            expect(cap.ended.wait(0.15), "close mode left a waiting stream open")
            cap.stop()

        def startup_checks():
            size, gop, count = (176, 144), 5, 10
            data, info = encode(size, Fraction(25), gop, count)
            loop = split_frames(data, info, size, gop, count)
            expect(b"".join(loop.frames) == data, "the frames do not make up the file")
            expect(loop.keys == [i % gop == 0 for i in range(count)], "keys %s" % loop.keys)
            packets = info["packets"]
            vop1 = data.find(VOP_START, int(packets[1]["pos"]))
            key5 = int(packets[5]["pos"])

            def with_packets(change):
                copy = json.loads(json.dumps(info))
                change(copy["packets"])
                return copy

            def patched(at, new):
                return data[:at] + new + data[at + len(new):]

            def flag_key(ps):
                ps[1]["flags"] = "K_"

            def merge(ps):
                ps[1]["size"] = str(int(ps[1]["size"]) + int(ps[2]["size"]))
                del ps[2]

            bad = (("a missing packet", data, with_packets(lambda ps: ps.pop(3)), count - 1, "does not follow"),
                   ("too few packets", data, info, count + 1, "expected"),
                   ("two frames in one packet", data, with_packets(merge), count - 1, "several"),
                   ("bytes after the last packet", data + b"\x7f", info, count, "cover"),
                   ("a key flag on a P frame", data, with_packets(flag_key), count, "says key"),
                   ("an I-VOP without key flag", patched(vop1 + 4, bytes([data[vop1 + 4] & 0x3f])),
                    info, count, "not key"),
                   ("a key frame without headers", patched(key5, b"\x00\x00\x01\xb2"), info, count,
                    "configuration headers"))
            for what, d, i, n, message in bad:
                try:
                    split_frames(d, i, size, gop, n)
                except LoopError as e:
                    expect(message in str(e), "%s: unexpected complaint %r" % (what, str(e)))
                else:
                    raise SelfTestFailure("%s passed the start-up checks" % what)
            try:
                split_frames(data, info, size, gop + 1, count)
            except LoopError as e:
                expect("every 6 frames" in str(e), "key frames off the grid: %r" % str(e))
            else:
                raise SelfTestFailure("key frames off the grid passed the start-up checks")
            env = dict(os.environ, PATH="/nonexistent")
            run = subprocess.run([sys.executable, os.path.abspath(__file__), "--port", "0"], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
            expect(run.returncode == 1 and run.stdout == b"" and b"ffmpeg" in run.stderr,
                   "without ffmpeg: exit %d, stdout %r, stderr %r" % (run.returncode, run.stdout, run.stderr))

        def sigterm():
            cap = capture()
            time.sleep(0.2)
            s.proc.terminate()
            try:
                code = s.proc.wait(3)
            except subprocess.TimeoutExpired:
                raise SelfTestFailure("still running 3 s after SIGTERM")
            expect(code == 0, "exit status %d after SIGTERM" % code)
            expect(cap.ended.wait(1.0), "a stream stayed open after the end")
            cap.stop()

        for name, function in (("catalogue at start", catalogue_at_start),
                               ("plain stream", stream_ok),
                               ("commands, 404 and the request log", commands_and_log),
                               ("stall", stall), ("garbage", garbage), ("cut", cut),
                               ("close", close), ("size change", size_change),
                               ("stats", stats), ("authentication", authentication),
                               ("SIGTERM", sigterm), ("start-up checks", startup_checks)):
            check(name, function)
    except SelfTestFailure as e:
        results.append(("start", False))
        print("FAIL start: %s" % e, flush=True)
    finally:
        for server in servers:
            server.stop()
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)
    failed = [name for name, ok in results if not ok]
    print("%d checks, %d failed, %.1f s" % (len(results), len(failed), time.monotonic() - started))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
