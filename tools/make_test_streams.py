#!/usr/bin/python3
"""Makes the standard test streams of the RTSP tests: what real cameras'
encoders send (x264 and x265 at their usual settings, B frames included),
encoded once by ffmpeg into a cache directory and served from there by
tools/test_rtsp_camera.py --stream.

Runs with the system interpreter and Debian's ffmpeg and ffprobe (package
ffmpeg, which has libx264 and libx265).

Command line:
  make_test_streams.py CACHE [NAME ...]
makes the streams NAME (default: all of the standard set below) in the
directory CACHE (made when missing) and prints one line per stream on
standard output, "NAME PATH", PATH the stream's file. A stream whose file
and sidecar are already there with the same recipe is not made again: the
file names hold a digest of the recipe (the ffmpeg command, ffmpeg's
version and the format of the files), NAME-DIGEST.h264 or .h265 beside
NAME-DIGEST.json; files of an older recipe of the same NAME are removed.
Standard error gets one line per stream: made (with the encoding's wall
and processor time) or taken from the cache, the key frame sizes and
has_b_frames as ffprobe sees it. Making runs under a lock on CACHE/.lock,
so test runs that share a cache wait for each other. Exit status 0 when
every stream is there, 1 (and a message) otherwise; an unknown NAME is 2.

Standard set (the moving ffmpeg test picture testsrc2, converted to 4:2:0,
with the stream's name and the frame number written large at the bottom
left; testsrc2 writes the time and frame number small at the top left):
  h264-bframes  1280x720, 25 fps, 250 frames (10 s), x264 at its default
                settings (preset medium: 3 B frames, b-pyramid, closed
                groups), a key frame every 50 frames
  h264-high     1920x1080, 25 fps, 150 frames (6 s), x264 preset veryfast
                (B frames, b-pyramid) over fixed and moving noise: key
                frames of 680-780 KB, other frames up to 200 KB (17 Mbit/s),
                a key frame every 50 frames
  h265-4mp      2560x1440, 25 fps, 150 frames (6 s), x265 preset ultrafast
                (3 B frames, b-pyramid), closed groups, key frame every 50
  h265-8mp      3840x2160, 20 fps, 80 frames (4 s), x265 preset ultrafast,
                closed groups, a key frame every 40 frames
  h264-plain    1920x1080, 25 fps, 150 frames (6 s), x264 preset veryfast
                without B frames, a key frame every 50 frames
Every stream is whole groups; scene cuts are off, so key frames come
exactly every group. The whole set takes about 70 s of processor time
to make (x264: 10 s h264-bframes, 12 s h264-high, 4 s h264-plain; x265:
20 s h265-4mp, 23 s h265-8mp); a test run makes them once.

The stream file: an Annex B elementary stream (.h264 or .h265), the
access units in decode order exactly as the encoder made them. Every key
frame carries its parameter sets in band (SPS and PPS, for H.265 also
VPS, in front of its slices: repeat-headers=1); the first access unit
also holds the encoder's SEI message. No access unit delimiters.

The sidecar (JSON, the file name with .json for the extension):
  {"name", "codec": "h264"|"h265", "width", "height",
   "rate": "NUM/DEN" frames per second, "frames": access units,
   "gop": frames per group, "b_frames": true when presentation order
   differs from decode order, "has_b_frames": ffprobe's value,
   "delay": frames by which decoding runs ahead of presentation (-dts of
   the first unit), "duration": the loop's length in frame durations
   (= frames), "encode_seconds", "cpu_seconds", "recipe": ffmpeg's
   arguments, "file": the stream file's name,
   "units": [{"pts", "dts", "key", "size", "hash"} ...]}
"units" lists every access unit in decode order (its bytes follow those
of the unit before it in the file): pts and dts count frame durations
(times 90000/rate for 90 kHz units); dts go up by one from unit to unit
and start at -delay; the pts are 0 .. frames-1 in some order; key frames
are those with pts a multiple of gop; "hash" is normalized_au_hash of the
unit. The pts and dts are the encoder's own, taken from ffmpeg's framecrc
output written at the same time as the stream, and checked: each unit's
bytes (by size and Adler-32) are the packet the encoder made, the key
flags agree with the NAL unit types, key frames carry the parameter sets,
groups are closed (no unit after a key frame in decode order is shown
before it, none before it after it), and ffprobe reads the file as the
same codec, size and number of packets with the same key frames.

Normalised access units (normalized_au_hash(data, codec)): an access unit
is split into NAL units at its start codes (3 or 4 bytes), zero bytes
that end a NAL unit (the leading zero of a following 4-byte start code,
trailing zero bytes) are dropped, and so are empty NAL units and access
unit delimiters (H.264 type 9, H.265 type 35); the hash is the sha256 (in
hex) of the remaining NAL units in order, each prefixed by 00 00 00 01.
So a copy of an access unit that a client received (ffmpeg joins NAL
units with other start codes) or that a recorder stored has the same hash
as the unit in the file.
"""

