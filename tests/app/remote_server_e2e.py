#!/usr/bin/env python3
"""The peer side of remote_server_e2e.sh: plain sockets against the recorder.

  remote_server_e2e.py BASE_DIRECTORY PORT SOURCE_TREE

Prints "FAILED: ..." for each failed check and exits 1 when any failed.
"""
import os
import re
import socket
import sqlite3
import subprocess
import sys
import threading
import time

base, port, top = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sys.path.insert(0, os.path.join(top, "tools"))
from remote_peer import Closed, Peer, parse_camera_list, parse_frame  # noqa: E402

HOST = "127.0.0.1"
failures = []
passes = 0


def check(label, ok, detail=""):
    global passes
    if ok:
        passes += 1
    else:
        failures.append(label)
        print("FAILED: %s %s" % (label, detail), flush=True)


def console(line):
    """A line typed at the recorder's console (its input fifo)."""
    with open(os.path.join(base, "in"), "w") as fifo:
        fifo.write(line + "\n")


def log_text():
    with open(os.path.join(base, "tavel.log"), errors="replace") as f:
        return f.read()


def wait_until(seconds, predicate, step=0.05):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def index_rows(sql, args=()):
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(base, "drives/D/capture/index.db"), uri=True, timeout=10)
    try:
        return db.execute(sql, args).fetchall()
    finally:
        db.close()


def logged_in(user="admin", password="Adm1n-pw"):
    peer = Peer(HOST, port)
    answer = peer.login(user, password)
    if answer != b"login successful":
        raise RuntimeError("login of %s: %r" % (user, answer))
    return peer


def responses_for(peer, rid, seconds):
    """The payloads of responses with that id that arrive within the time."""
    got = []
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return got
        try:
            r, payload = peer.response(left)
        except TimeoutError:
            return got
        if r == rid:
            got.append(payload)


def ffprobe_frames(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", path],
                         capture_output=True, text=True)
    return out.stdout.strip(), out.stderr.strip()


started = time.monotonic()

# ---- a peer that never logs in: closed after 30 s (checked at the end) --------
lurker = Peer(HOST, port)
lurker_opened = time.monotonic()

# ---- before a login --------------------------------------------------------------
p = Peer(HOST, port)
check("versioninfo answers the protocol version and product", p.ask("versioninfo") == b"2 Tavel DVR Remote\r\n")
p.send_raw(b"\r\nrequest 5 -1 8\r\nping 123")
head = p.read_line()
digits = p.read_exact(10)
check("a ping request is answered with id 5, length 10 and the time",
      head == b"response 5 10" and digits.isdigit() and abs(int(digits) - time.time()) < 5, "%r %r" % (head, digits))
p.line("ping")
pong = p.read_line()
check("a ping line is answered 100 pong and the time",
      re.fullmatch(rb"100 pong (\d+)", pong) is not None and abs(int(pong.split()[2]) - time.time()) < 5, repr(pong))
check("listcameras before a login is denied", p.ask("listcameras") == b"access denied")
check("getvideo before a login is denied", p.ask("getvideo 0") == b"access denied")
check("gettime before a login is denied", p.ask("gettime") == b"access denied")
rid = p.request("getvideo 0", interval=40)
denied = responses_for(p, rid, 0.6)
check("a periodic request that is denied is answered once and removed", denied == [b"access denied"], repr(denied))
p.line("console quit")
p.line("selectcameras 1 0")  # before a login: ignored, not a reason to close
check("lines other than ping, quit and logout are ignored before a login", p.ask("ping").isdigit())
p.line("quit")
check("quit is answered 100 Bye", p.read_line() == b"100 Bye")
check("and closes the connection", p.closed_within(5))
p.close()

p = Peer(HOST, port)
p.line("logout")
check("logout is answered 100 OK", p.read_line() == b"100 OK")
check("and closes the connection", p.closed_within(5))
p.close()

# ---- logins ----------------------------------------------------------------------
p = Peer(HOST, port)
t = time.monotonic()
answer = p.login("admin", "wrong-pw", 12, 60)
first_wait = time.monotonic() - t
check("a wrong password fails", answer == b"login failed", repr(answer))
check("after 2 s", first_wait >= 1.9, "%.2f s" % first_wait)
t = time.monotonic()
answer = p.login("admin", "wrong-pw")
second_wait = time.monotonic() - t
check("the second failure waits 4 s", answer == b"login failed" and second_wait >= 3.9, "%.2f s" % second_wait)
check("a failed login denies what needs one", p.ask("listcameras") == b"access denied")
check("the right password then logs in", p.login("admin", "Adm1n-pw") == b"login successful")
p.close()
q = Peer(HOST, port)
check("a user without remote access cannot log in", q.login("local", "Local-pw") == b"login failed")
check("nor can an unknown user", q.login("nobody", "Adm1n-pw") == b"login failed")
q.close()

