#!/usr/bin/python3
"""Loopback RTSP test camera: serves H.264 and H.265 video of a moving test
picture over RTSP, or streams of real encoders made once by
make_test_streams.py (beside this file), for the end-to-end tests and
benchmarks of the recorder's RTSP cameras.

Runs with the system interpreter and Debian's GStreamer RTSP server through
python3-gi (packages python3-gi, gir1.2-gst-rtsp-server-1.0,
gstreamer1.0-plugins-base, -good, -bad and -ugly); the self-test also needs
ffprobe and ffmpeg (with libx264 and libx265, as Debian's has).

Command line:
  --port P             RTSP port; 0 (the default) picks a free one
  --bind ADDR          address to listen on, RTSP and control (default 127.0.0.1)
  --port-file FILE     also write the RTSP port and a newline to FILE (atomically)
  --control-port P     control port; 0 (the default) picks a free one
  --control-port-file FILE
                       also write the control port and a newline to FILE
  --log FILE           append one line per RTSP request and per connection,
                       and one per access unit sent on a file mount, to FILE
                       (see Log)
  --user U --password PW
                       when given (both or neither), every request on a mount
                       needs RTSP Basic authentication with them (see
                       Authentication)
  --size WxH           picture size of /h264 and /h265 (default 640x360;
                       even numbers, 16..4096 each way)
  --sub-size WxH       picture size of /h264sub (default 640x360)
  --rate FPS           frames per second, above 0 and up to 120 (default 25;
                       a fraction such as 30000/1001 is fine)
  --gop N              frames per group: a key frame every N frames (default 25)
  --bitrate KBPS       bit rate of /h264 and /h265 in kbit/s (default 2000).
                       The encoders' rate control keeps every frame, key
                       frames included, within a buffer of 0.6 s of that rate,
                       so at the default no frame exceeds 150 KB (below the
                       200 KB the tests count on). /h264sub gets the bit rate
                       scaled by the ratio of the picture areas, at least 100
                       and at most KBPS.
  --backdrop PATTERN   a still test pattern behind the ball instead of black
                       (smpte75, smpte100, checkers-1, -2, -4, -8, circular,
                       gradient, colors, pinwheel, spokes, gamut, bar,
                       chroma-zone-plate): detail makes the encoders spend
                       bits, e.g. for benchmarks with frames of realistic
                       size; the motion stays where the ball is
  --pre-encoded S      encode S seconds of each stream at start-up and serve
                       them in a loop instead of encoding live (see below)
  --stream NAME=PATH   file mode: serve the stream file PATH (made by
                       make_test_streams.py, its sidecar beside it) at
                       /NAME, in a loop from memory; repeatable, one mount
                       per NAME (letters, digits, '_', '.', '-'). The camera
                       then has only its file mounts (see File mode);
                       --size, --sub-size, --rate, --gop, --bitrate and
                       --backdrop do not apply, --pre-encoded is refused.
  --audio              file mode: every file mount's media also has an
                       audio stream, a 440 Hz tone in A-law (PCMA, payload
                       type 8, 8000 Hz, 20 ms a packet), SETUP URL
                       PATH/stream=1
  --burst N            file mode: the video access units go out N at a time,
                       every N frame durations (default 1), with unchanged
                       RTP time stamps
  --self-test          run the built-in checks against servers of its own
                       (about 40 s; other options are ignored) and exit 0 when
                       they all pass, 1 otherwise
Once the server listens, the first two lines on standard output are
"port N" and "control M" (flushed), whatever --port and --control-port were,
and the port files are written. If the server cannot start, the program ends
with exit status 1 and a message on standard error before printing anything.
SIGTERM or SIGINT ends it with exit status 0 after closing every client
connection. The listening socket has SO_REUSEADDR, so a camera killed with
SIGKILL can be started again on the same port at once.

Mounts (rtsp://ADDR:PORT/PATH; each is a shared media: every client of a
mount gets the RTP packets of one and the same payloader, so two clients that
read the same stretch of a mount see byte for byte the same access units):
  /h264      H.264 (x264), --size, no B frames, a key frame (IDR) every --gop
             frames
  /h265      H.265 (x265), --size, no B frames, a key frame (IDR, closed
             groups) every --gop frames
  /h264sub   H.264 (x264) of the same picture scaled to --sub-size, with the
             same group length
  /NAME      file mode: the stream of --stream NAME=PATH (and no other mount)
Any other path gets 404. Each mount offers one video stream (payload type
96, SETUP URL PATH/stream=0) over RTP on TCP (interleaved) or UDP unicast;
with --audio a file mount also an audio stream (PATH/stream=1).
The access units go out at the frame rate; their RTP time stamps go up by
90000/FPS per frame (exactly when that is a whole number, as 3600 at 25 fps;
else the steps differ by at most one; file mounts: see File mode).

Access units (of the generated mounts; a file mount sends its file's as
they are): every key frame carries its parameter sets in band, exactly
once each, in front of its slices: SPS and PPS (H.264), VPS, SPS and PPS
(H.265); other frames carry none. No access unit delimiters are sent. The
first key frame an encoder makes also holds the encoder's SEI message (in
pre-encoded mode the loop's first frame, so once per pass). Each frame is
one slice. With the ball over black at 1920x1080, key frames are about
12 KB (H.264) and 24 KB (H.265), over a detailed backdrop up to about 95 KB;
the rate control's bound (150 KB at the default bit rate) holds even for
pictures of pure noise (about 80 KB).
(The camera puts the parameter sets into the access units itself and the
payloaders run with config-interval=0: with config-interval=-1 they send
their own copy in front of the encoder's, and x265 repeats none after its
first key frame.)

Picture: the moving ball test pattern, with the size and the picture's time
stamp (h:mm:ss.mmm, a new value on every frame) written at the top left. The
pattern is drawn at the size divided by max(1, height // 360) and scaled up
by that whole factor, so the ball, 40 pixels across where it is drawn, is
between a ninth and an eighteenth of the picture height (a ninth at 640x360
and 1920x1080) and moves over several cells of a 44x36 motion grid.

Live mode (the default): one pipeline draws the picture and encodes each
stream while at least one client plays its mount (encoders of mounts
nobody plays stay idle). A mount's media starts with a key frame: when its
stream was idle, the encoder is asked for one at once, else the media waits
for the next one. x264 uses tune zerolatency, preset superfast, key-int-max
N, no scene cuts, one thread (frame threads would hold frames back across a
pause of the stream); x265 tune zerolatency, preset superfast, keyint N,
closed groups, no scene cuts, the same rate control bounds. At 1920x1080 and
25 fps x264 takes about a third of a core. An encoder that falls behind (a
busy machine) finds up to a second of pictures waiting before any is
dropped; a dropped picture shows as a gap in the time stamps.

Pre-encoded mode (--pre-encoded S): at start-up each stream is encoded once
into memory, L = max(N, ceil(S * FPS / N) * N) frames (whole groups), and
then served from memory in a loop: frame k (counted since start-up) of every
stream is loop frame k mod L with time stamp k / FPS, so time stamps keep
going up across the wrap and nothing is encoded while serving. The picture
time in the overlay starts again at 0 with each pass. A mount's media starts
with the loop's next key frame (at most one group's wait). Standard error
gets one line with the time the encoding took.

File mode (--stream): each file mount serves its stream from memory in a
loop of L access units (the file's), on a thread of its own, whether or
not a client plays it; nothing is encoded while serving. Unit n (counted
in decode order since start-up, n = k * L + i: loop unit i in pass k) goes
out at n frame durations after start-up, in decode order, exactly as the
file holds it (its parameter sets, SEI and start codes; the payloader
adds none: config-interval=0), and its buffer's pts is the unit's
presentation time (k * L + pts_i + delay) / FPS, pts_i and delay from the
sidecar: so the RTP time stamps (90 kHz) are the presentation times, in
decode order (with B frames they go back and forth), and keep going up
across the wrap, pass k adding k times the loop's length. The buffer's
dts, the time the media's sinks hold it until, is the time it goes out.
With --burst N, units N * b .. N * b + N - 1 go out together at the time
of the last of them (each burst's units are held back until then, as a
camera that sends its frames in bursts does); their pts do not change.
A mount's media starts with the loop's next key frame, as in pre-encoded
mode; clients of a mount share its media, so they get the same units.
The log gets one line per video access unit a media took (see Log).
Control's size= answers 500 (a file keeps its size).

Log (--log): lines are appended and flushed at once; N is the number of the
connection since start-up (1, 2, ...):
  N connect IP:PORT          the camera accepted a connection
  N METHOD PATH STATUS       a request and the status of its answer, written
                             just before the answer goes out; PATH is the
                             request URL's path (never its user or password,
                             nor its query); e.g. "3 DESCRIBE /h264 401",
                             "3 SETUP /h264/stream=0 200"
  N - - STATUS               an answer to a request the server turned down
                             before reading its URL (malformed request,
                             unknown session)
  N disconnect               the connection is closed (by either side)
  au NAME SEQ KEY SIZE HASH  file mode: a video access unit of mount /NAME
                             went to its media, written when it is pushed
                             (just after); SEQ counts the units sent on the
                             mount since start-up (1, 2, ...; a unit goes
                             out only while a media plays the mount, and a
                             new media waits for a key frame), KEY is 1 for
                             a key frame and 0 otherwise, SIZE its bytes in
                             the file, HASH normalized_au_hash of it (64 hex
                             digits), e.g. "au yard 1 1 757026 9f3a...";
                             the sidecar holds the same hash for each unit

Normalised access units: normalized_au_hash(data, codec) (in
make_test_streams.py; importable from here too) splits an access unit into
its NAL units at the start codes (3 or 4 bytes), drops zero bytes that end
a NAL unit (the first zero of a following 4-byte start code, trailing
zeros), empty NAL units and access unit delimiters (H.264 type 9, H.265
type 35), and answers the sha256 (hex) of the remaining NAL units in order,
each prefixed by 00 00 00 01. An access unit as ffmpeg's RTSP client hands
it over (see below) or as a recorder stores it hashes to the value the log
and the sidecar hold for it; codec is "h264" or "h265" ("hevc" too).

Authentication (--user/--password): the camera answers OPTIONS without
credentials; DESCRIBE, SETUP and the other requests on a mount without valid
Basic credentials get 401 with WWW-Authenticate: Basic realm="camera".

Control: HTTP on the control port (never needs credentials, never logged):
  GET /__control?action=A&size=WxH&stats
Every parameter is optional; an unknown parameter or value changes nothing
and answers 400. size= comes first, then action=, then stats. The answer is
sent once the change holds.
  size=WxH      new size of /h264 and /h265 (/h264sub keeps its size). Live:
                the picture and the encoders switch at once, each main stream
                starting the new size with a key frame (carrying the new
                parameter sets); the answer comes when every main stream
                that is playing has sent that key frame. Pre-encoded: the
                main streams are encoded again at the new size (which takes
                as long as at start-up), then every stream switches to the
                new loop at the next loop key frame, and the answer comes
                once that key frame is sent. Either way clients keep their
                sessions and keep going: the stream simply goes on with the
                new size from that key frame on (the SDP a client got at
                DESCRIBE still shows the old parameter sets). A size equal
                to the current one changes nothing. 500 with the reason if
                the change could not be made, and always in file mode.
  action=stop   stops listening (new connections are refused) and closes
                every client connection and session; the answer comes once
                they are all closed. Stays so until action=start.
  action=start  listens again on the same port (nothing happens when it
                already does)
  action=restart
                stop, then start: every client is dropped and can connect
                again at once
  stats         answers a JSON object (application/json) instead of "ok":
                {"state": "running"|"stopped",
                 "mode": "live"|"pre-encoded"|"file",
                 "port": RTSP port, "size": "WxH", "sub_size": "WxH"
                 (both null in file mode),
                 "clients": client connections open now,
                 "connections": connections accepted so far,
                 "sessions": RTSP sessions opened so far (SETUP),
                 "streams": {"h264"|"h265"|"h264sub":
                    {"playing": medias playing the mount now (0 or 1),
                     "frames": access units made (live) or taken from
                               the loop (pre-encoded) so far,
                     "max_key_bytes": size of the largest key frame made,
                     "size": "WxH" of the last access unit}}}
                In file mode "streams" holds the file mounts instead:
                 {NAME: {"playing": as above,
                         "frames": access units sent so far (the last
                                   SEQ of the mount's "au" log lines),
                         "max_key_bytes": the largest key frame sent,
                         "size": "WxH" of the file, "codec": "h264" or
                         "h265", "loop_frames": the file's units,
                         "rate": frames per second ("25", "30000/1001"),
                         "audio": true with --audio, "burst": N}}
Answers: 200 "ok\\n" (text/plain), or 200 and the JSON object with stats.

How ffmpeg's RTSP client (libavformat 59, ffmpeg 5.1) hands these streams
to its caller, as seen here: each packet is one whole access unit (its
parser joins the NAL units of a frame), parameter sets and SEI in the key
frame's packet. Every NAL unit of an H.264 access unit has a 4-byte start
code. In H.265 the first NAL unit of each access unit has a 3-byte start
code and the access unit ends with one zero byte (the parser cuts between
the first zero of the next access unit's 4-byte start code and the rest);
its other NAL units have 4-byte start codes. Only the first packet a client
gets begins with a 4-byte start code, so it differs by that one byte from
the same access unit in the packets of a client that was already reading.
The first packet has no time stamp (pts and dts unset); the others count in
90 kHz units from the RTP time stamp of the first RTP packet the client
received, which for a client that joins a running mount is often a frame
it got only the end of, so its first time stamp can be 7200. Clients that
read the same mount see the same time stamp steps, not the same values.
A file mount's packets come in decode order with the RTP time stamps'
presentation order as pts (with B frames e.g. 7200, 3600, 10800, ...
after the key frame); ffmpeg sets dts (its guess) only after the first
few packets. With two streams (--audio) ffmpeg follows the NTP times of
the server's RTCP sender reports once they come, which moves its time
stamps off the RTP time stamps' steps by a few 90 kHz units (up to 11
seen here).

Self-test (--self-test): starts cameras of its own on free ports and checks
with ffprobe and ffmpeg over RTSP on TCP:
  - the port files and the first lines on standard output;
  - /h264 is h264 and /h265 hevc at --size, /h264sub h264 at --sub-size;
  - two clients of /h264 (and of /h265) reading at once get the same packets
    (sha256 of the data, key flag and time stamp step) over the stretch they
    share, from one media per mount;
  - the start codes and time stamps of ffmpeg's packets described above;
  - each key frame holds exactly one SPS and PPS (and VPS) before its IDR
    slice, other frames none, no access unit delimiter anywhere, key frames
    exactly every --gop frames, time stamps 90000/FPS apart;
  - the log: connect, every request with its status, disconnect;
  - stats count the sessions and connections;
  - size= while a client plays: the client goes on and decodes both sizes,
    a new client gets the new size, the sub-stream keeps its size;
  - action=stop drops a playing client and refuses connections, start
    serves again, restart drops a playing client and serves again;
  - SIGKILL with a client playing, then a new camera on the same port;
  - SIGTERM: exit status 0 and the playing client is dropped;
  - authentication: 401 without or with wrong credentials, the stream with
    the right ones, the password never in the log;
  - pre-encoded mode: the packets repeat with the loop's period, time
    stamps keep their step across the wrap, and a size change works;
  - normalized_au_hash on a table of access units (start codes of 3 and 4
    bytes, delimiters of either codec, zero bytes, bytes before the first
    start code) against the hash of the NAL units it must keep;
  - the time stamps a media gets (a table of cases against a stand-in
    appsrc): it starts with a key frame whose decode time is the media's
    running time, pts and dts keep their distance, and a burst's key frame
    sent as the media starts gets no negative time stamp;
  - make_test_streams.py makes small streams (320x180, groups of 10, 40
    frames) of x264 at its defaults and x265 ultrafast with B frames and
    key frames where the sidecar says, and takes them from its cache the
    second time;
  - file mode, both streams at once: ffprobe sees their codecs and size;
    ffmpeg's packets over 2.6 s (the loop and its wrap) are the file's
    access units in decode order (normalised hashes, key flags), with the
    file's presentation times as time stamp steps, and a stretch of what
    the log's "au" lines say was sent; the au lines number the units and
    name only units of the file; stats count them and show the largest key
    frame; size= answers 500;
  - --audio and --burst 4: ffprobe sees h264 and pcm_alaw; a bare RTSP
    client gets audio packets and video access units in groups of 4 whose
    RTP time stamps are exactly the file's presentation times from a key
    frame on; ffmpeg's packets are still the file's units with its time
    stamps (give or take 90 units, see above).
"""