import fcntl
import hashlib
import json
import os
import re
import resource
import subprocess
import sys
import tempfile
import time
import zlib
from fractions import Fraction

FORMAT_VERSION = 1
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
START_CODE = b"\x00\x00\x00\x01"
EXTENSIONS = {"h264": ".h264", "h265": ".h265"}
MUXERS = {"h264": "h264", "h265": "hevc"}
PROBE_CODECS = {"h264": "h264", "h265": "hevc"}


# --- Annex B access units ----------------------------------------------------------

def split_nals(data):
    """The NAL units of an Annex B byte stream, without start codes and
    without the zero bytes that stand before a start code."""
    nals = []
    i = data.find(b"\x00\x00\x01")
    while i >= 0:
        j = data.find(b"\x00\x00\x01", i + 3)
        nal = data[i + 3:len(data) if j < 0 else j].rstrip(b"\x00")
        if nal:
            nals.append(nal)
        i = j
    return nals


def nal_type(codec, nal):
    return (nal[0] >> 1) & 0x3F if codec == "h265" else nal[0] & 0x1F


# NAL unit types by codec: parameter sets (in the order they are sent) and
# the access unit delimiter.
PARAMETER_SETS = {"h264": (7, 8), "h265": (32, 33, 34)}
DELIMITER = {"h264": 9, "h265": 35}


def is_slice(codec, t):
    return 0 <= t <= 31 if codec == "h265" else 1 <= t <= 5


def is_key_slice(codec, t):
    return 16 <= t <= 23 if codec == "h265" else t == 5


def codec_name(codec):
    """'h264' or 'h265' for the names tools give the codecs."""
    names = {"h264": "h264", "avc": "h264", "h265": "h265", "hevc": "h265"}
    if codec not in names:
        raise ValueError("unknown codec %r" % codec)
    return names[codec]


def normalized_au_hash(data, codec):
    """sha256 (hex) of an access unit normalised: its NAL units without
    access unit delimiters or trailing zero bytes, each prefixed by a
    4-byte start code (see the module docstring)."""
    codec = codec_name(codec)
    digest = hashlib.sha256()
    for nal in split_nals(bytes(data)):
        if nal_type(codec, nal) != DELIMITER[codec]:
            digest.update(START_CODE + nal)
    return digest.hexdigest()


# --- Recipes -----------------------------------------------------------------------