# ---- the camera list -------------------------------------------------------------
admin = logged_in()
payload = admin.ask("listcameras")
cameras = parse_camera_list(payload)
names = [c[4] for c in cameras]
check("the administrator sees every camera in order", names == ["Gate", "Yard", "Door"], repr(names))
check("with the indexes sent", [c[0] for c in cameras] == [0, 1, 2])
gate = cameras[0]
check("and the picture size of a running camera", gate[1:3] == (352, 288), repr(gate[:4]))
check("each settings text is set lines for tmpID ending with a blank line",
      all(c[5].endswith("\n\r\n") and c[5].startswith("set camera tmpID ") for c in cameras))
check("the list hides the network camera's user, password, address and port",
      not re.search(rb"secret|tmpID (host|port|username|password) ", payload), payload[-400:])
check("cameras of other recorders are not passed on", b"tmpID client int 1" not in payload)
head_line = payload.split(b"\r\n")[1]
check("a camera line is index, width, height, format, name and the text's length",
      re.fullmatch(rb"0 352 288 \d+ Gate \d+", head_line) is not None, repr(head_line))

watcher = logged_in("watcher", "Watch-pw")
wcams = parse_camera_list(watcher.ask("listcameras"))
check("a user without group 2 does not see its camera", [c[4] for c in wcams] == ["Gate", "Door"],
      repr([c[4] for c in wcams]))
viewer = logged_in("viewer", "View-pw")
viewer.ask("listcameras")
check("getvideo of a user without live view is denied", viewer.ask("getvideo 0") == b"access denied")

# ---- live frames ------------------------------------------------------------------
rid = admin.request("getvideo 0", interval=40)
t = time.monotonic()
payloads = responses_for(admin, rid, 4.0)
span = time.monotonic() - t
frames = [f for f in payloads if f]
admin.line("delrequest %d x" % rid)
rate = len(frames) / span
check("live frames come at about 25 a second", rate >= 15, "%.1f a second" % rate)
parsed = [parse_frame(f) for f in frames]
check("as MPG4 352 x 288 with the 198-byte motion map",
      all(f[0] == "MPG4" and f[1:3] == (352, 288) and len(f[4]) == 198 for f in parsed))
path = os.path.join(base, "live.m4v")
with open(path, "wb") as out:
    for f in parsed:
        out.write(f[3])
probe, errors = ffprobe_frames(path)
check("ffprobe decodes every frame as MPEG-4", probe == "mpeg4,352,288,%d" % len(parsed), "%r %r" % (probe, errors))
# The answers sent before the delrequest was read come first; a ping's
# answer comes after them.
admin.ask("ping")
check("delrequest stops the answers", responses_for(admin, rid, 0.5) == [])
check("an unknown camera index gets an empty frame", admin.ask("getvideo 7") == b"")
check("an unknown request gets an empty payload", admin.ask("whatever 1 2") == b"")
check("gettime without a served view answers 0", admin.ask("gettime") == b"0")
check("minutelist without a served view answers an empty payload", admin.ask("minutelist") == b"")
check("getdaylist without a served view answers an empty payload", admin.ask("getdaylist 1 2020") == b"")

# ---- the gap: the cameras stop for 8 s while the doors are tried -------------------
first_row = index_rows("SELECT min(time) FROM Datum")[0][0]
console("stop")
stopped = time.time()


def closes(label, data, before=None):
    peer = logged_in()
    if before:
        before(peer)
    peer.send_raw(data)
    check(label, peer.closed_within(5))
    peer.close()


closes("a request body above 1023 bytes closes the connection", b"\r\nrequest 7 -1 2000\r\n")
closes("a request id that is no number closes the connection", b"\r\nrequest x -1 4\r\nping")
closes("a negative body length closes the connection", b"\r\nrequest 7 -1 -5\r\n")
closes("an overflowing number closes the connection", b"\r\nrequest 99999999999 -1 4\r\nping")
closes("a delrequest without a number closes the connection", b"delrequest abc\r\n",
       before=lambda peer: peer.request("ping", interval=100000))
closes("selectcameras without a served view closes the connection", b"selectcameras 1 0\r\n")