import argparse
import hashlib
import http.client
import io
import json
import math
import os
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import warnings
from fractions import Fraction
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

# The snapshot test camera beside this file writes its port files the same way.
from test_camera import write_port_file
# The test streams beside this file: their files, and how access units are
# split, told apart and compared.
from make_test_streams import (DELIMITER, PARAMETER_SETS, Recipe, StreamError, is_key_slice, is_slice,
                               load_stream, make_stream, nal_type, normalized_au_hash, split_nals)

import gi
gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
gi.require_version("GstVideo", "1.0")
from gi.repository import GLib, Gio, Gst, GstRtsp, GstRtspServer, GstVideo  # noqa: E402

# The introspection data describes the first argument of the RTSP client's
# "send-message" signal as a session object while it is a context; reading
# it makes GLib warn on every answer. The handler does not use it.
warnings.filterwarnings("ignore", message=r".*g_value_get_object.*")

CONTROL_PATH = "/__control"
MIN_SIDE, MAX_SIDE = 16, 4096
MAX_RATE = 120
VBV_MS = 600                 # rate control buffer, milliseconds of the bit rate
DEFAULT_BITRATE = 2000       # kbit/s: no frame above 2000 * 0.6 / 8 = 150 KB
MIN_SUB_BITRATE = 100
ROLE = "viewer"
REALM = "camera"
BASE_HEIGHT = 360            # the pattern is drawn smaller by the factor height // BASE_HEIGHT
STOP_WAIT = 3.0              # how long stop waits for client connections to close
SIZE_WAIT = 15.0             # how long a live size change waits for its key frames
START_CODE = b"\x00\x00\x00\x01"

# name -> (mount path, codec, main stream)
STREAMS = {
    "h264": ("/h264", "h264", True),
    "h265": ("/h265", "h265", True),
    "h264sub": ("/h264sub", "h264", False),
}

stopping = threading.Event()


class CameraError(Exception):
    """The camera could not do what was asked."""


def parse_wxh(text):
    """'640x360' -> (640, 360); None unless WxH with even sides in limits."""
    m = re.fullmatch(r"\s*(\d{1,5})\s*[xX]\s*(\d{1,5})\s*", text or "")
    if not m:
        return None
    w, h = int(m.group(1)), int(m.group(2))
    if not (MIN_SIDE <= w <= MAX_SIDE and MIN_SIDE <= h <= MAX_SIDE) or w % 2 or h % 2:
        return None
    return (w, h)


def wxh(size):
    return "%dx%d" % size


def frame_ns(rate):
    return Fraction(Gst.SECOND) / rate


def frame_time(k, rate):
    """Time stamp in ns of frame k at `rate` frames per second."""
    return int(k * Fraction(Gst.SECOND) / rate)


# --- Access units ------------------------------------------------------------------

class Normaliser:
    """Turns the encoder's access units into the ones the camera sends: no
    delimiters, each parameter set once, in front of every key frame's
    slices (the latest ones seen), none elsewhere. Data without any slice
    (a header buffer) is kept and put in front of the next access unit."""

    def __init__(self, codec):
        self.codec = codec
        self.kinds = PARAMETER_SETS[codec]
        self.params = {}   # NAL type -> [NAL units], the latest seen
        self.held = []     # NAL units of data without slices, for the next access unit

    def __call__(self, data, key):
        """The access unit to send (Annex B, 4-byte start codes), or None
        when `data` held no slice."""
        nals = self.held + split_nals(data)
        if not any(is_slice(self.codec, nal_type(self.codec, n)) for n in nals):
            self.held = nals
            return None
        self.held = []
        found, rest = {}, []
        for nal in nals:
            t = nal_type(self.codec, nal)
            if t == DELIMITER[self.codec]:
                continue
            if t in self.kinds:
                units = found.setdefault(t, [])
                if nal not in units:
                    units.append(nal)
            else:
                rest.append(nal)
        self.params.update(found)
        head = []
        if key:
            for t in self.kinds:
                head += self.params.get(t, [])
        return b"".join(START_CODE + nal for nal in head + rest)


def describe_access_unit(codec, data):
    """The NAL unit types of an access unit, in order."""
    return [nal_type(codec, n) for n in split_nals(data)]


# --- Pipelines ---------------------------------------------------------------------

def raw_caps(size, rate=None, pixel_format="I420"):
    caps = "video/x-raw,format=%s,width=%d,height=%d,pixel-aspect-ratio=1/1" % ((pixel_format,) + tuple(size))
    if rate is not None:
        caps += ",framerate=%d/%d" % (rate.numerator, rate.denominator)
    return caps


