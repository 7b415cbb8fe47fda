#!/usr/bin/env python3
"""Frames of one camera as a remote peer receives them from the recorder's
protocol server (a recorder without users: any login passes).

  remote_frames.py TOP PORT OUTFILE INDEX SECONDS [--recorded FROM]

Live pictures (getvideo) by default; with --recorded, recordings (getrecording)
played at speed 1 from the second FROM on. The MPEG-4 frames received within
SECONDS are written one after the other to OUTFILE, and "frames N WIDTH HEIGHT
FOURCC" is printed.
"""
import sys
import time

top, port, outfile, index, seconds = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
recorded_from = int(sys.argv[7]) if len(sys.argv) > 7 and sys.argv[6] == "--recorded" else None
sys.path.insert(0, top + "/tools")
from remote_peer import Peer, parse_frame  # noqa: E402

peer = Peer("127.0.0.1", port)
if peer.login("peer", "peer") != b"login successful":
    sys.exit("login failed")
peer.ask("listcameras")
if recorded_from is None:
    rid = peer.request("getvideo %d" % index, interval=40)
else:
    rid = peer.request("getrecording %d" % index, interval=40)
    peer.line("setspeed 0")
    # The first seeks may come before the served view has its minute list.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        peer.line("seekto %d 0" % recorded_from)
        at = peer.ask("gettime").split()
        if at and int(at[0]) >= recorded_from:
            break
        time.sleep(0.3)
    peer.line("setspeed 1")

frames = []
end = time.monotonic() + seconds
while time.monotonic() < end:
    try:
        r, payload = peer.response(max(0.01, end - time.monotonic()))
    except TimeoutError:
        break
    if r == rid and payload:
        frames.append(parse_frame(payload))
peer.line("quit")
with open(outfile, "wb") as out:
    for f in frames:
        out.write(f[3])
sizes = {(f[1], f[2], f[0]) for f in frames}
width, height, fourcc = sizes.pop() if len(sizes) == 1 else (0, 0, "mixed")
print("frames %d %d %d %s" % (len(frames), width, height, fourcc))
