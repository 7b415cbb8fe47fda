#!/usr/bin/env python3
"""End-to-end: what real encoders send comes back out whole.

A headless recorder records six RTSP cameras of two test RTSP cameras that
serve streams made by x264 and x265 (tools/make_test_streams.py) from
memory: x264 at its default settings (B-frames, b-pyramid), a 1080p stream
at a high bit rate with key frames over 600 KB, 2560 x 1440 and 3840 x 2160
H.265 with B-frames, a plain 1080p stream, and the B-frame stream again
with an audio track beside it, its frames sent in bursts of five. Then the
servers stop, and for every camera:

  - every access unit the server sent is stored once, in order, from the
    first one on (the first key frame is kept), up to the last few the
    server had not sent whole when it stopped; stored times strictly
    increase;
  - the export of the whole stretch holds exactly the stored frames, says
    it left nothing out, ffmpeg decodes it without an error, and its
    pictures, in presentation order, are those of a reference decode of
    the same access units from the source file (per-frame md5);
  - while recording, "status" said "pictures arriving", never
    "connecting".

Also: the HTTP snapshot of a B-frame and of an 8 MP camera is a JPEG, a
remote peer receives the 4 MP camera's live pictures within what the
protocol carries and ffprobe decodes every one, and the audio track is
said once in the log.

  rtsp_streams_e2e.py WORK TOP STREAM_CACHE EXPORT
"""
import json
import os
import re
import sqlite3
import struct
import subprocess
import sys
import time
import urllib.request

WORK, TOP, CACHE, EXPORT = sys.argv[1:5]
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "tests", "app"))
from make_test_streams import normalized_au_hash  # noqa: E402
from recorders import Recorder, check, failures, free_port, snapshot, wait_for  # noqa: E402

CAMERA = os.path.join(TOP, "tools", "test_rtsp_camera.py")
# Camera name, mount, server, stream name, codec as stored.
CAMERAS = [
    ("Bf", "bf", "a", "h264-bframes", "H264"),
    ("High", "high", "a", "h264-high", "H264"),
    ("Q4", "q4", "a", "h265-4mp", "HEVC"),
    ("Q8", "q8", "a", "h265-8mp", "HEVC"),
    ("Plain", "plain", "a", "h264-plain", "H264"),
    ("Burst", "burst", "b", "h264-bframes", "H264"),
]
# Units the servers may have taken but not sent whole when they stopped.
TAIL = 8


def make_streams():
    out = subprocess.run([sys.executable, os.path.join(TOP, "tools", "make_test_streams.py"), CACHE],
                         capture_output=True, text=True, timeout=900)
    if out.returncode != 0:
        sys.exit("the test streams could not be made: " + out.stderr)
    return dict(line.split(" ", 1) for line in out.stdout.split("\n") if line.strip())


class Server:
    def __init__(self, name, mounts, extra):
        self.dir = os.path.join(WORK, "server-" + name)
        os.makedirs(self.dir)
        self.log = os.path.join(self.dir, "log")
        args = ["/usr/bin/python3", CAMERA, "--port-file", os.path.join(self.dir, "port"),
                "--control-port-file", os.path.join(self.dir, "control"), "--log", self.log] + extra
        for mount, path in mounts:
            args += ["--stream", "%s=%s" % (mount, path)]
        self.out = open(os.path.join(self.dir, "out"), "wb")
        self.process = subprocess.Popen(args, stdout=self.out, stderr=subprocess.STDOUT)
        if not wait_for(120, lambda: os.path.getsize(os.path.join(self.dir, "control")) > 0):
            sys.exit("the RTSP camera %s did not start: %s" % (name, open(os.path.join(self.dir, "out")).read()))
        self.port = int(open(os.path.join(self.dir, "port")).read())
        self.control = int(open(os.path.join(self.dir, "control")).read())

    def stop_serving(self):
        urllib.request.urlopen("http://127.0.0.1:%d/__control?action=stop" % self.control, timeout=60).read()

    def end(self):
        self.process.terminate()
        self.process.wait(30)

    def sent(self, mount):
        """(key, size, hash) of every unit the mount's media took, in order,
        and how many sessions asked for the mount (a shared media runs from
        its first DESCRIBE on, whether that session plays or not)."""
        units, sessions = [], 0
        for line in open(self.log, encoding="utf-8"):
            f = line.split()
            if len(f) == 6 and f[0] == "au" and f[1] == mount:
                units.append((f[3] == "1", int(f[4]), f[5]))
            elif len(f) == 4 and f[1] == "DESCRIBE" and f[2] == "/" + mount and f[3] == "200":
                sessions += 1
        return units, sessions


