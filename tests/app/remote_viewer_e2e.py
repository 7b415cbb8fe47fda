#!/usr/bin/env python3
"""The windowed recorder B shows headless recorder A's cameras and plays A's
recordings through a client board, on a virtual display.

  remote_viewer_e2e.py WORK_DIRECTORY

A records a simulated camera, pauses (capture stopped) and records again, so
that its recordings hold a gap; it serves them (server board). B, windowed,
has a client board for A and an HTTP snapshot server. Driven from outside
(B's console, the mouse on B's windows) and checked through B's console
"status", B's snapshot server, A's index and A's stored frames:
- B's live window shows A's camera, and its picture is one of A's;
- "openwindow viewer <board>" opens the viewer on A's recordings, its first
  seek snapped forward onto A's first recorded second;
- Play: the position advances, snapping over the gap;
- Fast forward: faster than the clock; Stop: still;
- the picture B shows while stopped is A's stored frame at that position;
- A killed: the viewer closes and says "Connection lost!".
TAVEL_SCREENSHOT_DIR, when set, keeps the screenshots.

Prints "FAILED: ..." for each failed check and exits 1 when any failed.
"""
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

work = sys.argv[1]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recorders  # noqa: E402
from recorders import Recorder, check, failures, free_port, wait_for  # noqa: E402

REPLAY_FRAME = os.environ["REPLAY_FRAME"]
shots = os.environ.get("TAVEL_SCREENSHOT_DIR")
always = "A" * 168
server_port, web_port = free_port(), free_port()

a = Recorder(work, "A", f"""set global global firstrun int 0
AddRule Always
AddRuleNode Always 4 0 0 0 {always}
addcard brisa Brisa1
addcamera Brisa1 0 Gate
set camera Gate framerate int 10
set camera Gate recordbyruleC string Always
addcard server Srv
set board Srv port int {server_port}
""")
b = Recorder(work, "B", f"""set global global firstrun int 0
set global global startmode int 0
set global global stmode int 4
set global global mainmode int 1
set global global bgwindow int 0
set global global drawmode int 1
addcard client RemA
set board RemA name string Recorder A
set board RemA host string 127.0.0.1
set board RemA port int {server_port}
set board RemA keepalive int 1
set board RemA timeout int 2
set board RemA autoconnect int 1
addcard httpserver Web
set board Web port int {web_port}
""", headless=False)
os.symlink(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources"),
           os.path.join(b.dir, "resources"))


def screenshot(name):
    path = os.path.join(work, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=False, capture_output=True)
    if shots and os.path.exists(path):
        shutil.copy(path, shots)
    return path


def xwindows():
    return subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout


def window_id(name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True,
                           text=True).stdout.split()
    return found[0] if found else None


VIEWER = re.compile(r"Viewer: (.*) at (\d+)\.(\d{3}) \((.*)\), speed (-?\d+)")


def status_text():
    """B's reply to "status" (the lines since the last one asked)."""
    path = os.path.join(b.dir, "stdout")
    before = os.path.getsize(path)
    b.type("status")
    time.sleep(0.3)
    with open(path, errors="replace") as f:
        f.seek(before)
        return f.read()


def viewer_status():
    """(seconds with milliseconds, speed) from B's console "status", or None without a viewer."""
    found = VIEWER.findall(status_text())
    if not found:
        return None
    last = found[-1]
    return int(last[1]) + int(last[2]) / 1000.0, int(last[4])


def seconds_of_a():
    """The distinct seconds A has recorded Gate in, in order, and Gate's (device, input)."""
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(a.dir, "drives/D/capture/index.db"), uri=True,
                         timeout=10)
    rows = db.execute("select distinct time, from_device, from_input from Datum order by time").fetchall()
    db.close()
    return [r[0] for r in rows], (rows[0][1], rows[0][2]) if rows else None


def snapshot(number):
    return recorders.snapshot(web_port, number)


# Screen places on B's viewer (1024 x 768): the controls run along the bottom.
PLAY, FAST_FORWARD, STOP, ZOOM_10_MIN = (245, 672), (289, 672), (157, 672), (636, 672)
TIMELINE_X, TIMELINE_WIDTH, TIMELINE_Y, TIMELINE_SPAN = 4, 1016, 710, 600