p = logged_in()
p.send_raw(b"ping" + b" " * 2000 + b"x\r\n")
p.line("ping")
line = p.read_line()
check("an over-long line is discarded, the next line is answered", line.startswith(b"100 pong"), repr(line))
check("and only once", p.ask("ping").isdigit() and b"pong" not in p.buffer)
for i in range(300):
    p.request("ping", interval=1000000, rid=1000 + i)
check("the request table has a limit", wait_until(5, lambda: "further ones are ignored" in log_text()))
p.close()

# Console commands need the user's right.
viewer.line("console set camera Gate compress int 77")
watcher.line("console set camera Yard compress int 11")
watcher.line("console quit")
watcher.line("console dome Gate left")
admin.line("console set camera Gate compress int 78")
admin.line("console set camera Yard compress int 79")
admin.line("console run %s/nothing.tvl" % base)
admin.line("console savesettings %s/leak.tvl" % base)
admin.line("console openwindow setup")
admin.line("console logout")


def compress_of(peer, name):
    for c in parse_camera_list(peer.ask("listcameras")):
        if c[4] == name:
            m = re.search(r"compress int (\d+)", c[5])
            return int(m.group(1)) if m else None


check("an administrator's set camera line is run", wait_until(5, lambda: compress_of(admin, "Yard") == 79))
check("as every accepted line in order", compress_of(admin, "Gate") == 78)
log = log_text()
check("a user without camera adjustment is refused", 'Refused the command "set camera Gate compress int 77" of viewer' in log)
check("a user without the camera's group is refused", 'Refused the command "set camera Yard compress int 11" of watcher' in log)
check("a user without the quit right cannot quit the recorder", 'Refused the command "quit" of watcher' in log)
check("a user without PTZ cannot steer", 'Refused the command "dome Gate left" of watcher' in log)
for refused in ("run ", "savesettings ", "openwindow setup", "logout"):
    check("%s is refused even for the administrator" % refused.strip(),
          'Refused the command "%s' % refused in log)
check("savesettings wrote nothing", not os.path.exists(os.path.join(base, "leak.tvl")))

wait_until(10, lambda: time.time() >= stopped + 8)
console("start")
restarted = time.time()

# ---- the login deadline ---------------------------------------------------------------
check("a peer that does not log in is closed after 30 s", lurker.closed_within(40))
lurker_time = time.monotonic() - lurker_opened
check("not before", lurker_time >= 29, "%.1f s" % lurker_time)
lurker.close()

# ---- a served view over the gap --------------------------------------------------------
check("the cameras record again", wait_until(30, lambda: index_rows(
    "SELECT count(*) FROM Datum WHERE time >= ?", (int(restarted) + 2,))[0][0] > 0))
# Seeks land no later than 20 s before now: the gap must be that old.
wait_until(40, lambda: time.time() >= restarted + 24)
before_gap = index_rows("SELECT max(time) FROM Datum WHERE time < ?", (int(stopped) + 2,))[0][0]
after_gap = index_rows("SELECT min(time) FROM Datum WHERE time > ?", (before_gap,))[0][0]
middle = (before_gap + after_gap) // 2
check("the index holds a gap of at least 5 s", after_gap - before_gap >= 5, "%d..%d" % (before_gap, after_gap))

v = logged_in()
v.ask("listcameras")
v.line("setspeed 0")
rec = v.request("getrecording 0", interval=40)
tid = v.request("gettime", interval=50)
mid = v.request("minutelist", interval=1000)
state = {"time": None, "ranges": [], "frames": []}
lock = threading.Lock()
stop_reader = threading.Event()


def read_responses():
    while not stop_reader.is_set():
        try:
            r, payload = v.response(0.2)
        except TimeoutError:
            continue
        except (Closed, OSError, ValueError):
            return
        with lock:
            if r == tid:
                state["time"] = payload
            elif r == mid:
                state["ranges"].append(payload)
            elif r == rec and payload:
                state["frames"].append(payload)
            elif r not in (tid, mid, rec):
                state.setdefault("other", {})[r] = payload


reader = threading.Thread(target=read_responses, daemon=True)
reader.start()


def position():
    with lock:
        return state["time"]