def settings(servers, web, remote):
    always = "A" * 168
    lines = ["set global global firstrun int 0", "AddRule Always", "AddRuleNode Always 4 0 0 0 " + always,
             "addcard rtsp R1"]
    for i, (name, mount, server, _, _) in enumerate(CAMERAS):
        lines += ["addcamera R1 %d %s" % (i, name),
                  "set camera %s url string rtsp://127.0.0.1:%d/%s" % (name, servers[server].port, mount),
                  "set camera %s framerate int 25" % name,
                  "set camera %s recordbyruleC string Always" % name]
    lines += ["addcard httpserver Web", "set board Web port int %d" % web,
              "addcard server Srv", "set board Srv port int %d" % remote]
    return "\n".join(lines) + "\n"


def rows(recorder, index):
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(recorder.dir, "drives", "D", "capture", "index.db"),
                         uri=True, timeout=30)
    try:
        return db.execute("SELECT time, milliseconds, bytes, flags, codec, phys_partition, phys_fn, phys_offset "
                          "FROM Datum WHERE from_input = ? ORDER BY time, milliseconds, id", (index,)).fetchall()
    finally:
        db.close()


def count(recorder, index):
    try:
        return len(rows(recorder, index))
    except sqlite3.Error:
        return 0


def stored_frames(recorder, index):
    """(ms, bytes, key, width, height, presentation offset us, payload) of a camera's rows."""
    out = []
    files = {}
    for t, ms, size, flags, _, part, page, offset in rows(recorder, index):
        path = os.path.join(recorder.dir, "drives", part.upper(), "capture", "tvl%04d.tt" % page)
        f = files.get(path) or files.setdefault(path, open(path, "rb"))
        f.seek(offset)
        head = f.read(252 + size)
        width, height = struct.unpack_from("<ii", head, 4)
        present = struct.unpack_from("<i", head, 220 + 18)[0]
        out.append((t * 1000 + ms, size, bool(flags & 1), width, height, present, head[252:]))
    for f in files.values():
        f.close()
    return out