def click(place):
    subprocess.run(["xdotool", "mousemove", str(place[0]), str(place[1]), "click", "1"], check=False, timeout=10)


def click_time(position, target):
    """A click on the timeline (10 min shown, centred on the position) at the time TARGET."""
    x = TIMELINE_X + round((target - (position - TIMELINE_SPAN / 2)) * TIMELINE_WIDTH / TIMELINE_SPAN)
    click((x, TIMELINE_Y))


def luma_of_jpeg(data):
    """The Y plane of a 352 x 288 JPEG (its own samples, no colour conversion)."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-f", "jpeg_pipe", "-i", "-", "-f", "rawvideo", "-pix_fmt",
                          "yuvj420p", "-"], input=data, capture_output=True, check=True).stdout
    return raw[:352 * 288]


def stored_luma(seconds, milliseconds):
    out = subprocess.run([REPLAY_FRAME, a.dir, "0", "0", str(seconds), str(milliseconds),
                          os.path.join(work, "stored.y")], capture_output=True, text=True)
    if out.returncode != 0 or out.stdout.split() != ["352", "288"]:
        return None
    with open(os.path.join(work, "stored.y"), "rb") as f:
        return f.read()


def worst_block(one, other, width=352, height=288, n=16):
    """The largest mean absolute difference of a 16 x 16 block of two luma planes."""
    worst = 0.0
    for by in range(0, height - n + 1, n):
        for bx in range(0, width - n + 1, n):
            total = 0
            for y in range(by, by + n):
                row = y * width + bx
                total += sum(abs(p - q) for p, q in zip(one[row:row + n], other[row:row + n]))
            worst = max(worst, total / (n * n))
    return worst


def frames_of_a(from_seconds, to_seconds):
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(a.dir, "drives/D/capture/index.db"), uri=True,
                         timeout=10)
    rows = db.execute("select time, milliseconds from Datum where time between ? and ? order by time, milliseconds",
                      (from_seconds, to_seconds)).fetchall()
    db.close()
    return rows


GAP = 12
try:
    a.start()
    check("A listens", wait_for(30, lambda: "[SERVER] Listening on port %d." % server_port in a.log()))
    check("A records", wait_for(30, lambda: len(seconds_of_a()[0]) >= 6))
    a.type("stop")
    stopped = time.time()
    # The gap: B starts meanwhile.
    b.start()
    check("B logs in to A", wait_for(40, lambda: "[CLIENT] Login successful!" in b.log()))
    check("B has A's camera", wait_for(30, lambda: "camera RemA_0" in status_text()))
    # The camera came after the live window opened with every camera's
    # window: it gets one too.
    check("B's live window is open", window_id("^Live image") is not None)
    check("B's live window shows A's camera", wait_for(30, lambda: window_id("RemA_0") is not None))
    check("B shows A's live picture", wait_for(20, lambda: snapshot(1) is not None))
    time.sleep(2)
    screenshot("live")
    time.sleep(max(0.0, stopped + GAP - time.time()))
    first_part = seconds_of_a()[0]
    a.type("start")
    check("A records again", wait_for(30, lambda: seconds_of_a()[0][-1] > first_part[-1] + GAP - 3))
    time.sleep(6)
    recorded = seconds_of_a()[0]
    second_part = [t for t in recorded if t > first_part[-1]]
    check("A's recordings hold a gap", bool(second_part) and second_part[0] - first_part[-1] >= GAP - 3,
          "%s | %s" % (first_part, second_part[:3]))

    b.type("openwindow viewer RemA")
    check("the viewer opens on A's recordings", wait_for(30, lambda: viewer_status() is not None))
    check("its first seek lands on A's first recorded second",
          wait_for(15, lambda: int(viewer_status()[0]) == first_part[0]), str(viewer_status()))
    click(ZOOM_10_MIN)
    time.sleep(1)

    # A seek into the gap snaps forward onto the first second after it.
    position = viewer_status()[0]
    click_time(position, (first_part[-1] + second_part[0]) / 2)
    check("a seek into the gap snaps over it",
          wait_for(10, lambda: int(viewer_status()[0]) == second_part[0]), str(viewer_status()))
    # A seek back into the first part lands there.
    position = viewer_status()[0]
    target = first_part[len(first_part) // 2]
    click_time(position, target + 0.5)
    check("a seek back lands in the first part",
          wait_for(10, lambda: abs(viewer_status()[0] - (target + 0.5)) <= 2), str(viewer_status()))

    # Play: the position runs on and jumps the gap.
    click(PLAY)
    seen = []
    end = time.time() + 25
    while time.time() < end:
        state = viewer_status()
        if state:
            seen.append(state)
            if state[0] >= second_part[0] + 1:
                break
    check("Play plays at speed 1", any(speed == 1 for _, speed in seen), str(seen[:5]))
    check("playing reaches the recordings after the gap", bool(seen) and seen[-1][0] >= second_part[0] + 1,
          str(seen[-3:]))
    inside = [p for p, _ in seen if first_part[-1] + 1.5 < p < second_part[0] - 0.5]
    check("playing spends no time in the gap", not inside, str(inside))

    # Back to the first part, then fast forward twice: four times the clock
    # (measured well before the end of A's recordings).
    position = viewer_status()[0]
    click_time(position, first_part[0] + 1.5)
    check("a seek back while playing", wait_for(10, lambda: viewer_status()[0] < first_part[-1]), str(viewer_status()))
    click(FAST_FORWARD)
    click(FAST_FORWARD)
    check("fast forward doubles twice", wait_for(10, lambda: viewer_status()[1] == 4), str(viewer_status()))
    before, at = viewer_status()[0], time.time()
    time.sleep(1.5)
    after, later = viewer_status()[0], time.time()
    check("the position runs faster than the clock", after - before >= 2 * (later - at),
          "%.1f s in %.1f s" % (after - before, later - at))

    # Stop: still, and the picture is A's stored frame at the position.
    click(STOP)
    check("Stop stops", wait_for(10, lambda: viewer_status()[1] == 0), str(viewer_status()))
    time.sleep(1.5)
    position = viewer_status()[0]
    time.sleep(1)
    check("the position stays", viewer_status()[0] == position, "%s %s" % (position, viewer_status()))
    shown = snapshot(1)
    screenshot("viewer")
    check("B serves the picture it plays", shown is not None)
    if shown:
        luma = luma_of_jpeg(shown)
        seconds = int(position)
        milliseconds = round((position - seconds) * 1000)
        after_position = [f for f in frames_of_a(seconds - 1, seconds + 2) if f > (seconds, milliseconds)]
        check("A holds frames after the position", bool(after_position))
        if after_position:
            expected = stored_luma(*after_position[0])
            check("replay-frame gives A's stored frame", expected is not None)
            if expected is not None:
                same = worst_block(luma, expected)
                check("B shows A's stored frame at the position", same < 40, "worst block %.1f" % same)
                # The comparison tells frames apart: one of 2 s later differs clearly.
                other = [f for f in frames_of_a(seconds + 2, seconds + 4)]
                if other:
                    different = worst_block(luma, stored_luma(*other[0]))
                    check("a frame of another time differs", different > 2 * max(same, 20),
                          "%.1f against %.1f" % (different, same))

    # A goes away: the viewer closes and says why.
    a.process.send_signal(signal.SIGKILL)
    a.process.wait(10)
    check("the viewer closes when A is gone", wait_for(30, lambda: viewer_status() is None))
    check("B says Connection lost!", wait_for(15, lambda: window_id("^Tavel DVR$") is not None), xwindows()[:1500])
    time.sleep(1)
    screenshot("lost")
    # Over the main window that follows the viewer (the tree lists the top first).
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    box, main = tree.find('"Tavel DVR": '), tree.find('"Tavel DVR - ')
    check("the message shows over the main window", box >= 0 and (main < 0 or box < main), tree)
    message = window_id("^Tavel DVR$")
    if message:
        subprocess.run(["xdotool", "windowfocus", "--sync", message, "key", "Return"], check=False, timeout=10)
    check("the message goes with Return", wait_for(10, lambda: window_id("^Tavel DVR$") is None))
    check("B keeps running", b.process.poll() is None)
finally:
    rc_b = b.quit()
    a.quit()
check("B quits cleanly", rc_b == 0, "rc=%s" % rc_b)
check("B logged no error", ": Error: " not in b.log().replace("startlogo", ""),
      [l for l in b.log().splitlines() if ": Error: " in l][:5])
print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