def seek_until(seconds, expected, limit=20):
    """Seeks until gettime reports the expected position (the first seeks may
    come before the served view has its minute list)."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        v.line("seekto %d 0" % seconds)
        if wait_until(1, lambda: position() == expected):
            return True
    return False


check("a seek into the gap from before it snaps forward to the first recording after it",
      seek_until(middle, b"%d 0" % after_gap), repr(position()))
check("a seek back into the gap snaps backward to the last recording before it",
      seek_until(middle, b"%d 999" % before_gap), repr(position()))
v.line("seekto %d 1000" % (after_gap + 1))
v.line("setspeed 65")
time.sleep(0.5)
check("milliseconds beyond 999 and speeds beyond 64 are ignored", position() == b"%d 999" % before_gap,
      repr(position()))
v.line("seekto %d 0" % (after_gap + 1))
v.line("setspeed 1")
check("a seek after the gap and speed 1 plays on", wait_until(5, lambda: position() is not None and
                                                              int(position().split()[0]) >= after_gap + 2))
check("recorded frames come while playing", wait_until(5, lambda: len(state["frames"]) >= 10))
with lock:
    rec_frames = [parse_frame(f) for f in state["frames"]]
path = os.path.join(base, "recorded.m4v")
with open(path, "wb") as out:
    for f in rec_frames:
        out.write(f[3])
probe, errors = ffprobe_frames(path)
check("ffprobe decodes the recorded frames", probe.startswith("mpeg4,352,288,") and
      int(probe.rsplit(",", 1)[1]) == len(rec_frames), "%r %r" % (probe, errors))

# The minute list: each range once, its bits the index's recorded seconds.
check("minute ranges come", wait_until(10, lambda: len(state["ranges"]) >= 2))
recorded = set()
covered = []
with lock:
    ranges = list(state["ranges"])
for payload in ranges:
    frm, to, start, end = (int.from_bytes(payload[i:i + 4], "little", signed=True) for i in (0, 4, 8, 12))
    bits = payload[16:]
    check("a minute range's payload has one bit per second", len(bits) == (to - frm + 1 + 7) // 8 and start <= frm,
          "%d..%d: %d bytes" % (frm, to, len(bits)))
    covered.append((frm, to))
    for i in range(8 * len(bits)):
        if bits[i // 8] & (1 << (i % 8)):
            recorded.add(frm + i)
lo, hi = first_row - 2, after_gap + 6
indexed = {r[0] for r in index_rows("SELECT DISTINCT time FROM Datum WHERE time BETWEEN ? AND ?", (lo, hi))}
seen = {t for t in recorded if lo <= t <= hi}
check("the minute list holds exactly the recorded seconds around the gap", seen == indexed,
      "missing %s, extra %s" % (sorted(indexed - seen)[:5], sorted(seen - indexed)[:5]))
check("and none inside the gap", not any(before_gap < t < after_gap for t in recorded))

def ask_view(body):
    """A request of the served view's connection, while the reader takes its responses."""
    r = v.request(body)
    wait_until(10, lambda: r in state.get("other", {}))
    with lock:
        return state.get("other", {}).get(r)


now = time.localtime()
check("the day list names today", ask_view("getdaylist %d %d" % (now.tm_mon, now.tm_year)) == b"1 %d" % now.tm_mday)
check("a month without recordings is 0", ask_view("getdaylist 1 2001") == b"0")
check("a month out of range is 0", ask_view("getdaylist 13 2026") == b"0")

with lock:
    count = len(state["ranges"])
v.line("clearbuffer x")
check("clearbuffer makes the served view build its minute list again",
      wait_until(10, lambda: len(state["ranges"]) > count))
v.line("selectcameras 1 1")
for r in (rec, tid, mid):
    v.line("delrequest %d x" % r)
time.sleep(0.5)  # the last periodic answers arrive
stop_reader.set()
reader.join()
check("selectcameras with a served view keeps the connection", v.ask("ping", timeout=10).isdigit())
check("with its requests gone the served view goes", v.ask("gettime") == b"0")
v.close()

# ---- the connection limit -----------------------------------------------------------------
for peer in (admin, watcher, viewer):
    peer.close()
console("set board Srv maxconns int 2")
time.sleep(0.3)
held = [logged_in(), logged_in()]
extra = Peer(HOST, port)
check("a connection beyond maxconns is closed at once", extra.closed_within(5))
extra.close()
held[0].line("quit")
held[0].close()
time.sleep(0.3)
again = Peer(HOST, port)
check("a freed place takes a new connection", again.login("admin", "Adm1n-pw") == b"login successful")
again.close()
held[1].close()

print("peer: %d passed, %d failed in %.0f s" % (passes, len(failures), time.monotonic() - started))
sys.exit(1 if failures else 0)