def framemd5(path, fmt=None):
    """(stderr, md5 of every decoded picture in presentation order)."""
    args = ["ffmpeg", "-nostdin", "-v", "error"] + (["-f", fmt] if fmt else []) + \
        ["-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "framemd5", "-"]
    out = subprocess.run(args, capture_output=True, text=True, timeout=600)
    md5 = [line.split(",")[-1].strip() for line in out.stdout.split("\n") if line and not line.startswith("#")]
    return out.stderr.strip(), md5


def reference(stream_path, stored, codec, name):
    """The source file's access units that the camera's stored frames are, in
    the same order, written as an elementary stream; None when the first
    stored frame is no unit of the source."""
    info = json.load(open(stream_path[: stream_path.rfind(".")] + ".json"))
    units = info["units"]
    offsets = [0]
    for u in units:
        offsets.append(offsets[-1] + u["size"])
    data = open(stream_path, "rb").read()
    first = normalized_au_hash(stored[0][6], codec)
    starts = [i for i, u in enumerate(units) if u["hash"] == first]
    if len(starts) != 1:
        return None
    path = os.path.join(WORK, name + ".ref." + ("h265" if codec == "h265" else "h264"))
    with open(path, "wb") as out:
        for k in range(len(stored)):
            j = (starts[0] + k) % len(units)
            out.write(data[offsets[j]:offsets[j + 1]])
    return path


def main():
    paths = make_streams()
    servers = {
        "a": Server("a", [(m, paths[s]) for _, m, srv, s, _ in CAMERAS if srv == "a"], []),
        "b": Server("b", [(m, paths[s]) for _, m, srv, s, _ in CAMERAS if srv == "b"], ["--audio", "--burst", "5"]),
    }
    web, remote = free_port(), free_port()
    recorder = Recorder(WORK, "rec", settings(servers, web, remote))
    recorder.start()
    try:
        for i, (name, *_rest) in enumerate(CAMERAS):
            check("%s records" % name, wait_for(90, lambda i=i: count(recorder, i) >= 60))

        # What "status" says of each camera while its stream flows.
        statuses = {}
        for _ in range(3):
            before = os.path.getsize(os.path.join(recorder.dir, "stdout"))
            recorder.type("status")
            time.sleep(1.5)
            text = open(os.path.join(recorder.dir, "stdout"), encoding="utf-8", errors="replace").read()[before:]
            for name, *_rest in CAMERAS:
                for line in text.split("\n"):
                    if line.startswith("camera %s " % name):
                        statuses.setdefault(name, []).append(line)
        for name, *_rest in CAMERAS:
            said = statuses.get(name, [])
            check("status of %s says pictures arriving, never connecting" % name,
                  said and all("pictures arriving" in s and "connecting" not in s for s in said), said)

        # The pictures of decoders that take B-frames: the HTTP snapshots, and
        # the relay to a remote peer (a 4 MP picture).
        for number, name in ((1, "Bf"), (4, "Q8")):
            check("a snapshot of %s" % name, wait_for(20, lambda n=number: snapshot(web, n) is not None))
        for index, name in ((2, "Q4"), (3, "Q8")):
            relayed = os.path.join(WORK, name + ".m4v")
            got = subprocess.run([sys.executable, os.path.join(TOP, "tests", "app", "remote_frames.py"), TOP,
                                  str(remote), relayed, str(index), "6"],
                                 capture_output=True, text=True, timeout=60).stdout.split()
            n = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                "stream=codec_name,nb_read_frames", "-of", "csv=p=0", relayed],
                               capture_output=True, text=True).stdout.strip()
            sizes = [int(x) for x in subprocess.run(
                ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size", "-of",
                 "csv=p=0", relayed], capture_output=True, text=True).stdout.split()]
            print("%s relayed: %s, ffprobe %s, largest frame %d bytes" % (name, " ".join(got), n, max(sizes or [0])))
            check("a remote peer decodes every relayed picture of %s" % name,
                  len(got) == 5 and int(got[1]) >= 3 and n == "mpeg4,%s" % got[1], "%s / %s" % (got, n))
            check("%s: every relayed frame fits what a peer takes" % name,
                  sizes and max(sizes) <= 262144 - 198, max(sizes or [0]))

        time.sleep(2)
        # The servers stop: everything they sent is in the recorder's hands.
        for server in servers.values():
            server.stop_serving()
        last = [None]

        def settled():
            now = [count(recorder, i) for i in range(len(CAMERAS))]
            same = now == last[0]
            last[0] = now
            return same

        wait_for(30, lambda: time.sleep(1.5) or settled())
    finally:
        code = recorder.quit()
        for server in servers.values():
            server.end()
    check("the recorder ended cleanly", code == 0, code)

    log = recorder.log()
    check("the audio track is said once", log.count("audio not recorded") == 1,
          [l for l in log.split("\n") if "audio" in l])
    for word in ("larger than", "jumped", "left out"):
        check("no camera logged '%s'" % word, word not in log, [l for l in log.split("\n") if word in l])

    for index, (name, mount, server, stream, codec) in enumerate(CAMERAS):
        kind = "h265" if codec == "HEVC" else "h264"
        stored = stored_frames(recorder, index)
        sent, sessions = servers[server].sent(mount)
        hashes = [normalized_au_hash(f[6], kind) for f in stored]
        print("%s: %d stored, %d sent, largest %d bytes, %dx%d" % (name, len(stored), len(sent),
              max(f[1] for f in stored) if stored else 0, stored[0][3] if stored else 0, stored[0][4] if stored else 0))
        if not check("%s stored frames" % name, len(stored) > 100, len(stored)):
            continue
        check("%s: times strictly increase" % name, all(b[0] > a[0] for a, b in zip(stored, stored[1:])))
        # Where the stored frames lie among the units the media took. The
        # loop repeats, so they follow in order at every loop's length: the
        # last such place is theirs (the recording ends where the servers
        # stopped; a media that began before it has more units in front).
        sent_hashes = [u[2] for u in sent]
        at = next((k for k in range(len(sent) - len(hashes), -1, -1) if sent_hashes[k:k + len(hashes)] == hashes),
                  None)
        if at is None:
            start = next((k for k in range(len(sent)) if sent_hashes[k] == hashes[0]), 0)
            bad = next((k for k, (h, u) in enumerate(zip(hashes, sent_hashes[start:])) if h != u), None)
            print("  first difference at stored frame %s (from unit %d)" % (bad, start))
        check("%s: every unit sent is stored once, in order" % name, at is not None)
        at = at or 0
        check("%s: nothing but the last units the server had not sent whole is missing" % name,
              0 <= len(sent) - at - len(stored) <= TAIL, len(sent) - at - len(stored))
        # The media started with the recorder's session when it was the only
        # one: then the first unit it took, a key frame, is the first stored.
        if sessions == 1:
            check("%s: the first frame stored is the first the camera sent, a key frame" % name,
                  at == 0 and stored[0][2], "stored from unit %d" % at)
        else:
            print("  %s: %d sessions asked for the mount; the media began before the recording's" % (name, sessions))
        if stream == "h264-bframes":
            check("%s: B-frames carry their presentation offsets" % name, any(f[5] > 0 for f in stored))
        if stream == "h264-high":
            check("%s: key frames over 600 KB are stored" % name, max(f[1] for f in stored if f[2]) > 600000)
        if stream == "h265-8mp":
            check("%s: stored at 3840 x 2160" % name, (stored[0][3], stored[0][4]) == (3840, 2160))

        # The export of the whole stretch.
        out = os.path.join(WORK, name + ".mp4")
        first, last_ms = stored[0][0] // 1000, stored[-1][0] // 1000 + 1
        run = subprocess.run([EXPORT, "--base", recorder.dir, "--camera", name, "--from", str(first), "--to",
                              str(last_ms), "-o", out], capture_output=True, text=True, timeout=300)
        print("  " + (run.stdout + run.stderr).strip())
        if not check("%s exports" % name, run.returncode == 0 and
                     "every recorded frame of the range written" in run.stdout, run.stdout + run.stderr):
            continue
        packets = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                  "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", out],
                                 capture_output=True, text=True).stdout.strip()
        check("%s: the export holds every stored frame" % name, packets == str(len(stored)),
              "%s of %d" % (packets, len(stored)))
        errors, pictures = framemd5(out)
        check("%s: ffmpeg decodes the export without an error" % name, errors == "", errors[:500])
        ref = reference(paths[stream], stored, kind, name)
        if check("%s: the first stored frame is a unit of the source" % name, ref is not None):
            ref_errors, ref_pictures = framemd5(ref, kind if kind == "h264" else "hevc")
            check("%s: the reference decodes" % name, ref_errors == "" and len(ref_pictures) == len(stored),
                  "%s, %d pictures" % (ref_errors[:200], len(ref_pictures)))
            matching = sum(1 for a, b in zip(pictures, ref_pictures) if a == b)
            check("%s: the export's pictures are the source's, in presentation order" % name,
                  len(pictures) == len(ref_pictures) and matching == len(pictures),
                  "%d of %d pictures equal (%d decoded)" % (matching, len(ref_pictures), len(pictures)))

    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
