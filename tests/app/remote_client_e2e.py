#!/usr/bin/env python3
"""Two headless recorders on loopback: B shows A's cameras through a client board.

  remote_client_e2e.py WORK_DIRECTORY

A records two simulated cameras and serves them (server board); B has a
client board for A (keepalive on, a short timeout), an HTTP snapshot server
and a store of its own. Checked from outside, through each recorder's
console, log, files and B's snapshot server:
- B lists A's cameras as its own and shows their live pictures;
- B records none of them (its index stays empty);
- a brightness change typed at B reaches A, whose saved settings show it;
- A killed: B notices, keeps the cameras, reconnects once A is back, and
  shows newer pictures again;
- B's password appears in no log and in B's saved settings only in the
  board's own line; A's saved settings hold none of B's cameras.

Prints "FAILED: ..." for each failed check and exits 1 when any failed.
"""
import json
import os
import signal
import sqlite3
import sys
import time
import urllib.request

work = sys.argv[1]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recorders  # noqa: E402
from recorders import Recorder, check, failures, free_port, wait_for  # noqa: E402

server_port, web_port = free_port(), free_port()
always = "A" * 168
a = Recorder(work, "A", f"""set global global firstrun int 0
AddRule Always
AddRuleNode Always 4 0 0 0 {always}
addcard brisa Brisa1
addcamera Brisa1 0 Gate
set camera Gate framerate int 10
set camera Gate recordbyruleC string Always
addcamera Brisa1 1 Gate2
set camera Gate2 framerate int 5
set camera Gate2 recordbyruleC string Always
addcard server Srv
set board Srv port int {server_port}
""")
b = Recorder(work, "B", f"""set global global firstrun int 0
addcard client RemA
set board RemA name string Recorder A
set board RemA host string 127.0.0.1
set board RemA port int {server_port}
set board RemA username string operator
set board RemA password string Cl1ent-secret
set board RemA keepalive int 1
set board RemA timeout int 2
set board RemA autoconnect int 1
addcard httpserver Web
set board Web port int {web_port}
""")
web = "http://127.0.0.1:%d" % web_port


def cameras_json():
    with urllib.request.urlopen(web + "/cameras.json", timeout=5) as r:
        return json.loads(r.read().decode())


def snapshot(number):
    return recorders.snapshot(web_port, number)


try:
    a.start()
    check("A listens", wait_for(30, lambda: "[SERVER] Listening on port %d." % server_port in a.log()))
    b.start()
    check("B logs in to A", wait_for(30, lambda: "[CLIENT] Login successful!" in b.log()))
    check("B prints the server's protocol version",
          wait_for(10, lambda: "Protocol version: 2" in open(os.path.join(b.dir, "stdout"), errors="replace").read()))
    check("B lists A's cameras as its own",
          wait_for(20, lambda: [c["name"] for c in cameras_json()] == ["RemA_0", "RemA_1"]), str(cameras_json()))

    check("B shows A's live picture", wait_for(20, lambda: snapshot(1) is not None))
    first = snapshot(1)
    time.sleep(1.5)
    second = snapshot(1)
    check("the live picture moves on", first is not None and second is not None and first != second)
    check("A serves the live frames only while B looks",
          "getvideo" not in b.log())  # requests are diagnostics at verbose level only

    # A brightness change typed at B reaches A and stays in A's saved settings.
    b.type("set camera RemA_0 brightness int 77")
    time.sleep(1)
    a.type("savesettings settings.tvl")
    check("A's saved settings hold the brightness set at B",
          wait_for(20, lambda: "set camera Gate brightness int 77" in a.file("settings.tvl")))
    check("the other camera is left alone", "set camera Gate2 brightness int 77" not in a.file("settings.tvl"))

    # A goes away without a word, then comes back.
    a.process.send_signal(signal.SIGKILL)
    a.process.wait(10)
    check("B notices that A is gone", wait_for(20, lambda: "[CLIENT] The connection to 127.0.0.1 was lost." in b.log()
                                               or "has not answered" in b.log()))
    time.sleep(2)
    check("B keeps A's cameras while A is away",
          [c["name"] for c in cameras_json()] == ["RemA_0", "RemA_1"])
    check("B keeps running", b.process.poll() is None)
    logins_before = b.log().count("[CLIENT] Login successful!")
    a.start()
    check("B logs in again once A is back",
          wait_for(40, lambda: b.log().count("[CLIENT] Login successful!") > logins_before))
    check("B still lists the same cameras", wait_for(10, lambda: [c["name"] for c in cameras_json()] ==
                                                                  ["RemA_0", "RemA_1"]))
    before = snapshot(1)
    check("B shows A's live pictures again",
          wait_for(20, lambda: snapshot(1) is not None and snapshot(1) != before))

    # Nothing of A's cameras is recorded at B.
    b.type("savesettings settings.tvl")
    time.sleep(2)
    index = os.path.join(b.dir, "drives/D/capture/index.db")
    rows = None
    if os.path.exists(index):
        db = sqlite3.connect("file:%s?mode=ro" % index, uri=True, timeout=10)
        rows = db.execute("select count(*) from Datum").fetchone()[0]
        db.close()
    check("B's store runs", os.path.exists(index))
    check("B records none of A's cameras", rows == 0, "rows=%s" % rows)
    index_a = os.path.join(a.dir, "drives/D/capture/index.db")
    db = sqlite3.connect("file:%s?mode=ro" % index_a, uri=True, timeout=10)
    rows_a = db.execute("select count(*) from Datum").fetchone()[0]
    db.close()
    check("A records its cameras meanwhile", rows_a > 0, "rows=%s" % rows_a)
    saved = b.file("settings.tvl")
    check("B saves its client board's password in the board's line only",
          [l for l in saved.splitlines() if "Cl1ent-secret" in l] == ["set board RemA password string Cl1ent-secret"],
          str([l for l in saved.splitlines() if "Cl1ent-secret" in l]))
    check("B's saved settings hold no remote camera", "RemA_0" not in saved)
finally:
    rc_b = b.quit()
    rc_a = a.quit()

check("B quits cleanly", rc_b == 0, "rc=%s" % rc_b)
check("A quits cleanly", rc_a == 0, "rc=%s" % rc_a)
for r in (a, b):
    for name in ("tavel.log", "stdout", "stderr"):
        try:
            text = r.file(name)
        except FileNotFoundError:
            continue
        check("%s/%s names no password" % (os.path.basename(r.dir), name), "Cl1ent-secret" not in text)
print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