class Recipe:
    """How one stream is made."""

    def __init__(self, name, codec, size, rate, gop, frames, preset=None, params="", noise=None):
        self.name = name
        self.codec = codec
        self.size = size
        self.rate = Fraction(rate)
        self.gop = gop
        self.frames = frames
        self.preset = preset      # None: the encoder's default
        self.params = params      # encoder parameters besides the group and the headers
        self.noise = noise        # ffmpeg noise filters over the picture, or None

    def filters(self):
        w, h = self.size
        text = ("drawtext=fontfile=%s:text='%s  frame %%{n}':fontsize=%d:fontcolor=white:"
                "box=1:boxcolor=black@0.7:boxborderw=%d:x=%d:y=h-th-%d"
                % (FONT, self.name, max(12, h // 14), max(2, h // 120), w // 40, h // 20))
        chain = [text]
        if self.noise:
            chain.append(self.noise)
        chain.append("format=yuv420p")
        return ",".join(chain)

    def arguments(self):
        """ffmpeg's arguments before the outputs."""
        w, h = self.size
        source = "testsrc2=size=%dx%d:rate=%d/%d" % (w, h, self.rate.numerator, self.rate.denominator)
        argv = ["-f", "lavfi", "-i", source, "-vf", self.filters(), "-frames:v", str(self.frames), "-an"]
        if self.codec == "h264":
            params = "keyint=%d:scenecut=0:repeat-headers=1" % self.gop
            argv += ["-c:v", "libx264"]
            if self.preset:
                argv += ["-preset", self.preset]
            argv += ["-x264-params", params + (":" + self.params if self.params else "")]
        else:
            params = ("keyint=%d:min-keyint=%d:scenecut=0:open-gop=0:repeat-headers=1:log-level=error"
                      % (self.gop, self.gop))
            argv += ["-c:v", "libx265"]
            if self.preset:
                argv += ["-preset", self.preset]
            argv += ["-x265-params", params + (":" + self.params if self.params else "")]
        return argv


STANDARD = [
    Recipe("h264-bframes", "h264", (1280, 720), 25, 50, 250),
    Recipe("h264-high", "h264", (1920, 1080), 25, 50, 150, preset="veryfast",
           noise="noise=alls=15,noise=alls=8:allf=t"),
    Recipe("h265-4mp", "h265", (2560, 1440), 25, 50, 150, preset="ultrafast"),
    Recipe("h265-8mp", "h265", (3840, 2160), 20, 40, 80, preset="ultrafast"),
    Recipe("h264-plain", "h264", (1920, 1080), 25, 50, 150, preset="veryfast", params="bframes=0"),
]


class StreamError(Exception):
    """A stream could not be made, or a file is not a valid stream."""


def ffmpeg_version():
    try:
        out = subprocess.run(["ffmpeg", "-hide_banner", "-version"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, check=True).stdout.decode(errors="replace")
    except (OSError, subprocess.CalledProcessError) as e:
        raise StreamError("cannot run ffmpeg: %s" % e)
    return out.split("\n", 1)[0]


def recipe_digest(recipe, version):
    text = json.dumps({"format": FORMAT_VERSION, "ffmpeg": version, "codec": recipe.codec,
                       "gop": recipe.gop, "arguments": recipe.arguments()}, sort_keys=True)
    return hashlib.sha256(text.encode()).hexdigest()[:12]


def stream_path(cache, recipe, digest):
    return os.path.join(cache, "%s-%s%s" % (recipe.name, digest, EXTENSIONS[recipe.codec]))


def sidecar_path(path):
    return os.path.splitext(path)[0] + ".json"


# --- Reading a stream ---------------------------------------------------------------

class StreamFile:
    """A stream file and its sidecar: `info` (the sidecar), `units` (the
    bytes of each access unit in decode order) and shorthands."""

    def __init__(self, path):
        self.path = path
        try:
            with open(sidecar_path(path), encoding="utf-8") as f:
                self.info = json.load(f)
            with open(path, "rb") as f:
                data = f.read()
        except (OSError, ValueError) as e:
            raise StreamError("%s: %s" % (path, e))
        try:
            self.codec = codec_name(self.info["codec"])
            self.size = (int(self.info["width"]), int(self.info["height"]))
            self.rate = Fraction(self.info["rate"])
            self.gop = int(self.info["gop"])
            entries = self.info["units"]
            self.pts = [int(u["pts"]) for u in entries]
            self.dts = [int(u["dts"]) for u in entries]
            self.keys = [bool(u["key"]) for u in entries]
            sizes = [int(u["size"]) for u in entries]
            hashes = [u["hash"] for u in entries]
        except (KeyError, TypeError, ValueError, ZeroDivisionError) as e:
            raise StreamError("%s: the sidecar lacks or garbles %s" % (path, e))
        if sum(sizes) != len(data):
            raise StreamError("%s: %d bytes, the sidecar's units add up to %d" % (path, len(data), sum(sizes)))
        self.units = []
        offset = 0
        for n, size in enumerate(sizes):
            unit = data[offset:offset + size]
            offset += size
            if normalized_au_hash(unit, self.codec) != hashes[n]:
                raise StreamError("%s: access unit %d does not match its hash" % (path, n))
            self.units.append(unit)
        self.frames = len(self.units)
        if self.frames == 0 or not self.keys[0]:
            raise StreamError("%s: the stream does not begin with a key frame" % path)
        if self.dts != list(range(self.dts[0], self.dts[0] + self.frames)):
            raise StreamError("%s: the dts do not go up by one frame" % path)
        if sorted(self.pts) != list(range(self.frames)):
            raise StreamError("%s: the pts are not the frames 0 .. %d" % (path, self.frames - 1))
        self.delay = -self.dts[0]
        self.hashes = hashes


def load_stream(path):
    return StreamFile(path)


# --- Making a stream ----------------------------------------------------------------

def parse_framecrc(text):
    """[(dts, pts, size, adler32, key)] of ffmpeg's framecrc output, and
    its time base."""
    base = None
    packets = []
    for line in text.splitlines():
        m = re.fullmatch(r"#tb 0: (\d+)/(\d+)", line.strip())
        if m:
            base = Fraction(int(m.group(1)), int(m.group(2)))
        if line.startswith("#") or not line.strip():
            continue
        fields = [f.strip() for f in line.split(",")]
        if fields[0] != "0":
            continue
        flags = 1   # framecrc leaves out the flags of a packet that is only a key frame
        for extra in fields[6:]:
            if extra.startswith("F="):
                flags = int(extra[2:], 16)
        packets.append((int(fields[1]), int(fields[2]), int(fields[4]), int(fields[5], 16), bool(flags & 1)))
    if base is None:
        raise StreamError("framecrc output without a time base")
    return packets, base


def probe(path):
    argv = ["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height,has_b_frames:packet=flags",
            "-of", "json", path]
    proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise StreamError("ffprobe %s: %s" % (path, proc.stderr.decode(errors="replace").strip()))
    result = json.loads(proc.stdout)
    streams = result.get("streams") or [{}]
    return streams[0], [("K" in p.get("flags", "")) for p in result.get("packets", [])]


def check_units(recipe, units, packets):
    """Raises StreamError unless the encoder's packets are what the recipe
    asks for (see the module docstring)."""
    codec, name = recipe.codec, recipe.name
    if len(units) != recipe.frames:
        raise StreamError("%s: %d access units, not %d" % (name, len(units), recipe.frames))
    dts = [p["dts"] for p in packets]
    pts = [p["pts"] for p in packets]
    if dts != list(range(dts[0], dts[0] + len(dts))):
        raise StreamError("%s: the dts do not go up by one frame: %s" % (name, dts[:12]))
    if sorted(pts) != list(range(len(pts))) or any(p < d for p, d in zip(pts, dts)):
        raise StreamError("%s: the pts are not the frames in some order after their dts" % name)
    for n, (unit, packet) in enumerate(zip(units, packets)):
        types = [nal_type(codec, nal) for nal in split_nals(unit)]
        slices = [t for t in types if is_slice(codec, t)]
        key_slices = [t for t in slices if is_key_slice(codec, t)]
        if not slices:
            raise StreamError("%s: unit %d holds no slice: %s" % (name, n, types))
        if DELIMITER[codec] in types:
            raise StreamError("%s: unit %d holds an access unit delimiter" % (name, n))
        if packet["key"] != bool(key_slices) or (key_slices and len(key_slices) != len(slices)):
            raise StreamError("%s: unit %d is flagged %s but holds %s"
                              % (name, n, "key" if packet["key"] else "not key", types))
        if packet["key"] != (packet["pts"] % recipe.gop == 0):
            raise StreamError("%s: unit %d (pts %d) is %sa key frame, with groups of %d"
                              % (name, n, packet["pts"], "" if packet["key"] else "not ", recipe.gop))
        if packet["key"]:
            head = types[:types.index(slices[0])]
            if any(head.count(t) != 1 for t in PARAMETER_SETS[codec]):
                raise StreamError("%s: key frame %d holds %s, not each parameter set once before its slices"
                                  % (name, n, types))
            # Closed groups: nothing before the key frame in decode order is
            # shown after it, nothing after it before it.
            if any(p > packet["pts"] for p in pts[:n]) or any(p < packet["pts"] for p in pts[n + 1:]):
                raise StreamError("%s: the group of key frame %d (pts %d) is open" % (name, n, packet["pts"]))


def make_stream(cache, recipe, version=None, log=sys.stderr):
    """Makes `recipe`'s stream in `cache` unless it is there; its path."""
    version = version or ffmpeg_version()
    digest = recipe_digest(recipe, version)
    path = stream_path(cache, recipe, digest)
    try:
        stream = load_stream(path)
        log.write("make_test_streams: %s: from the cache (%s)\n" % (recipe.name, summary(stream.info)))
        return path
    except StreamError:
        pass
    work = tempfile.mkdtemp(prefix=".make-%s-" % recipe.name, dir=cache)
    try:
        raw = os.path.join(work, "stream" + EXTENSIONS[recipe.codec])
        crc = os.path.join(work, "packets.crc")
        argv = (["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"] + recipe.arguments()
                + ["-map", "0:v", "-f", "tee", "[f=%s]%s|[f=framecrc]%s" % (MUXERS[recipe.codec], raw, crc)])
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        began = time.monotonic()
        proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wall = time.monotonic() - began
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        if proc.returncode != 0:
            raise StreamError("%s: ffmpeg failed (exit %d): %s"
                              % (recipe.name, proc.returncode, proc.stderr.decode(errors="replace").strip()))
        with open(raw, "rb") as f:
            data = f.read()
        with open(crc, encoding="utf-8") as f:
            found, base = parse_framecrc(f.read())
        frame = Fraction(1) / recipe.rate
        units, packets = [], []
        offset = 0
        for dts, pts, size, adler, key in found:
            unit = data[offset:offset + size]
            offset += size
            if len(unit) != size or zlib.adler32(unit, 0) != adler:
                raise StreamError("%s: the stream file's bytes at %d are not the encoder's packet"
                                  % (recipe.name, offset - size))
            ticks = []
            for value in (pts, dts):
                t = value * base / frame
                if t.denominator != 1:
                    raise StreamError("%s: time stamp %d x %s is not a whole frame" % (recipe.name, value, base))
                ticks.append(int(t))
            units.append(unit)
            packets.append({"pts": ticks[0], "dts": ticks[1], "key": key, "size": size})
        if offset != len(data):
            raise StreamError("%s: the stream file holds %d bytes, the packets %d" % (recipe.name, len(data), offset))
        check_units(recipe, units, packets)
        reordered = any(p["pts"] != p["dts"] - packets[0]["dts"] for p in packets)
        wants_b = "bframes=0" not in recipe.params.split(":")
        if reordered != wants_b:
            raise StreamError("%s: decode order %s presentation order" % (recipe.name, "differs from" if reordered else "is"))
        stream_info, probe_keys = probe(raw)
        seen = (stream_info.get("codec_name"), stream_info.get("width"), stream_info.get("height"))
        if seen != (PROBE_CODECS[recipe.codec],) + tuple(recipe.size):
            raise StreamError("%s: ffprobe sees %s" % (recipe.name, seen))
        if probe_keys != [p["key"] for p in packets]:
            raise StreamError("%s: ffprobe finds %d packets, key frames at %s; the encoder made %d, key at %s"
                              % (recipe.name, len(probe_keys), [i for i, k in enumerate(probe_keys) if k],
                                 len(packets), [i for i, p in enumerate(packets) if p["key"]]))
        for unit, packet in zip(units, packets):
            packet["hash"] = normalized_au_hash(unit, recipe.codec)
        info = {"name": recipe.name, "codec": recipe.codec, "width": recipe.size[0], "height": recipe.size[1],
                "rate": "%d/%d" % (recipe.rate.numerator, recipe.rate.denominator), "frames": len(units),
                "gop": recipe.gop, "b_frames": reordered, "has_b_frames": stream_info.get("has_b_frames"),
                "delay": -packets[0]["dts"], "duration": len(units),
                "encode_seconds": round(wall, 2), "cpu_seconds": round(cpu, 2),
                "recipe": recipe.arguments(), "file": os.path.basename(path), "units": packets}
        with open(os.path.join(work, "sidecar.json"), "w", encoding="utf-8") as f:
            f.write(sidecar_text(info))
        # The stream first, then its sidecar: a sidecar is never beside
        # another stream than its own.
        os.replace(raw, path)
        os.replace(os.path.join(work, "sidecar.json"), sidecar_path(path))
    finally:
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)
    remove_older(cache, recipe, digest)
    log.write("make_test_streams: %s: made in %.1f s (%.1f s of processor time; %s)\n"
              % (recipe.name, wall, cpu, summary(info)))
    return path


def sidecar_text(info):
    """The sidecar's JSON: one line per field, one line per access unit."""
    head = dict(info)
    units = head.pop("units")
    return (json.dumps(head, indent=1)[:-2] + ',\n "units": [\n'
            + ",\n".join("  " + json.dumps(u) for u in units) + "\n ]\n}\n")


def remove_older(cache, recipe, digest):
    pattern = re.compile(r"%s-([0-9a-f]{12})\.(h264|h265|json)" % re.escape(recipe.name))
    for name in os.listdir(cache):
        m = pattern.fullmatch(name)
        if m and m.group(1) != digest:
            os.unlink(os.path.join(cache, name))


def summary(info):
    keys = [u["size"] for u in info["units"] if u["key"]]
    others = [u["size"] for u in info["units"] if not u["key"]]
    return ("%dx%d %s fps %d frames, key frames %d..%d bytes, others up to %d, has_b_frames %s"
            % (info["width"], info["height"], info["rate"], info["frames"], min(keys), max(keys),
               max(others) if others else 0, info["has_b_frames"]))


def make_streams(cache, names=None, log=sys.stderr):
    """Makes the standard streams `names` (all when None) in `cache`;
    [(name, path)]."""
    recipes = [r for r in STANDARD if names is None or r.name in names]
    os.makedirs(cache, exist_ok=True)
    version = ffmpeg_version()
    with open(os.path.join(cache, ".lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return [(r.name, make_stream(cache, r, version, log)) for r in recipes]


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if not argv or argv[0].startswith("-"):
        sys.stderr.write("usage: make_test_streams.py CACHE [NAME ...]\nnames: %s\n"
                         % " ".join(r.name for r in STANDARD))
        return 2
    cache, names = argv[0], argv[1:]
    unknown = [n for n in names if n not in [r.name for r in STANDARD]]
    if unknown:
        sys.stderr.write("make_test_streams: unknown stream %s (known: %s)\n"
                         % (", ".join(unknown), " ".join(r.name for r in STANDARD)))
        return 2
    try:
        made = make_streams(cache, names or None)
    except (StreamError, OSError) as e:
        sys.stderr.write("make_test_streams: %s\n" % e)
        return 1
    for name, path in made:
        sys.stdout.write("%s %s\n" % (name, path))
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