def base_size(size):
    """The size the pattern is drawn at before scaling to `size`: at most
    BASE_HEIGHT high (so the ball, 40 pixels across there, grows with the
    picture), even sides."""
    w, h = size
    scale = max(1, h // BASE_HEIGHT)
    return (max(MIN_SIDE, (w // scale) & ~1), max(MIN_SIDE, (h // scale) & ~1))


def sub_bitrate(bitrate, size, sub_size):
    scaled = int(round(bitrate * sub_size[0] * sub_size[1] / float(size[0] * size[1])))
    return max(min(MIN_SUB_BITRATE, bitrate), min(bitrate, scaled))


def encoder_description(name, codec, gop, bitrate, live):
    if codec == "h264":
        # Live, x264 runs on one thread: with frame threads it holds frames
        # back, which would come out late (with old time stamps) when the
        # stream is played again after a pause.
        return ("x264enc name=enc_%s tune=zerolatency speed-preset=superfast key-int-max=%d "
                "bframes=0 byte-stream=true aud=false sliced-threads=false threads=%d bitrate=%d "
                "vbv-buf-capacity=%d option-string=\"scenecut=0\" "
                "! video/x-h264,stream-format=byte-stream,alignment=au"
                % (name, gop, 1 if live else 0, bitrate, VBV_MS))
    options = ("bframes=0:open-gop=0:scenecut=0:min-keyint=%d:vbv-maxrate=%d:vbv-bufsize=%d"
               % (gop, bitrate, bitrate * VBV_MS // 1000))
    return ("x265enc name=enc_%s tune=zerolatency speed-preset=superfast key-int-max=%d "
            "bitrate=%d option-string=\"%s\" "
            "! video/x-h265,stream-format=byte-stream,alignment=au"
            % (name, gop, bitrate, options))


def camera_description(live, settings, size, streams, frames=None):
    """gst-launch description of the picture and the encoders of `streams`
    ending in appsinks out_NAME. Live: valves gate (everything) and
    gate_NAME (one stream) start closed, queues drop frames an encoder cannot
    take. Otherwise a file-like run of `frames` frames."""
    base = base_size(size)
    timing = "is-live=%s%s" % ("true" if live else "false", "" if frames is None else " num-buffers=%d" % frames)
    extra = []
    if settings.backdrop is None:
        source = ["videotestsrc name=pattern pattern=ball %s" % timing,
                  "capsfilter name=basecaps caps=\"%s\"" % raw_caps(base, settings.rate)]
    else:
        # The ball with a transparent background over the still backdrop.
        source = ["compositor name=mix background=black", "videoconvert",
                  "capsfilter name=basecaps caps=\"%s\"" % raw_caps(base, settings.rate)]
        extra = [" ! ".join(["videotestsrc name=backdrop pattern=%s %s" % (settings.backdrop, timing),
                             "capsfilter name=backcaps caps=\"%s\"" % raw_caps(base, settings.rate),
                             "mix.sink_0"]),
                 " ! ".join(["videotestsrc name=pattern pattern=ball background-color=0x00000000 %s" % timing,
                             "capsfilter name=ballcaps caps=\"%s\"" % raw_caps(base, settings.rate, "AYUV"),
                             "mix.sink_1"])]
    source += ["valve name=gate drop=%s" % ("true" if live else "false"),
               "videoscale method=nearest-neighbour add-borders=false",
               "capsfilter name=maincaps caps=\"%s\"" % raw_caps(size),
               "timeoverlay name=overlay time-mode=buffer-time halignment=left valignment=top "
               "text=\"%s\"" % wxh(size),
               "tee name=split"]
    parts = [" ! ".join(source)] + extra
    # Live, an encoder that falls behind (a busy machine) finds up to a
    # second of pictures waiting before any is dropped.
    queue = ("queue max-size-buffers=0 max-size-bytes=0 max-size-time=%d leaky=downstream" % Gst.SECOND
             if live else "queue max-size-buffers=8 max-size-bytes=0 max-size-time=0")
    for name in streams:
        _, codec, main = STREAMS[name]
        branch = ["split.", "valve name=gate_%s drop=%s" % (name, "true" if live else "false"), queue]
        if main:
            bitrate = settings.bitrate
        else:
            branch += ["videoscale add-borders=false",
                       "capsfilter name=subcaps caps=\"%s\"" % raw_caps(settings.sub_size)]
            bitrate = sub_bitrate(settings.bitrate, size, settings.sub_size)
        branch += [encoder_description(name, codec, settings.gop, bitrate, live),
                   "appsink name=out_%s sync=false async=false emit-signals=true max-buffers=0" % name]
        parts.append(" ! ".join(branch))
    return " ".join(parts)


def sample_access_unit(sample):
    """(bytes, key, (w, h), pts) of an encoder's sample."""
    buf = sample.get_buffer()
    caps = sample.get_caps().get_structure(0)
    size = (caps.get_value("width"), caps.get_value("height"))
    key = not buf.has_flags(Gst.BufferFlags.DELTA_UNIT)
    return buf.extract_dup(0, buf.get_size()), key, size, buf.pts


class Loop:
    """The access units of one stream served in a loop."""

    def __init__(self, size, units, keys):
        self.size = size
        self.units = units
        self.keys = keys


def encode_loops(settings, size, streams, frames):
    """Encodes `frames` frames of `streams` at `size` into Loops; CameraError
    when it fails or the result is not what the camera must send."""
    try:
        pipeline = Gst.parse_launch(camera_description(False, settings, size, streams, frames))
    except GLib.Error as e:
        raise CameraError("cannot make the encoding pipeline: %s" % e.message)
    collected = {name: [] for name in streams}
    normalisers = {name: Normaliser(STREAMS[name][1]) for name in streams}

    def on_sample(sink, name):
        data, key, got_size, _ = sample_access_unit(sink.emit("pull-sample"))
        unit = normalisers[name](data, key)
        if unit is not None:
            collected[name].append((unit, key, got_size))
        return Gst.FlowReturn.OK

    for name in streams:
        pipeline.get_by_name("out_" + name).connect("new-sample", on_sample, name)
    bus = pipeline.get_bus()
    pipeline.set_state(Gst.State.PLAYING)
    try:
        msg = bus.timed_pop_filtered(600 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    finally:
        pipeline.set_state(Gst.State.NULL)
    if msg is None:
        raise CameraError("encoding took more than 600 s")
    if msg.type == Gst.MessageType.ERROR:
        err, debug = msg.parse_error()
        raise CameraError("encoding failed: %s (%s)" % (err.message, debug))
    loops = {}
    for name in streams:
        units = collected[name]
        codec = STREAMS[name][1]
        want = size if STREAMS[name][2] else settings.sub_size
        if len(units) != frames:
            raise CameraError("%s: %d access units, expected %d" % (name, len(units), frames))
        for i, (unit, key, got) in enumerate(units):
            if got != want:
                raise CameraError("%s: frame %d is %s, not %s" % (name, i, wxh(got), wxh(want)))
            if key != (i % settings.gop == 0):
                raise CameraError("%s: frame %d is %sa key frame; key frames must come every %d frames"
                                  % (name, i, "" if key else "not ", settings.gop))
            types = describe_access_unit(codec, unit)
            if key and (types[:len(PARAMETER_SETS[codec])] != list(PARAMETER_SETS[codec])
                        or not any(is_key_slice(codec, t) for t in types)):
                raise CameraError("%s: key frame %d holds NAL units %s" % (name, i, types))
        loops[name] = Loop(want, [u[0] for u in units], [u[1] for u in units])
    return loops


# --- Feeds: access units on their way to the medias ------------------------------------

class MediaSink:
    """The appsrc of one mount's media. It starts with a key frame; its time
    stamps are the camera's, moved so that the first one's decode time is
    the media's running time when it arrives, or later if its presentation
    time would fall before the media's start (a burst's first key frame
    sent just as the media starts): time stamps are never negative."""

    GONE_AFTER = 10.0   # seconds of refused access units after which the media counts as gone

    def __init__(self, appsrc):
        self.src = appsrc
        self.offset = None
        self.started = False
        self.refused_since = None   # when the appsrc began refusing access units

    def push(self, unit, key, ts, duration, dts=None):
        """True when the appsrc took the access unit; `ts` is its
        presentation time, `dts` its decode time when that differs."""
        if dts is None:
            dts = ts
        if self.offset is None:
            if not key:
                return False
            now = 0
            clock = self.src.get_clock()
            if clock is not None and self.src.current_state == Gst.State.PLAYING:
                now = max(0, clock.get_time() - self.src.get_base_time())
            self.offset = max(now - dts, -ts)
        buf = Gst.Buffer.new_wrapped(unit)
        buf.pts = ts + self.offset
        buf.dts = dts + self.offset
        buf.duration = duration
        if self.src.emit("push-buffer", buf) == Gst.FlowReturn.OK:
            self.refused_since = None
            self.started = True
            return True
        if self.refused_since is None:
            self.refused_since = time.monotonic()
        if not self.started:
            self.offset = None   # not taken: start again with the next key frame
        return False

    def gone(self):
        return self.refused_since is not None and time.monotonic() - self.refused_since > self.GONE_AFTER


class Mount:
    """The medias playing one mount (each a MediaSink)."""

    audio = False   # whether the mount's media has an audio stream beside the video

    def __init__(self, name, path, codec):
        self.name = name
        self.path = path
        self.codec = codec
        self.lock = threading.Lock()
        self.sinks = []
        self.on_active = None      # called with (name, playing) when that changes

    def attach(self, sink):
        with self.lock:
            self.sinks.append(sink)
            first = len(self.sinks) == 1
        if first and self.on_active:
            self.on_active(self.name, True)

    def detach(self, sink):
        with self.lock:
            if sink not in self.sinks:
                return
            self.sinks.remove(sink)
            last = not self.sinks
        if last and self.on_active:
            self.on_active(self.name, False)

    def playing(self):
        with self.lock:
            return len(self.sinks)


class Feed(Mount):
    """One stream: its access units go to the medias playing its mount."""

    def __init__(self, name, rate):
        path, codec, self.main = STREAMS[name]
        super().__init__(name, path, codec)
        self.duration = int(frame_ns(rate))
        self.normaliser = Normaliser(self.codec)
        self.frames = 0
        self.max_key = 0
        self.size = None
        self.sent_key_size = None  # size of the last key frame a media got

    def push(self, data, key, ts, size, normalise):
        unit = self.normaliser(data, key) if normalise else data
        if unit is None:
            return
        with self.lock:
            self.frames += 1
            self.size = size
            if key:
                self.max_key = max(self.max_key, len(unit))
            sinks = list(self.sinks)
        sent_key = False
        for sink in sinks:
            sent_key |= sink.push(unit, key, ts, self.duration) and key
            if sink.gone():
                # A media that went away without saying so must not keep
                # the encoder busy.
                self.detach(sink)
        if sent_key:
            with self.lock:
                self.sent_key_size = size

    def stats(self):
        with self.lock:
            return {"playing": len(self.sinks), "frames": self.frames, "max_key_bytes": self.max_key,
                    "size": wxh(self.size) if self.size else None}


# --- Picture sources ---------------------------------------------------------------

class LiveSource:
    """Draws the picture and encodes the streams that are playing."""

    def __init__(self, settings, feeds, on_error):
        self.settings = settings
        self.feeds = feeds
        self.size = settings.size
        self.size_lock = threading.Lock()
        self.active = set()
        self.active_lock = threading.Lock()
        self.pipeline = Gst.parse_launch(camera_description(True, settings, settings.size, list(STREAMS)))
        for name, feed in feeds.items():
            feed.on_active = self.set_active
            self.pipeline.get_by_name("out_" + name).connect("new-sample", self._sample, name)
        bus = self.pipeline.get_bus()
        bus.add_signal_watch()
        bus.connect("message::error", lambda bus, msg: on_error("camera pipeline: %s" % msg.parse_error()[0].message))

    def mode(self):
        return "live"

    def start(self):
        if self.pipeline.set_state(Gst.State.PLAYING) == Gst.StateChangeReturn.FAILURE:
            raise CameraError("the camera pipeline does not start")

    def stop(self):
        self.pipeline.set_state(Gst.State.NULL)

    def _sample(self, sink, name):
        data, key, size, pts = sample_access_unit(sink.emit("pull-sample"))
        self.feeds[name].push(data, key, pts, size, normalise=True)
        return Gst.FlowReturn.OK

    def set_active(self, name, _playing):
        # The feed's sinks decide, not the hint: a media going and another
        # coming may report out of order.
        with self.active_lock:
            playing = self.feeds[name].playing() > 0
            starting = playing and name not in self.active
            if playing:
                self.active.add(name)
            else:
                self.active.discard(name)
            self.pipeline.get_by_name("gate").set_property("drop", not self.active)
            self.pipeline.get_by_name("gate_" + name).set_property("drop", not playing)
        if starting and self.feeds[name].frames:
            # The media starts with a key frame: ask for one now rather than
            # wait for the group to end (an encoder's first frame is one anyway).
            self.pipeline.get_by_name("out_" + name).send_event(
                GstVideo.video_event_new_upstream_force_key_unit(Gst.CLOCK_TIME_NONE, True, 0))

    def current_size(self):
        return self.size

    def set_size(self, size):
        with self.size_lock:
            if size == self.size:
                return
            base = base_size(size)
            if self.settings.backdrop is not None:
                self.pipeline.get_by_name("backcaps").set_property(
                    "caps", Gst.Caps.from_string(raw_caps(base, self.settings.rate)))
                self.pipeline.get_by_name("ballcaps").set_property(
                    "caps", Gst.Caps.from_string(raw_caps(base, self.settings.rate, "AYUV")))
            self.pipeline.get_by_name("basecaps").set_property(
                "caps", Gst.Caps.from_string(raw_caps(base, self.settings.rate)))
            self.pipeline.get_by_name("maincaps").set_property("caps", Gst.Caps.from_string(raw_caps(size)))
            self.pipeline.get_by_name("overlay").set_property("text", wxh(size))
            self.size = size
            deadline = time.monotonic() + SIZE_WAIT
            while True:
                waiting = [f.name for f in self.feeds.values()
                           if f.main and f.playing() and f.sent_key_size != size]
                if not waiting:
                    return
                if time.monotonic() > deadline:
                    raise CameraError("no key frame at %s on %s within %g s"
                                      % (wxh(size), ", ".join(waiting), SIZE_WAIT))
                time.sleep(0.02)


class LoopSource:
    """Serves pre-encoded loops at the frame rate."""

    def __init__(self, settings, feeds, loops, frames):
        self.settings = settings
        self.feeds = feeds
        self.loops = loops
        self.frames = frames
        self.size = settings.size
        self.size_lock = threading.Lock()
        self.lock = threading.Condition()
        self.pending = None      # (size, loops) waiting for the next loop key frame
        self.thread = threading.Thread(target=self._run, name="loop", daemon=True)

    def mode(self):
        return "pre-encoded"

    def start(self):
        self.thread.start()

    def stop(self):
        stopping.set()
        self.thread.join(2)

    def current_size(self):
        return self.size

    def _run(self):
        period = 1.0 / float(self.settings.rate)
        gop = self.settings.gop
        k = 0
        start = time.monotonic()
        while not stopping.is_set():
            due = start + k * period
            left = due - time.monotonic()
            if left > 0 and stopping.wait(left):
                return
            if time.monotonic() - due > 1.0:
                start = time.monotonic() - k * period   # a stall: a new grid, the same frame count
            i = k % self.frames
            if i % gop == 0:
                with self.lock:
                    if self.pending is not None:
                        self.size, new = self.pending
                        self.loops = dict(self.loops, **new)
                        self.pending = None
                        self.lock.notify_all()
            ts = frame_time(k, self.settings.rate)
            for name, loop in self.loops.items():
                self.feeds[name].push(loop.units[i], loop.keys[i], ts, loop.size, normalise=False)
            k += 1

    def set_active(self, name, playing):
        pass

    def set_size(self, size):
        with self.size_lock:
            if size == self.size:
                return
            main = [name for name in STREAMS if STREAMS[name][2]]
            loops = encode_loops(self.settings, size, main, self.frames)
            with self.lock:
                self.pending = (size, loops)
                while self.pending is not None and not stopping.is_set():
                    self.lock.wait(0.1)


class FileFeed(Mount):
    """A file mount: a stream made by make_test_streams.py, its access units
    sent in a loop in decode order at their decode times, or in bursts of
    `burst` at the decode time of each burst's last unit. A buffer's pts is
    the unit's presentation time (the payloader makes the RTP time stamp of
    it); its dts is when it is sent, the time the media's sinks wait for."""

    def __init__(self, name, stream, log, burst, audio):
        super().__init__(name, "/" + name, stream.codec)
        self.stream = stream
        self.log = log
        self.burst = burst
        self.audio = audio
        self.duration = int(frame_ns(stream.rate))
        self.sent = 0              # access units a media took, since start-up
        self.max_key = 0
        self.on_error = None       # called with a message if the thread fails
        self.thread = threading.Thread(target=self._run, name="file " + name, daemon=True)

    def times(self, n):
        """(pts, dts) in ns of unit n of the endless loop (n counted in
        decode order since start-up): pass k = n // L of the loop adds k
        times the loop's length, and the delay makes the first dts 0."""
        s = self.stream
        i = n % s.frames
        base = (n // s.frames) * s.frames + s.delay
        return frame_time(base + s.pts[i], s.rate), frame_time(base + s.dts[i], s.rate)

    def _send(self, n, dts):
        s = self.stream
        i = n % s.frames
        pts = self.times(n)[0]
        unit, key = s.units[i], s.keys[i]
        with self.lock:
            sinks = list(self.sinks)
        took = False
        for sink in sinks:
            took |= sink.push(unit, key, pts, self.duration, dts)
            if sink.gone():
                self.detach(sink)
        if took:
            with self.lock:
                self.sent += 1
                seq = self.sent
                if key:
                    self.max_key = max(self.max_key, len(unit))
            self.log.write("au %s %d %d %d %s" % (self.name, seq, 1 if key else 0, len(unit), s.hashes[i]))

    def _run(self):
        try:
            self._serve()
        except Exception as e:  # the camera ends rather than leave a mount without its stream
            if self.on_error:
                self.on_error("file mount /%s: %s: %s" % (self.name, type(e).__name__, e))
            raise

    def _serve(self):
        period = 1.0 / float(self.stream.rate)
        n = 0
        start = time.monotonic()
        while not stopping.is_set():
            last = n + self.burst - 1      # a burst goes out when its last unit is due
            due = start + last * period
            left = due - time.monotonic()
            if left > 0 and stopping.wait(left):
                return
            if time.monotonic() - due > 1.0:
                start = time.monotonic() - last * period   # a stall: a new grid, the same unit count
            sent = self.times(last)[1]
            for m in range(n, last + 1):
                self._send(m, sent)
            n = last + 1

    def stats(self):
        with self.lock:
            return {"playing": len(self.sinks), "frames": self.sent, "max_key_bytes": self.max_key,
                    "size": wxh(self.stream.size), "codec": self.codec, "loop_frames": self.stream.frames,
                    "rate": str(self.stream.rate), "audio": self.audio, "burst": self.burst}


class FileSource:
    """Serves the file mounts, each on a thread of its own."""

    def __init__(self, feeds, on_error):
        self.feeds = feeds
        for feed in feeds.values():
            feed.on_error = lambda message: GLib.idle_add(on_error, message)

    def mode(self):
        return "file"

    def start(self):
        for feed in self.feeds.values():
            feed.thread.start()

    def stop(self):
        stopping.set()
        for feed in self.feeds.values():
            if feed.thread.is_alive():
                feed.thread.join(2)

    def current_size(self):
        return None

    def set_active(self, name, playing):
        pass

    def set_size(self, size):
        raise CameraError("file mounts keep the size of their files")


# --- RTSP ------------------------------------------------------------------------------

class LoggingAuth(GstRtspServer.RTSPAuth):
    """The server's authentication, which also sees every request first."""

    def __init__(self, front):
        super().__init__()
        self.front = front

    def do_check(self, ctx, check):
        if check == GstRtspServer.RTSP_AUTH_CHECK_URL:
            self.front.request_seen(ctx)
        return GstRtspServer.RTSPAuth.do_check(self, ctx, check)


class LineLog:
    """Appends lines to a file (or nowhere), flushed at once."""

    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8") if path else None

    def write(self, line):
        if self.file is None:
            return
        with self.lock:
            self.file.write(line + "\n")
            self.file.flush()

    def close(self):
        if self.file is not None:
            self.file.close()


def cseq_of(message):
    result, value = message.get_header(GstRtsp.RTSPHeaderField.CSEQ, 0)
    return value if result == GstRtsp.RTSPResult.OK else None


class RtspFront:
    """The RTSP side: the listening socket (owned here, so that it can be
    closed and opened again) and the server that takes its connections."""

    def __init__(self, settings, feeds, log):
        self.settings = settings
        self.log = log
        self.server = GstRtspServer.RTSPServer()
        self.server.connect("client-connected", self._client_connected)
        auth = LoggingAuth(self)
        token = GstRtspServer.RTSPToken()
        token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, ROLE)
        if settings.user is not None:
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(settings.user, settings.password), token)
        else:
            auth.set_default_token(token)
        auth.set_realm(REALM)
        self.server.set_auth(auth)
        self.auth = auth
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_permission_for_role(ROLE, GstRtspServer.RTSP_PERM_MEDIA_FACTORY_ACCESS, True)
        permissions.add_permission_for_role(ROLE, GstRtspServer.RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, True)
        clock = Gst.SystemClock.obtain()
        mounts = self.server.get_mount_points()
        self.factories = []
        for name, feed in feeds.items():
            pay = "rtph265pay" if feed.codec == "h265" else "rtph264pay"
            # The audio: a tone in A-law (PCMA, 8 kHz), 20 ms a packet.
            audio = (" audiotestsrc name=tone is-live=true wave=sine freq=440 volume=0.2 samplesperbuffer=160 "
                     "! audio/x-raw,rate=8000,channels=1 ! alawenc ! rtppcmapay name=pay1 pt=8"
                     if feed.audio else "")
            factory = GstRtspServer.RTSPMediaFactory()
            factory.set_launch(
                "( appsrc name=src is-live=true format=time do-timestamp=false stream-type=stream "
                "max-bytes=33554432 leaky-type=downstream caps=\"video/x-%s,stream-format=byte-stream,"
                "alignment=au\" ! %s name=pay0 pt=96 config-interval=0%s )" % (feed.codec, pay, audio))
            factory.set_shared(True)
            factory.set_clock(clock)
            factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP | GstRtsp.RTSPLowerTrans.UDP)
            factory.set_permissions(permissions)
            factory.connect("media-configure", self._media_configure, feed)
            mounts.add_factory(feed.path, factory)
            self.factories.append(factory)
        self.pool = self.server.get_session_pool()
        GLib.timeout_add_seconds(2, self._cleanup_sessions)
        self.clients = {}      # GstRTSPClient -> connection number
        self.pending = {}      # GstRTSPClient -> {CSeq: (method, path)}
        self.connections = 0
        self.sessions = 0
        self.listener = None
        self.watch = None
        self.port = settings.port
        self._accepting = None

    # Listening.

    def running(self):
        return self.listener is not None

    def start(self):
        if self.listener is not None:
            return
        family = socket.AF_INET6 if ":" in self.settings.bind else socket.AF_INET
        sock = socket.socket(family, socket.SOCK_STREAM)
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.bind((self.settings.bind, self.port))
            sock.listen(128)
            sock.setblocking(False)
        except OSError:
            sock.close()
            raise
        self.port = sock.getsockname()[1]
        self.listener = sock
        self.watch = GLib.io_add_watch(sock.fileno(), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN, self._accept)

    def stop(self):
        if self.listener is not None:
            GLib.source_remove(self.watch)
            self.listener.close()
            self.listener = None
            self.watch = None
        self.server.client_filter(lambda server, client, *data: GstRtspServer.RTSPFilterResult.REMOVE)
        self.pool.filter(lambda pool, session, *data: GstRtspServer.RTSPFilterResult.REMOVE)

    def _accept(self, fd, condition):
        while self.listener is not None:
            try:
                conn, address = self.listener.accept()
            except (BlockingIOError, InterruptedError):
                break
            except OSError as e:
                sys.stderr.write("test_rtsp_camera: accept: %s\n" % e)
                break
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.connections += 1
            number = self.connections
            self.log.write("%d connect %s:%d" % (number, address[0], address[1]))
            try:
                gsocket = Gio.Socket.new_from_fd(conn.fileno())
            except GLib.Error:
                conn.close()
                self.log.write("%d disconnect" % number)
                continue
            conn.detach()
            self._accepting = number
            if not self.server.transfer_connection(gsocket, address[0], address[1], None):
                self.log.write("%d disconnect" % number)
            self._accepting = None
        return True

    def _cleanup_sessions(self):
        self.pool.cleanup()
        return True

    # Clients.

    def _client_connected(self, server, client):
        number = self._accepting if self._accepting is not None else 0
        self.clients[client] = number
        self.pending[client] = {}
        client.connect("closed", self._client_closed)
        client.connect("new-session", self._new_session)
        client.connect("send-message", self._send_message)

    def _client_closed(self, client):
        number = self.clients.pop(client, None)
        self.pending.pop(client, None)
        if number is not None:
            self.log.write("%d disconnect" % number)

    def _new_session(self, client, session):
        self.sessions += 1

    def request_seen(self, ctx):
        client = ctx.client
        request = ctx.request
        if client is None or request is None:
            return
        method = GstRtsp.rtsp_method_as_text(ctx.method) or "?"
        path = ctx.uri.abspath if ctx.uri is not None else "*"
        self.pending.setdefault(client, {})[cseq_of(request)] = (method, path or "/")

    def _send_message(self, client, _ctx, message):
        if message is None or message.get_type() != GstRtsp.RTSPMsgType.RESPONSE:
            return
        code = int(message.parse_response()[1])
        method, path = self.pending.get(client, {}).pop(cseq_of(message), ("-", "-"))
        self.log.write("%d %s %s %d" % (self.clients.get(client, 0), method, path, code))

    def _media_configure(self, factory, media, feed):
        tone = media.get_element().get_by_name("tone")
        if tone is not None:
            # The tone's source could seek, the video's cannot: the media must
            # not count as seekable, else a PLAY with a range would seek it
            # and fail.
            tone.get_static_pad("src").add_probe(Gst.PadProbeType.QUERY_UPSTREAM, _not_seekable)
        sink = MediaSink(media.get_element().get_by_name("src"))
        media.connect("unprepared", lambda m: feed.detach(sink))
        feed.attach(sink)


def _not_seekable(pad, info):
    """Answers a seeking query for the pad: it cannot seek (a new seeking
    query says so; the query is not writable from here)."""
    query = info.get_query()
    if query is not None and query.type == Gst.QueryType.SEEKING:
        return Gst.PadProbeReturn.HANDLED
    return Gst.PadProbeReturn.OK


# --- The camera and its control ----------------------------------------------------------

def call_in_main(function, timeout=10.0):
    """Runs `function` in the main loop and returns its result."""
    done = threading.Event()
    result = {}

    def run():
        try:
            result["value"] = function()
        except BaseException as e:  # handed to the caller
            result["error"] = e
        done.set()
        return False

    GLib.idle_add(run)
    if not done.wait(timeout):
        raise CameraError("the main loop did not answer within %g s" % timeout)
    if "error" in result:
        raise result["error"]
    return result.get("value")


class Camera:
    def __init__(self, settings, source, front, feeds):
        self.settings = settings
        self.source = source
        self.front = front
        self.feeds = feeds
        self.action_lock = threading.Lock()

    def change_size(self, size):
        self.source.set_size(size)

    def act(self, action):
        with self.action_lock:
            if action in ("stop", "restart"):
                call_in_main(self.front.stop)
                deadline = time.monotonic() + STOP_WAIT
                while self.front.clients and time.monotonic() < deadline:
                    time.sleep(0.02)
                if self.front.clients:
                    raise CameraError("%d client connections still open" % len(self.front.clients))
            if action in ("start", "restart"):
                try:
                    call_in_main(self.front.start)
                except OSError as e:
                    raise CameraError("cannot listen on port %d: %s" % (self.front.port, e))

    def stats(self):
        def collect():
            size = self.source.current_size()
            files = self.source.mode() == "file"
            return {"state": "running" if self.front.running() else "stopped",
                    "mode": self.source.mode(),
                    "port": self.front.port,
                    "size": None if files else wxh(size),
                    "sub_size": None if files else wxh(self.settings.sub_size),
                    "clients": len(self.front.clients),
                    "connections": self.front.connections,
                    "sessions": self.front.sessions}
        result = call_in_main(collect)
        result["streams"] = {feed.path[1:]: feed.stats() for feed in self.feeds.values()}
        return result


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "TestRtspCamera/1.0"
    sys_version = ""
    timeout = 60

    def log_message(self, format, *args):
        pass

    def _reply(self, code, body, content_type="text/plain"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.close_connection = True
        target = self.path
        if not target.startswith("/"):
            parts = urlsplit(target)
            target = (parts.path or "/") + ("?" + parts.query if parts.query else "")
        path, _, query = target.partition("?")
        if path != CONTROL_PATH:
            self._reply(404, b"404 Not Found\n")
            return
        action, size, want_stats = None, None, False
        for name, value in parse_qsl(query, keep_blank_values=True):
            if name == "action" and value in ("stop", "start", "restart"):
                action = value
            elif name == "size" and parse_wxh(value):
                size = parse_wxh(value)
            elif name == "stats" and value == "":
                want_stats = True
            else:
                self._reply(400, ("bad control parameter %s=%s\n" % (name, value)).encode())
                return
        camera = self.server.camera
        try:
            if size is not None:
                camera.change_size(size)
            if action is not None:
                camera.act(action)
            body = (json.dumps(camera.stats()) + "\n").encode() if want_stats else None
        except CameraError as e:
            self._reply(500, ("%s\n" % e).encode())
            return
        if body is None:
            self._reply(200, b"ok\n")
        else:
            self._reply(200, body, "application/json")


class ControlServer(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def __init__(self, address, camera):
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        super().__init__(address, ControlHandler)
        self.camera = camera


# --- Command line ------------------------------------------------------------------

def size_argument(text):
    size = parse_wxh(text)
    if size is None:
        raise argparse.ArgumentTypeError("expected WxH with even sides %d..%d, e.g. 640x360"
                                         % (MIN_SIDE, MAX_SIDE))
    return size


def rate_argument(text):
    try:
        rate = Fraction(text).limit_denominator(1001)
    except (ValueError, ZeroDivisionError):
        raise argparse.ArgumentTypeError("expected a number of frames per second")
    if not 0 < rate <= MAX_RATE:
        raise argparse.ArgumentTypeError("expected a rate above 0 and up to %d" % MAX_RATE)
    return rate


def int_argument(low, high):
    def parse(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError("expected a whole number")
        if not low <= value <= high:
            raise argparse.ArgumentTypeError("expected %d..%d" % (low, high))
        return value
    return parse


def seconds_argument(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("expected a number of seconds")
    if not 0 < value <= 600:
        raise argparse.ArgumentTypeError("expected seconds above 0 and up to 600")
    return value


# Still test patterns (the same picture on every frame) that can stand behind the ball.
BACKDROPS = ("smpte75", "smpte100", "checkers-1", "checkers-2", "checkers-4", "checkers-8", "circular",
             "gradient", "colors", "pinwheel", "spokes", "gamut", "bar", "chroma-zone-plate")


def backdrop_argument(text):
    if text not in BACKDROPS:
        raise argparse.ArgumentTypeError("expected one of %s" % ", ".join(BACKDROPS))
    return text


STREAM_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9_.-]{0,63}")


def stream_argument(text):
    name, sep, path = text.partition("=")
    if not sep or not STREAM_NAME.fullmatch(name) or not path:
        raise argparse.ArgumentTypeError("expected NAME=PATH, NAME of letters, digits, '_', '.' and '-'")
    return name, path


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Loopback RTSP test camera serving H.264 and H.265 (see the module docstring).")
    parser.add_argument("--port", type=int_argument(0, 65535), default=0,
                        help="RTSP port; 0 picks a free one (default)")
    parser.add_argument("--bind", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port-file", help="write the RTSP port here once listening")
    parser.add_argument("--control-port", type=int_argument(0, 65535), default=0,
                        help="control port; 0 picks a free one (default)")
    parser.add_argument("--control-port-file", help="write the control port here once listening")
    parser.add_argument("--log", help="append a line per RTSP request and connection to this file")
    parser.add_argument("--user", help="require RTSP Basic authentication with this user")
    parser.add_argument("--password", help="... and this password")
    parser.add_argument("--size", type=size_argument, default=(640, 360),
                        help="WxH of /h264 and /h265 (default 640x360)")
    parser.add_argument("--sub-size", type=size_argument, default=(640, 360),
                        help="WxH of /h264sub (default 640x360)")
    parser.add_argument("--rate", type=rate_argument, default=Fraction(25),
                        help="frames per second (default 25)")
    parser.add_argument("--gop", type=int_argument(1, 1000), default=25,
                        help="a key frame every N frames (default 25)")
    parser.add_argument("--bitrate", type=int_argument(50, 200000), default=DEFAULT_BITRATE,
                        help="kbit/s of /h264 and /h265 (default %d)" % DEFAULT_BITRATE)
    parser.add_argument("--backdrop", type=backdrop_argument,
                        help="still test pattern behind the ball (default: black)")
    parser.add_argument("--pre-encoded", type=seconds_argument, metavar="SECONDS",
                        help="serve SECONDS of pre-encoded streams in a loop")
    parser.add_argument("--stream", type=stream_argument, action="append", default=[], metavar="NAME=PATH",
                        help="serve the stream file PATH (made by make_test_streams.py) at /NAME; repeatable")
    parser.add_argument("--audio", action="store_true", help="an audio stream beside the video of every file mount")
    parser.add_argument("--burst", type=int_argument(1, 250), default=1, metavar="N",
                        help="file mounts send their access units N at a time (default 1)")
    parser.add_argument("--self-test", action="store_true", help="run the built-in checks and exit")
    args = parser.parse_args(argv)
    if args.self_test:
        return args
    if (args.user is None) != (args.password is None):
        parser.error("--user and --password go together")
    names = [name for name, _ in args.stream]
    if len(set(names)) != len(names):
        parser.error("two --stream with the same NAME")
    if args.stream and args.pre_encoded:
        parser.error("--stream and --pre-encoded do not go together")
    if not args.stream and (args.audio or args.burst != 1):
        parser.error("--audio and --burst go with --stream")
    return args


def main(argv=None):
    args = parse_arguments(argv)
    if args.self_test:
        return self_test()
    Gst.init(None)
    log = LineLog(args.log)
    if args.stream:
        feeds = {}
        for name, path in args.stream:
            try:
                stream = load_stream(path)
            except StreamError as e:
                sys.stderr.write("test_rtsp_camera: %s\n" % e)
                log.close()
                return 1
            feeds[name] = FileFeed(name, stream, log, args.burst, args.audio)
    else:
        feeds = {name: Feed(name, args.rate) for name in STREAMS}
    loop = GLib.MainLoop()
    failure = []

    def fail(message):
        if not failure:
            failure.append(message)
            sys.stderr.write("test_rtsp_camera: %s\n" % message)
        loop.quit()

    try:
        if args.stream:
            source = FileSource(feeds, fail)
        elif args.pre_encoded:
            frames = max(args.gop, int(math.ceil(args.pre_encoded * float(args.rate) / args.gop)) * args.gop)
            began = time.monotonic()
            loops = encode_loops(args, args.size, list(STREAMS), frames)
            sys.stderr.write("test_rtsp_camera: pre-encoded %d frames of each stream in %.1f s\n"
                             % (frames, time.monotonic() - began))
            source = LoopSource(args, feeds, loops, frames)
        else:
            source = LiveSource(args, feeds, fail)
        source.start()
    except (CameraError, GLib.Error) as e:
        sys.stderr.write("test_rtsp_camera: %s\n" % (e.message if isinstance(e, GLib.Error) else e))
        log.close()
        return 1
    front = RtspFront(args, feeds, log)
    try:
        front.start()
    except OSError as e:
        sys.stderr.write("test_rtsp_camera: cannot listen on %s port %d: %s\n" % (args.bind, args.port, e))
        source.stop()
        log.close()
        return 1
    camera = Camera(args, source, front, feeds)
    try:
        control = ControlServer((args.bind, args.control_port), camera)
    except OSError as e:
        sys.stderr.write("test_rtsp_camera: cannot listen on %s port %d: %s\n"
                         % (args.bind, args.control_port, e))
        source.stop()
        log.close()
        return 1
    threading.Thread(target=control.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()

    def terminate():
        front.stop()
        deadline = time.monotonic() + STOP_WAIT

        def wait_for_clients():
            if front.clients and time.monotonic() < deadline:
                return True
            loop.quit()
            return False

        GLib.timeout_add(20, wait_for_clients)
        return True

    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGTERM, terminate)
    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGINT, terminate)
    if args.port_file:
        write_port_file(args.port_file, front.port)
    if args.control_port_file:
        write_port_file(args.control_port_file, control.server_address[1])
    sys.stdout.write("port %d\ncontrol %d\n" % (front.port, control.server_address[1]))
    sys.stdout.flush()
    try:
        loop.run()
    finally:
        stopping.set()
        control.shutdown()
        control.server_close()
        source.stop()
        log.close()
    return 1 if failure else 0


# --- Self-test ---------------------------------------------------------------------

class SelfTestFailure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise SelfTestFailure(message)


def wait_until(predicate, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def run_tool(argv, timeout=30):
    """(exit status, stdout, stderr) of a program run to the end."""
    try:
        proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise SelfTestFailure("%s took more than %d s: %s" % (argv[0], timeout, " ".join(argv)))
    return proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")


def ffprobe_json(url, *entries, seconds=None, timeout=30):
    argv = ["ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-timeout", "10000000"]
    if seconds is not None:
        argv += ["-read_intervals", "%%+%g" % seconds]
    argv += list(entries) + ["-of", "json", url]
    code, out, err = run_tool(argv, timeout)
    expect(code == 0, "ffprobe %s failed (exit %d): %s" % (url, code, err.strip()))
    return json.loads(out)


def stream_info(url):
    """(codec name, width, height) of the video stream ffprobe finds."""
    streams = ffprobe_json(url, "-show_entries", "stream=codec_name,width,height").get("streams") or []
    expect(len(streams) == 1, "%s: %d streams" % (url, len(streams)))
    st = streams[0]
    return st.get("codec_name"), st.get("width"), st.get("height")


def hexdump_bytes(text):
    """The bytes of ffprobe's -show_data dump (16 bytes a line, hex at
    columns 10..50)."""
    return bytes.fromhex("".join(line[10:50].replace(" ", "") for line in text.strip("\n").split("\n")))


class Packet:
    def __init__(self, entry):
        self.pts = int(entry["pts"]) if "pts" in entry else None
        self.key = "K" in entry.get("flags", "")
        self.hash = entry.get("data_hash")
        self.data = hexdump_bytes(entry["data"]) if "data" in entry else None


def capture(url, seconds, data=False):
    """The packets ffprobe reads from `url` in `seconds` of stream time."""
    entries = "packet=pts,flags,data_hash" + (",data" if data else "")
    args = ["-select_streams", "v:0", "-show_entries", entries, "-show_data_hash", "sha256"]
    if data:
        args.append("-show_data")
    packets = [Packet(p) for p in ffprobe_json(url, *args, seconds=seconds).get("packets", [])]
    expect(packets, "%s: no packets" % url)
    return packets


def in_parallel(*calls):
    """Runs the calls (function, delay before it starts) at once; their results."""
    results = [None] * len(calls)
    errors = []

    def run(i, function, delay):
        time.sleep(delay)
        try:
            results[i] = function()
        except BaseException as e:
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i,) + call) for i, call in enumerate(calls)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return results


def start_codes(data):
    """[(start code length, NAL header offset)] of an access unit."""
    found = []
    i = data.find(b"\x00\x00\x01")
    while i >= 0:
        found.append((4 if i > 0 and data[i - 1] == 0 else 3, i + 3))
        i = data.find(b"\x00\x00\x01", i + 3)
    return found


def check_access_units(codec, packets, gop, what, step=3600):
    """Every packet is one access unit as the camera must send them; key
    frames come exactly every `gop` frames; time stamps `step` apart."""
    kinds = list(PARAMETER_SETS[codec])
    keys = []
    for n, p in enumerate(packets):
        types = describe_access_unit(codec, p.data)
        expect(types, "%s: packet %d holds no NAL unit" % (what, n))
        expect(DELIMITER[codec] not in types, "%s: packet %d holds an access unit delimiter: %s"
               % (what, n, types))
        key_slices = [t for t in types if is_key_slice(codec, t)]
        slices = [t for t in types if is_slice(codec, t)]
        expect(slices, "%s: packet %d holds no slice: %s" % (what, n, types))
        expect(len(slices) == 1, "%s: packet %d holds %d slices: %s" % (what, n, len(slices), types))
        expect(p.key == bool(key_slices), "%s: packet %d is flagged %s but holds %s"
               % (what, n, "key" if p.key else "not key", types))
        if p.key:
            keys.append(n)
            expect(types[:len(kinds)] == kinds and all(types.count(t) == 1 for t in kinds),
                   "%s: key frame %d holds %s, not each parameter set %s once in front"
                   % (what, n, types, kinds))
        else:
            expect(not any(t in kinds for t in types), "%s: packet %d is not a key frame but holds "
                   "parameter sets: %s" % (what, n, types))
    expect(len(keys) >= 2, "%s: %d key frames in %d packets" % (what, len(keys), len(packets)))
    spacing = {b - a for a, b in zip(keys, keys[1:])}
    expect(spacing == {gop}, "%s: key frames at %s, not every %d" % (what, keys, gop))
    stamps = [p.pts for p in packets[1:]]
    expect(None not in stamps, "%s: a packet after the first has no time stamp" % what)
    steps = {b - a for a, b in zip(stamps, stamps[1:])}
    expect(steps == {step}, "%s: time stamp steps %s, not %d" % (what, sorted(steps), step))


def check_same_packets(first, second, what):
    """The stretch both captures hold is the same packets. The first packet
    of each capture is left out: it may begin with the start code the
    stream before it would have had."""
    a, b = first[1:], second[1:]
    try:
        j = [p.hash for p in a].index(b[0].hash)
    except ValueError:
        raise SelfTestFailure("%s: the second client's packets are not among the first's" % what)
    overlap = min(len(a) - j, len(b))
    expect(overlap >= 20, "%s: the clients share only %d packets" % (what, overlap))
    for i in range(overlap):
        x, y = a[j + i], b[i]
        expect((x.hash, x.key) == (y.hash, y.key), "%s: packet %d of the shared stretch differs" % (what, i))
        expect(x.pts - a[j].pts == y.pts - b[0].pts, "%s: time stamps of packet %d differ in step"
               % (what, i))
    expect(any(p.key for p in b[:overlap]), "%s: no key frame in the shared stretch" % what)
    return overlap


def _annexb(*nals, short=False):
    code = b"\x00\x00\x01" if short else START_CODE
    return b"".join(code + bytes.fromhex(n) for n in nals)


# (what, codec, access unit, the NAL units (hex) its normalised form holds)
NORMALISATION_CASES = [
    ("H.264, 4-byte start codes", "h264", _annexb("6742", "68ce", "6588"), ["6742", "68ce", "6588"]),
    ("H.264, 3-byte start codes, a delimiter, zero bytes after NAL units", "h264",
     bytes.fromhex("000001 09f0  00000001 6742 0000  000001 68ce  00000001 6588 0000"),
     ["6742", "68ce", "6588"]),
    ("H.264, a unit that is only a delimiter", "h264", _annexb("09f0"), []),
    ("H.264, bytes before the first start code", "h264", b"\x12\x34" + _annexb("4188"), ["4188"]),
    ("H.265, a delimiter (type 35) and a trailing zero", "hevc",
     _annexb("460150", "40010c", "2601af", short=True) + b"\x00", ["40010c", "2601af"]),
    ("H.265, type 9 is a slice, not a delimiter", "h265", _annexb("1201dd"), ["1201dd"]),
    ("H.265, type 35 is a delimiter, not a slice as in H.264", "h264", _annexb("4601"), ["4601"]),
]


class FakeAppsrc:
    """Stands for a media's appsrc: its clock says the media has played for
    `now` ns; it keeps the (pts, dts) of what is pushed."""

    def __init__(self, now):
        self.now = now
        self.current_state = Gst.State.PLAYING
        self.pushed = []

    def get_clock(self):
        return self

    def get_time(self):
        return 1000 * Gst.SECOND + self.now

    def get_base_time(self):
        return 1000 * Gst.SECOND

    def emit(self, signal, buf):
        self.pushed.append((buf.pts, buf.dts))
        return Gst.FlowReturn.OK


MS = Gst.MSECOND
# (what, the media's running time at the first unit, [(pts, dts, key)] pushed
# in the camera's time, [(pts, dts)] the media must get: None for a unit it
# refuses)
MEDIA_TIME_CASES = [
    ("one time stamp (live, pre-encoded)", 5000 * MS, [(80 * MS, None, True), (120 * MS, None, False)],
     [(5000 * MS, 5000 * MS), (5040 * MS, 5040 * MS)]),
    ("the media starts with a key frame", 0, [(40 * MS, None, False), (80 * MS, None, True)],
     [None, (0, 0)]),
    ("B frames: decode time first", 1000 * MS, [(80 * MS, 0, True), (160 * MS, 40 * MS, False)],
     [(1080 * MS, 1000 * MS), (1160 * MS, 1040 * MS)]),
    ("a burst's key frame as the media starts: shown before it is sent", 0,
     [(80 * MS, 120 * MS, True), (160 * MS, 120 * MS, False)], [(0, 40 * MS), (80 * MS, 40 * MS)]),
]


def check_media_times():
    Gst.init(None)
    for what, now, units, want in MEDIA_TIME_CASES:
        src = FakeAppsrc(now)
        sink = MediaSink(src)
        took = [sink.push(b"\x00\x00\x00\x01\x65", key, pts, 40 * MS, dts) for pts, dts, key in units]
        expect(took == [w is not None for w in want], "%s: taken %s" % (what, took))
        expect(src.pushed == [w for w in want if w is not None], "%s: the media got (pts, dts) %s, not %s"
               % (what, src.pushed, [w for w in want if w is not None]))


def check_normalisation():
    for what, codec, data, nals in NORMALISATION_CASES:
        want = hashlib.sha256(b"".join(START_CODE + bytes.fromhex(n) for n in nals)).hexdigest()
        got = normalized_au_hash(data, codec)
        expect(got == want, "%s: hash %s, not that of %s" % (what, got[:12], nals))
    a = normalized_au_hash(_annexb("6742", "68ce", "6588"), "h264")
    b = normalized_au_hash(_annexb("6742", "68ce", "6589"), "h264")
    expect(a != b, "two access units that differ in one byte have the same hash")


def loop_position(stream, hashes):
    """The loop index of the first of `hashes` (normalised access units a
    client got in a row); each must be the next unit of the loop."""
    expect(hashes[0] in stream.hashes, "the first unit received is none of the file's")
    j = stream.hashes.index(hashes[0])
    for m, h in enumerate(hashes):
        expect(h == stream.hashes[(j + m) % stream.frames], "unit %d received is not the file's unit %d"
               % (m, (j + m) % stream.frames))
    return j


def presentation_ticks(stream, j, count):
    """90 kHz presentation times of `count` units of the endless loop from
    loop index j on, relative to the first."""
    frames = [stream.pts[(j + m) % stream.frames] + stream.frames * ((j + m) // stream.frames)
              for m in range(count)]
    return [int((f - frames[0]) * Fraction(90000) / stream.rate) for f in frames]


def check_file_packets(stream, packets, what, slack=0):
    """ffmpeg's packets of a file mount are the file's access units in
    decode order (by normalised hash and key flag), through the loop's
    wrap, with the file's presentation times as time stamp steps, give or
    take `slack` 90 kHz units. Returns their normalised hashes."""
    hashes = [normalized_au_hash(p.data, stream.codec) for p in packets]
    expect(len(packets) > stream.frames, "%s: %d packets, not the whole loop of %d"
           % (what, len(packets), stream.frames))
    try:
        j = loop_position(stream, hashes)
    except SelfTestFailure as e:
        raise SelfTestFailure("%s: %s" % (what, e))
    expect(stream.keys[j], "%s: the first unit is not a key frame" % what)
    keys = [stream.keys[(j + m) % stream.frames] for m in range(len(packets))]
    expect([p.key for p in packets] == keys, "%s: key flags differ from the file's" % what)
    stamps = [p.pts for p in packets[1:]]
    expect(None not in stamps, "%s: a packet after the first has no time stamp" % what)
    want = presentation_ticks(stream, j + 1, len(stamps))
    got = [t - stamps[0] for t in stamps]
    wrong = [m for m, (a, b) in enumerate(zip(got, want)) if abs(a - b) > slack]
    expect(not wrong, "%s: time stamps %s from packet %d on, the file's presentation times %s"
           % (what, got[wrong[0]:wrong[0] + 8], wrong[0] + 1, want[wrong[0]:wrong[0] + 8]) if wrong else "")
    return hashes


AU_LINE = re.compile(r"au (\S+) (\d+) ([01]) (\d+) ([0-9a-f]{64})")


def au_lines(lines, stream, mount, what):
    """The access units the log shows sent on `mount` ([hash]); checks each
    line's form, the numbering and that each is a unit of the file."""
    sent = []
    known = {(h, k, len(u)) for h, k, u in zip(stream.hashes, stream.keys, stream.units)}
    for line in lines:
        if not line.startswith("au "):
            continue
        m = AU_LINE.fullmatch(line)
        expect(m, "%s: log line %r" % (what, line))
        if m.group(1) != mount:
            continue
        expect(int(m.group(2)) == len(sent) + 1, "%s: unit %s logged after %d" % (what, m.group(2), len(sent)))
        expect((m.group(5), m.group(3) == "1", int(m.group(4))) in known,
               "%s: logged unit %s is not one of the file's" % (what, m.group(2)))
        sent.append(m.group(5))
    return sent


def check_in_log(received, sent, what):
    """What a client received is a stretch of what the log says was sent."""
    n = len(received)
    expect(any(sent[i:i + n] == received for i in range(len(sent) - n + 1)),
           "%s: the %d units received are not a stretch of the %d the log shows sent" % (what, n, len(sent)))


class Client:
    """ffmpeg reading a mount until it ends or is stopped."""

    def __init__(self, url):
        self.proc = subprocess.Popen(
            ["ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-timeout", "10000000",
             "-i", url, "-c", "copy", "-f", "null", "-"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def ended(self, timeout):
        try:
            self.proc.wait(timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class SelfTestServer:
    """A camera of the self-test's own, on a free port (or `port`)."""

    def __init__(self, work, name, *args, port=0):
        self.name = name
        self.port_file = os.path.join(work, name + ".port")
        self.control_file = os.path.join(work, name + ".control")
        self.log = os.path.join(work, name + ".log")
        self.stderr = os.path.join(work, name + ".stderr")
        for path in (self.port_file, self.control_file):
            if os.path.exists(path):
                os.unlink(path)
        with open(self.stderr, "ab") as err:
            self.proc = subprocess.Popen(
                [sys.executable, os.path.abspath(__file__), "--port", str(port), "--port-file", self.port_file,
                 "--control-port-file", self.control_file, "--log", self.log] + list(args),
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
        head = b""
        deadline = time.monotonic() + 60
        fd = self.proc.stdout.fileno()
        while head.count(b"\n") < 2:
            readable, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(fd, 4096) if readable else b""
            if not chunk:
                self.kill()
                raise SelfTestFailure("%s: no 'port N' and 'control M' lines (got %r; stderr: %s)"
                                      % (name, head, self.error_text()))
            head += chunk
        m = re.fullmatch(rb"port (\d+)\ncontrol (\d+)\n", head)
        expect(m, "%s: first lines %r" % (name, head))
        self.port, self.control_port = int(m.group(1)), int(m.group(2))

    def error_text(self):
        with open(self.stderr, "rb") as f:
            return f.read().decode(errors="replace").strip()

    def url(self, path, credentials=None):
        return "rtsp://%s127.0.0.1:%d%s" % (credentials + "@" if credentials else "", self.port, path)

    def control(self, query, expect_code=200):
        conn = http.client.HTTPConnection("127.0.0.1", self.control_port, timeout=120)
        try:
            conn.request("GET", CONTROL_PATH + "?" + query)
            reply = conn.getresponse()
            body = reply.read()
        finally:
            conn.close()
        expect(reply.status == expect_code, "control %s answered %d (%s), not %d"
               % (query, reply.status, body.decode(errors="replace").strip(), expect_code))
        return json.loads(body) if "stats" in query.split("&") else body

    def log_lines(self):
        with open(self.log, encoding="utf-8") as f:
            return f.read().splitlines()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def check_log(lines, what):
    """Every line has one of the documented forms; each connection opens
    before its requests and closes after them. Returns {N: [lines]}."""
    by_connection = {}
    for line in lines:
        m = re.fullmatch(r"(\d+) (connect \S+:\d+|disconnect|[A-Z_]+ /\S* \d{3}|- - \d{3})", line)
        expect(m, "%s: log line %r" % (what, line))
        n, rest = int(m.group(1)), m.group(2)
        entries = by_connection.setdefault(n, [])
        if rest.startswith("connect"):
            expect(not entries, "%s: connection %d connects twice" % (what, n))
        else:
            expect(entries and entries[0].startswith("connect"),
                   "%s: connection %d logs %r before connecting" % (what, n, rest))
            expect(entries[-1] != "disconnect", "%s: connection %d logs %r after closing" % (what, n, rest))
        entries.append(rest)
    return by_connection


class RtpUnit:
    """An access unit as RTP packets brought it: its RTP time stamp, NAL
    unit types, and when its first and last packets arrived."""

    def __init__(self, ts, first):
        self.ts = ts
        self.first = first
        self.last = first
        self.types = []


class RawRtspClient:
    """A bare RTSP client over TCP (interleaved RTP): DESCRIBE, SETUP of
    every stream of the SDP, PLAY, then RTP packets as they arrive. It sees
    what ffmpeg hides: RTP time stamps and arrival times."""

    def __init__(self, url, timeout=15):
        parts = urlsplit(url)
        self.url = url
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=timeout)
        self.buf = b""
        self.cseq = 0
        self.session = None
        _, headers, body = self.request("DESCRIBE", url, {"Accept": "application/sdp"})
        self.sdp = body.decode(errors="replace")
        base = headers.get("content-base", url).rstrip("/")
        self.media = []         # (media line, control URL)
        for section in self.sdp.split("\nm=")[1:]:
            control = re.search(r"^a=control:(\S+)", section, re.M)
            target = control.group(1) if control else ""
            if not target.startswith("rtsp://"):
                target = base + "/" + target
            self.media.append((section.split("\n", 1)[0].strip(), target))
        for n, (_, target) in enumerate(self.media):
            extra = {"Transport": "RTP/AVP/TCP;unicast;interleaved=%d-%d" % (2 * n, 2 * n + 1)}
            _, headers, _ = self.request("SETUP", target, extra)
            self.session = headers["session"].split(";")[0]
        self.request("PLAY", base, {"Range": "npt=0.000-"})

    def _read(self, count):
        while len(self.buf) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise SelfTestFailure("%s: the server closed the connection" % self.url)
            self.buf += chunk
        data, self.buf = self.buf[:count], self.buf[count:]
        return data

    def request(self, method, url, extra):
        self.cseq += 1
        head = "%s %s RTSP/1.0\r\nCSeq: %d\r\n" % (method, url, self.cseq)
        if self.session:
            head += "Session: %s\r\n" % self.session
        head += "".join("%s: %s\r\n" % item for item in extra.items())
        self.sock.sendall((head + "\r\n").encode())
        while True:
            if self.buf[:1] == b"$":
                self._read(4 + struct.unpack("!H", self._read(4)[2:4])[0] - 4)
                continue
            while b"\r\n\r\n" not in self.buf:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise SelfTestFailure("%s: no answer to %s" % (self.url, method))
                self.buf += chunk
            text, self.buf = self.buf.split(b"\r\n\r\n", 1)
            lines = text.decode("latin-1").split("\r\n")
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            body = self._read(int(headers.get("content-length", "0")))
            if headers.get("cseq") != str(self.cseq):
                continue
            code = int(lines[0].split()[1])
            expect(code == 200, "%s %s answered %s" % (method, url, lines[0]))
            return code, headers, body

    def units(self, codec, count, timeout=20):
        """The first `count` whole video access units (RTP channel 0, ended
        by the marker bit), and the number of audio packets (channel 2)
        that came meanwhile."""
        units, audio, current = [], 0, None
        deadline = time.monotonic() + timeout
        while len(units) < count:
            expect(time.monotonic() < deadline, "%s: %d access units in %g s" % (self.url, len(units), timeout))
            header = self._read(4)
            expect(header[:1] == b"$", "%s: %r where an interleaved packet belongs" % (self.url, header))
            channel, length = header[1], struct.unpack("!H", header[2:4])[0]
            packet = self._read(length)
            now = time.monotonic()
            if channel == 2:
                audio += 1
            if channel != 0:
                continue
            marker = packet[1] & 0x80
            ts = struct.unpack("!I", packet[4:8])[0]
            start = 12 + 4 * (packet[0] & 0x0F)
            if packet[0] & 0x10:
                start += 4 + 4 * struct.unpack("!H", packet[start + 2:start + 4])[0]
            if current is None or current.ts != ts:
                current = RtpUnit(ts, now)
            current.last = now
            current.types += rtp_nal_types(codec, packet[start:])
            if marker:
                units.append(current)
                current = None
        return units, audio

    def close(self):
        self.sock.close()


def rtp_nal_types(codec, payload):
    """The types of the NAL units that begin in an RTP payload (single NAL
    unit, aggregation or the first fragment of a fragmented unit)."""
    if codec == "h264":
        t = payload[0] & 0x1F
        if t == 24:                 # STAP-A: 16-bit sizes, NAL units
            types, i = [], 1
            while i + 2 < len(payload):
                size = struct.unpack("!H", payload[i:i + 2])[0]
                types.append(payload[i + 2] & 0x1F)
                i += 2 + size
            return types
        if t == 28:                 # FU-A
            return [payload[1] & 0x1F] if payload[1] & 0x80 else []
        return [t]
    t = (payload[0] >> 1) & 0x3F
    if t == 48:                     # AP
        types, i = [], 2
        while i + 2 < len(payload):
            size = struct.unpack("!H", payload[i:i + 2])[0]
            types.append((payload[i + 2] >> 1) & 0x3F)
            i += 2 + size
        return types
    if t == 49:                     # FU
        return [payload[2] & 0x3F] if payload[2] & 0x80 else []
    return [t]


def refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
    except ConnectionRefusedError:
        return True
    except OSError:
        return False
    return False


def self_test():
    results = []
    work = tempfile.mkdtemp(prefix="test-rtsp-camera-self-test-")
    servers = []
    clients = []

    def check(name, function):
        began = time.monotonic()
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
            print("ok   %s (%.1f s)" % (name, time.monotonic() - began), flush=True)

    def client(url):
        c = Client(url)
        clients.append(c)
        return c

    started = time.monotonic()
    try:
        main_server = SelfTestServer(work, "main", "--sub-size", "320x180", "--gop", "10")
        servers.append(main_server)
        state = {"server": main_server, "sessions": 0}

        def port_files():
            s = state["server"]
            with open(s.port_file) as f:
                expect(f.read() == "%d\n" % s.port, "the port file does not hold the RTSP port")
            with open(s.control_file) as f:
                expect(f.read() == "%d\n" % s.control_port, "the control port file does not hold the port")

        def streams():
            s = state["server"]
            got = in_parallel((lambda: stream_info(s.url("/h264")), 0),
                              (lambda: stream_info(s.url("/h265")), 0),
                              (lambda: stream_info(s.url("/h264sub")), 0))
            expect(got == [("h264", 640, 360), ("hevc", 640, 360), ("h264", 320, 180)],
                   "ffprobe sees %s" % got)
            code, _, err = run_tool(["ffprobe", "-v", "error", "-rtsp_transport", "tcp", s.url("/nothing")])
            expect(code != 0 and "404" in err, "an unknown mount: exit %d, %s" % (code, err.strip()))
            state["sessions"] += 3

        def shared_streams():
            s = state["server"]
            h264a, h264b, h265a, h265b, during = in_parallel(
                (lambda: capture(s.url("/h264"), 3.2, data=True), 0),
                (lambda: capture(s.url("/h264"), 1.8, data=True), 0.9),
                (lambda: capture(s.url("/h265"), 3.2, data=True), 0),
                (lambda: capture(s.url("/h265"), 1.8, data=True), 0.9),
                (lambda: s.control("stats"), 2.2))
            state["sessions"] += 4
            # Two clients on each mount, one media each.
            expect(during["clients"] == 4 and during["streams"]["h264"]["playing"] == 1
                   and during["streams"]["h265"]["playing"] == 1 and during["streams"]["h264sub"]["playing"] == 0,
                   "while two clients read /h264 and /h265, stats show %s" % during)
            for codec, packets, what in (("h264", h264a, "/h264 first client"),
                                         ("h264", h264b, "/h264 second client"),
                                         ("h265", h265a, "/h265 first client"),
                                         ("h265", h265b, "/h265 second client")):
                check_access_units(codec, packets, 10, what)
            check_same_packets(h264a, h264b, "/h264")
            check_same_packets(h265a, h265b, "/h265")
            # How ffmpeg hands over the access units (documented above).
            for packets in (h264a, h264b, h265a, h265b):
                expect(packets[0].pts is None and packets[1].pts is not None,
                       "time stamps of the first packets: %s" % [p.pts for p in packets[:2]])
            for p in h264a:
                expect({n for n, _ in start_codes(p.data)} == {4}, "/h264: a start code not of 4 bytes")
            for packets in (h265a, h265b):
                expect(start_codes(packets[0].data)[0][0] == 4, "/h265: the first packet does not begin "
                       "with a 4-byte start code")
            for n, p in enumerate(h265a[1:-1], 1):
                codes = start_codes(p.data)
                expect(codes[0][0] == 3 and all(c == 4 for c, _ in codes[1:]) and p.data.endswith(b"\x00"),
                       "/h265 packet %d: start codes %s, last byte %02x" % (n, codes, p.data[-1]))

        def log_and_stats():
            s = state["server"]
            by_connection = check_log(s.log_lines(), "main log")
            expect(len(by_connection) == 8, "%d connections logged, 8 made" % len(by_connection))
            for n, entries in by_connection.items():
                expect(entries[-1] == "disconnect", "connection %d: no disconnect: %s" % (n, entries))
            playing = [e for e in by_connection.values() if "PLAY /h264 200" in e or "PLAY /h265 200" in e]
            expect(len(playing) == 6, "%d connections played /h264 or /h265, 6 did" % len(playing))
            for entries in playing:
                path = "/h264" if "PLAY /h264 200" in entries else "/h265"
                expect(entries[1:] == ["OPTIONS %s 200" % path, "DESCRIBE %s 200" % path,
                                       "SETUP %s/stream=0 200" % path, "PLAY %s 200" % path,
                                       "TEARDOWN %s 200" % path, "disconnect"],
                       "a connection logged %s" % entries)
            expect(any("DESCRIBE /nothing 404" in e for e in by_connection.values()), "no 404 logged")
            st = s.control("stats")
            expect((st["sessions"], st["connections"], st["clients"], st["state"], st["mode"])
                   == (state["sessions"], 8, 0, "running", "live"), "stats %s" % st)
            expect(st["streams"]["h264"]["max_key_bytes"] > 0 and st["streams"]["h264"]["playing"] == 0,
                   "stream stats %s" % st["streams"])
            s.control("bogus=1", 400)
            s.control("size=641x360", 400)
            s.control("action=pause", 400)

        def size_change():
            s = state["server"]
            timing = {}

            def change():
                began = time.monotonic()
                s.control("size=320x240")
                timing["answer"] = time.monotonic() - began

            frames, _ = in_parallel(
                (lambda: ffprobe_json(s.url("/h264"), "-show_entries", "frame=width,height,key_frame",
                                      seconds=3.0), 0),
                (change, 1.5))
            sizes = [(f["width"], f["height"], f["key_frame"]) for f in frames.get("frames", [])]
            expect(sizes and sizes[0][:2] == (640, 360) and sizes[-1][:2] == (320, 240),
                   "sizes from %s to %s" % (sizes[:1], sizes[-1:]))
            switch = next(i for i, f in enumerate(sizes) if f[:2] == (320, 240))
            expect(all(f[:2] == (640, 360) for f in sizes[:switch]) and all(f[:2] == (320, 240) for f in sizes[switch:]),
                   "the size switches back and forth")
            expect(sizes[switch][2] == 1, "the first frame at the new size is not a key frame")
            expect(timing["answer"] < 3, "the size change took %.1f s" % timing["answer"])
            got = in_parallel((lambda: stream_info(s.url("/h265")), 0), (lambda: stream_info(s.url("/h264sub")), 0))
            expect(got == [("hevc", 320, 240), ("h264", 320, 180)], "after the change ffprobe sees %s" % got)
            expect(s.control("stats")["size"] == "320x240", "stats do not show the new size")
            s.control("size=320x240")

        def stop_start_restart():
            s = state["server"]
            c = client(s.url("/h264"))
            expect(wait_until(lambda: s.control("stats")["streams"]["h264"]["playing"] == 1, 10),
                   "a client did not get /h264 playing")
            time.sleep(0.3)
            s.control("action=stop")
            expect(c.ended(3), "a playing client was not dropped by stop")
            expect(refused(s.port), "connections are not refused after stop")
            st = s.control("stats")
            expect((st["state"], st["clients"]) == ("stopped", 0), "stats after stop: %s" % st)
            expect(refused(s.port), "connections are not refused after stop")
            s.control("action=start")
            expect(stream_info(s.url("/h264"))[0] == "h264", "no stream after start")
            c = client(s.url("/h265"))
            expect(wait_until(lambda: s.control("stats")["streams"]["h265"]["playing"] == 1, 10),
                   "a client did not get /h265 playing")
            s.control("action=restart")
            expect(c.ended(3), "a playing client was not dropped by restart")
            expect(stream_info(s.url("/h265"))[0] == "hevc", "no stream after restart")
            expect(s.control("stats")["state"] == "running", "not running after restart")
            check_log(s.log_lines(), "log after stop and restart")

        def sigkill_and_same_port():
            s = state["server"]
            c = client(s.url("/h264"))
            expect(wait_until(lambda: s.control("stats")["streams"]["h264"]["playing"] == 1, 10),
                   "a client did not get /h264 playing")
            s.proc.kill()
            s.proc.wait()
            expect(c.ended(5), "the client did not notice the camera's end")
            again = SelfTestServer(work, "again", "--sub-size", "320x180", "--gop", "10", port=s.port)
            servers.append(again)
            state["server"] = again
            expect(again.port == s.port, "the new camera listens on %d, not %d" % (again.port, s.port))
            expect(stream_info(again.url("/h264")) == ("h264", 640, 360), "no stream from the new camera")

        def sigterm():
            s = state["server"]
            c = client(s.url("/h264sub"))
            expect(wait_until(lambda: s.control("stats")["streams"]["h264sub"]["playing"] == 1, 10),
                   "a client did not get /h264sub playing")
            s.proc.terminate()
            try:
                code = s.proc.wait(3)
            except subprocess.TimeoutExpired:
                raise SelfTestFailure("still running 3 s after SIGTERM")
            expect(code == 0, "exit status %d after SIGTERM" % code)
            expect(c.ended(2), "the client was not dropped at the end")
            lines = s.log_lines()
            expect(lines[-1].endswith(" disconnect"), "the log does not end with a disconnect: %s" % lines[-1:])
            expect(refused(s.port), "the port still answers")

        def authentication():
            password = "pw-S3cret.x"
            a = SelfTestServer(work, "auth", "--user", "viewer", "--password", password, "--size", "320x180")
            servers.append(a)
            for credentials, what in ((None, "no credentials"), ("viewer:wrong", "a wrong password")):
                code, _, err = run_tool(["ffprobe", "-v", "error", "-rtsp_transport", "tcp",
                                         a.url("/h264", credentials)])
                expect(code != 0 and "401" in err, "%s: exit %d, %s" % (what, code, err.strip()))
            got = in_parallel((lambda: stream_info(a.url("/h264", "viewer:" + password)), 0),
                              (lambda: stream_info(a.url("/h264sub", "viewer:" + password)), 0))
            expect(got == [("h264", 320, 180), ("h264", 640, 360)], "with credentials ffprobe sees %s" % got)
            with socket.create_connection(("127.0.0.1", a.port), timeout=5) as sock:
                sock.sendall(("DESCRIBE rtsp://127.0.0.1:%d/h265 RTSP/1.0\r\nCSeq: 5\r\n\r\n" % a.port).encode())
                reply = b""
                while b"\r\n\r\n" not in reply:
                    chunk = sock.recv(4096)
                    if not chunk:
                        break
                    reply += chunk
            head = reply.decode("latin-1")
            expect(head.startswith("RTSP/1.0 401 ") and 'WWW-Authenticate: Basic realm="camera"' in head,
                   "a raw DESCRIBE without credentials got %r" % head)
            lines = a.log_lines()
            check_log(lines, "authentication log")
            text = "\n".join(lines)
            expect(password not in text and "wrong" not in text, "a password reached the log")
            expect("DESCRIBE /h264 401" in text and "DESCRIBE /h264 200" in text and "DESCRIBE /h265 401" in text,
                   "the log lacks the refused and the accepted DESCRIBE")
            a.proc.terminate()
            expect(a.proc.wait(5) == 0, "the authenticating camera did not end cleanly")

        def pre_encoded():
            p = SelfTestServer(work, "loop", "--pre-encoded", "1", "--gop", "5", "--size", "320x180",
                               "--sub-size", "160x90")
            servers.append(p)
            h264, h265 = in_parallel((lambda: capture(p.url("/h264"), 2.6, data=True), 0),
                                     (lambda: capture(p.url("/h265"), 2.6, data=True), 0))
            for codec, packets, what in (("h264", h264, "pre-encoded /h264"), ("h265", h265, "pre-encoded /h265")):
                check_access_units(codec, packets, 5, what)
                hashes = [q.hash for q in packets[1:]]
                expect(len(hashes) >= 50, "%s: only %d packets" % (what, len(hashes)))
                expect(all(hashes[i] == hashes[i + 25] for i in range(len(hashes) - 25)),
                       "%s: the packets do not repeat every 25" % what)
                expect(len(set(hashes[:25])) == 25, "%s: a loop holds repeated packets" % what)
            st = p.control("stats")
            expect(st["mode"] == "pre-encoded" and st["size"] == "320x180", "stats %s" % st)
            began = time.monotonic()
            p.control("size=256x144")
            took = time.monotonic() - began
            got = in_parallel((lambda: stream_info(p.url("/h264")), 0), (lambda: stream_info(p.url("/h265")), 0),
                              (lambda: stream_info(p.url("/h264sub")), 0))
            expect(got == [("h264", 256, 144), ("hevc", 256, 144), ("h264", 160, 90)],
                   "after the size change ffprobe sees %s (the change took %.1f s)" % (got, took))
            p.proc.terminate()
            expect(p.proc.wait(5) == 0, "the pre-encoded camera did not end cleanly")

        files = {}

        def normalisation():
            check_normalisation()

        def media_times():
            check_media_times()

        def test_streams():
            # Small streams of the same make as the standard set: x264 at its
            # defaults and x265 ultrafast, B frames and closed groups of 10.
            quiet = io.StringIO()
            for recipe in (Recipe("t264", "h264", (320, 180), 25, 10, 40),
                           Recipe("t265", "h265", (320, 180), 25, 10, 40, preset="ultrafast")):
                path = make_stream(work, recipe, log=quiet)
                stream = load_stream(path)
                expect(stream.info["b_frames"] and stream.delay > 0 and stream.info["has_b_frames"],
                       "%s: no B frames (%s)" % (recipe.name, stream.info["has_b_frames"]))
                expect(stream.pts != sorted(stream.pts), "%s: decode order is presentation order" % recipe.name)
                expect([i for i, k in enumerate(stream.keys) if k] == [stream.pts.index(p) for p in (0, 10, 20, 30)],
                       "%s: key frames are not the frames 0, 10, 20, 30" % recipe.name)
                made = os.stat(path).st_mtime_ns
                expect(make_stream(work, recipe, log=quiet) == path
                       and os.stat(path).st_mtime_ns == made, "%s: made again though in the cache" % recipe.name)
                files[recipe.codec] = (path, stream)

        def file_mounts():
            (p264, s264), (p265, s265) = files["h264"], files["h265"]
            f = SelfTestServer(work, "files", "--stream", "f264=" + p264, "--stream", "f265=" + p265)
            servers.append(f)
            got = in_parallel((lambda: stream_info(f.url("/f264")), 0), (lambda: stream_info(f.url("/f265")), 0))
            expect(got == [("h264", 320, 180), ("hevc", 320, 180)], "ffprobe sees %s" % got)
            # 2.6 s hold the whole loop (1.6 s) and its wrap.
            h264, h265 = in_parallel((lambda: capture(f.url("/f264"), 2.6, data=True), 0),
                                     (lambda: capture(f.url("/f265"), 2.6, data=True), 0))
            expect(wait_until(lambda: not any(st["playing"] for st in f.control("stats")["streams"].values()), 10),
                   "the file mounts still play after their clients left")
            lines = f.log_lines()
            check_log([line for line in lines if not line.startswith("au ")], "file log")
            st = f.control("stats")
            expect((st["mode"], st["size"], st["sub_size"]) == ("file", None, None), "stats %s" % st)
            for mount, stream, packets in (("f264", s264, h264), ("f265", s265, h265)):
                received = check_file_packets(stream, packets, "/" + mount)
                sent = au_lines(lines, stream, mount, "file log")
                check_in_log(received, sent, "/" + mount)
                sizes = [len(stream.units[stream.hashes.index(h)]) for h in sent
                         if stream.keys[stream.hashes.index(h)]]
                want = {"playing": 0, "frames": len(sent), "max_key_bytes": max(sizes), "size": "320x180",
                        "codec": stream.codec, "loop_frames": 40, "rate": "25", "audio": False, "burst": 1}
                expect(st["streams"][mount] == want, "stats of /%s: %s, not %s" % (mount, st["streams"][mount], want))
            f.control("size=640x360", 500)
            f.proc.terminate()
            expect(f.proc.wait(5) == 0, "the file camera did not end cleanly")

        def audio_and_bursts():
            path, stream = files["h264"]
            b = SelfTestServer(work, "burst", "--stream", "f264=" + path, "--audio", "--burst", "4")
            servers.append(b)
            info = ffprobe_json(b.url("/f264"), "-show_entries", "stream=codec_type,codec_name,sample_rate")
            got = [(x.get("codec_type"), x.get("codec_name")) for x in info.get("streams", [])]
            expect(got == [("video", "h264"), ("audio", "pcm_alaw")], "ffprobe sees %s" % got)
            raw = RawRtspClient(b.url("/f264"))
            try:
                units, audio = raw.units("h264", 28)
            finally:
                raw.close()
            expect(audio > 0, "no audio packets came with %d video access units" % len(units))
            expect(5 in units[0].types, "the first access unit holds %s, no IDR slice" % units[0].types)
            # Bursts: units less than 1.5 frame durations (60 ms) apart
            # arrive together (bursts are 4 apart); a burst delayed by a busy
            # machine may join the next, none is split. The media's first
            # burst may be: its first unit goes out as the media starts
            # playing, so the first two groups do not count, nor the last,
            # which may be cut short.
            groups = [[units[0]]]
            for u, v in zip(units, units[1:]):
                if v.first - u.last > 0.06:
                    groups.append([])
                groups[-1].append(v)
            expect(len(groups) >= 5 and all(len(g) % 4 == 0 for g in groups[2:-1]),
                   "access units arrived in groups of %s, not in bursts of 4" % [len(g) for g in groups])
            # The RTP time stamps: the file's presentation times, from some key frame on.
            stamps = [(u.ts - units[0].ts) % (1 << 32) for u in units]
            fits = [j for j in range(stream.frames)
                    if stream.keys[j] and presentation_ticks(stream, j, len(units)) == stamps]
            expect(fits, "RTP time stamps %s fit no stretch of the file from a key frame" % stamps[:10])
            # With two streams ffmpeg follows the sender reports' NTP times,
            # a few 90 kHz units off the RTP time stamps (checked exactly above).
            packets = capture(b.url("/f264"), 2.6, data=True)
            received = check_file_packets(stream, packets, "/f264 in bursts", slack=90)
            check_in_log(received, au_lines(b.log_lines(), stream, "f264", "burst log"), "/f264 in bursts")
            st = b.control("stats")["streams"]["f264"]
            expect((st["audio"], st["burst"]) == (True, 4), "stats %s" % st)
            b.proc.terminate()
            expect(b.proc.wait(5) == 0, "the burst camera did not end cleanly")

        for name, function in (("port files", port_files),
                               ("mounts, codecs and sizes", streams),
                               ("shared streams and access units", shared_streams),
                               ("log and stats", log_and_stats),
                               ("size change", size_change),
                               ("stop, start and restart", stop_start_restart),
                               ("SIGKILL and the same port again", sigkill_and_same_port),
                               ("SIGTERM", sigterm),
                               ("authentication", authentication),
                               ("pre-encoded loop", pre_encoded),
                               ("normalised access units", normalisation),
                               ("media time stamps", media_times),
                               ("test streams", test_streams),
                               ("file mounts", file_mounts),
                               ("file mounts with audio and bursts", audio_and_bursts)):
            check(name, function)
    except SelfTestFailure as e:
        results.append(("start", False))
        print("FAIL start: %s" % e, flush=True)
    finally:
        for c in clients:
            c.stop()
        for server in servers:
            server.kill()
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)
    failed = [name for name, ok in results if not ok]
    print("%d checks, %d failed, %.1f s" % (len(results), len(failed), time.monotonic() - started))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
