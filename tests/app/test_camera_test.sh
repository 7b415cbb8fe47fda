#!/usr/bin/env bash
# The loopback test camera: picture URLs and sizes, the request log, the moving
# and still pictures, authentication, the misbehaving modes switched at run
# time, and a prompt end on SIGTERM.
set -euo pipefail
TAVEL=${TAVEL:-unused}  # the helpers below need no recorder
source "$(dirname "$0")/lib.sh"

CAMERA=${TEST_CAMERA:?path to tools/test_camera.py}
work=$(mktemp -d /tmp/test-camera-XXXXXX)
servers=()
cleanup() {
  local pid
  for pid in "${servers[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

running() { kill -0 "$1" 2>/dev/null; }
ended() { ! running "$1"; }

# start NAME ARGS...: starts a server whose files are $work/NAME.*; sets $pid and $port.
start() {
  local name=$1
  shift
  python3 "$CAMERA" --port-file "$work/$name.port" "$@" >"$work/$name.stdout" 2>"$work/$name.stderr" &
  pid=$!
  servers+=("$pid")
  wait_for 10 test -s "$work/$name.port"
  port=$(cat "$work/$name.port")
}

# get PORT TARGET OUT [CURL ARGS...]: prints "code content-type"; never fails.
get() {
  local p=$1 target=$2 out=$3
  shift 3
  curl -sS --path-as-is --max-time 10 -o "$out" -w '%{http_code} %{content_type}' "$@" \
    "http://127.0.0.1:$p$target" 2>/dev/null || true
}

control() { curl -s --max-time 5 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$1/__control?$2" || true; }

jpeg_size() { ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$1" 2>/dev/null; }

starts_with_soi() { [ "$(head -c 2 "$1" | od -An -tx1 | tr -d ' ')" = "ffd8" ]; }

# The smallest percentage, over consecutive pairs of the given pictures, of
# the cells of a 44x36 luminance grid whose level changes by more than 40.
least_moved_percent() {
  cat "$@" | ffmpeg -v error -f image2pipe -c:v mjpeg -i - -vf scale=44:36 -pix_fmt gray -f rawvideo - |
    python3 -c 'import sys
data = sys.stdin.buffer.read(); n = 44 * 36; count = int(sys.argv[1])
assert len(data) == n * count, len(data)
frames = [data[i * n:(i + 1) * n] for i in range(count)]
print(min(100 * sum(abs(x - y) > 40 for x, y in zip(a, b)) // n for a, b in zip(frames, frames[1:])))' $#
}

start a --log "$work/a.log"
a_pid=$pid a_port=$port
check "port file holds the port and a newline" bash -c "[ \"\$(od -An -c '$work/a.port' | tr -d ' ')\" = \"$port\\\\n\" ]"

# --- Picture URLs and the sizes they ask for ---------------------------------
cases=(
  "/jpg/image.jpg?resolution=640x480&compression=20 640x480"
  "/jpg/image.jpg?resolution=320x240 320x240"
  "/jpg/image.jpg?resolution=17x33 17x33"
  "/fullsize.jpg 320x240"
  "/hugesize.jpg 640x480"
  "/axis-cgi/jpg/image.cgi?camera=1&resolution=CIF 352x288"
  "/axis-cgi/jpg/image.cgi?camera=2&resolution=4CIF&compression=30 704x576"
  "/SnapshotJPEG?Resolution=640x480&Quality=Standard 640x480"
  "/cgi-bin/camera?Session=0 320x240"
  "/cgi-bin/video.jpg?quality=3&size=3 640x480"
  "/cgi-bin/video2.jpg?quality=3&size=2 320x240"
  "/cgi-bin/video4.jpg?quality=3&size=7 320x240"
  "/record/current.jpg 640x480"
  "/images1full 640x480"
  "/images3sif 320x240"
  "/oneshotimage.jpg 640x480"
  "/camera/1.jpg?width=400&height=300&quality=80 400x300"
  "/camera/2.jpg?width=5&height=9999 16x4096"
)
expected_log=()
for c in "${cases[@]}"; do
  target=${c% *} size=${c##* }
  check "$target: 200 image/jpeg" [ "$(get "$a_port" "$target" "$work/p.jpg")" = "200 image/jpeg" ]
  check "$target: a $size JPEG" [ "$(jpeg_size "$work/p.jpg")" = "$size" ]
  expected_log+=("GET $target HTTP/1.1")
done
check "baseline 4:2:0 JPEG" bash -c "ffprobe -v error -show_entries stream=profile,pix_fmt -of default=nw=1 '$work/p.jpg' |
  tr '\n' ' ' | grep -qx 'profile=Baseline pix_fmt=yuvj420p '"

check "unknown path: 404 text/html" [ "$(get "$a_port" "/nothing/here.jpg?x=1" "$work/p")" = "404 text/html" ]
expected_log+=("GET /nothing/here.jpg?x=1 HTTP/1.1")
check "control answers ok" [ "$(control "$a_port" "still=0")" = 200 ]
check "request log: the exact request lines in order, control requests left out" \
  [ "$(cat "$work/a.log")" = "$(printf '%s\n' "${expected_log[@]}")" ]

# --- Moving and still pictures -------------------------------------------------
frames=()
for i in 0 1 2 3 4 5 6 7 8 9; do
  get "$a_port" /fullsize.jpg "$work/f$i.jpg" >/dev/null
  frames+=("$work/f$i.jpg")
done
moved=$(least_moved_percent "${frames[@]}" || echo 0)
check "moving pattern: every frame moves over a good part of a 44x36 grid (least $moved%)" [ "$moved" -ge 5 ]
check "moving pattern: two requests give different pictures" bash -c "! cmp -s '$work/f1.jpg' '$work/f2.jpg'"

check "control still=1" [ "$(control "$a_port" "still=1")" = 200 ]
get "$a_port" /fullsize.jpg "$work/s1.jpg" >/dev/null
get "$a_port" /fullsize.jpg "$work/s2.jpg" >/dev/null
check "still at run time: identical pictures" cmp -s "$work/s1.jpg" "$work/s2.jpg"
check "control size=100x80" [ "$(control "$a_port" "size=100x80")" = 200 ]
get "$a_port" /hugesize.jpg "$work/p.jpg" >/dev/null
check "size at run time overrides the URL" [ "$(jpeg_size "$work/p.jpg")" = 100x80 ]
check "control size=none&still=0" [ "$(control "$a_port" "size=none&still=0")" = 200 ]
get "$a_port" /hugesize.jpg "$work/p.jpg" >/dev/null
check "size none: the URL decides again" [ "$(jpeg_size "$work/p.jpg")" = 640x480 ]

bad_controls=("mode=bogus" "mode=" "still=2" "size=abc" "size=10x" "auth=nocolon" "colour=red" "mode=fail&still=7")
for q in "${bad_controls[@]}"; do
  check "control $q: 400" [ "$(control "$a_port" "$q")" = 400 ]
done
check "rejected control requests changed nothing" [ "$(get "$a_port" /fullsize.jpg "$work/p.jpg")" = "200 image/jpeg" ]

# --- Authentication ---------------------------------------------------------------
start b --still --size 200x150 --auth alice:s3cret
b_pid=$pid b_port=$port
check "--auth: 401 without credentials" [ "$(get "$b_port" /hugesize.jpg "$work/p" -D "$work/h")" = "401 text/html" ]
check "--auth: realm announced" grep -qi '^WWW-Authenticate: Basic realm="camera"' "$work/h"
check "--auth: 401 with a wrong password" [ "$(get "$b_port" /hugesize.jpg "$work/p" -u alice:wrong)" = "401 text/html" ]
check "--auth: 200 with curl -u" [ "$(get "$b_port" /hugesize.jpg "$work/u1.jpg" -u alice:s3cret)" = "200 image/jpeg" ]
url_code=$(curl -s -o "$work/u2.jpg" -w '%{http_code}' "http://alice:s3cret@127.0.0.1:$b_port/hugesize.jpg" || true)
check "--auth: 200 with credentials in the URL" [ "$url_code" = 200 ]
check "--size overrides the URL" [ "$(jpeg_size "$work/u1.jpg")" = 200x150 ]
check "--still: identical pictures" cmp -s "$work/u1.jpg" "$work/u2.jpg"

check "control auth=bob:pw" [ "$(control "$a_port" "auth=bob:pw")" = 200 ]
check "auth at run time: 401 without credentials" [ "$(get "$a_port" /fullsize.jpg "$work/p")" = "401 text/html" ]
check "auth at run time: 200 with them" [ "$(get "$a_port" /fullsize.jpg "$work/p" -u bob:pw)" = "200 image/jpeg" ]
check "control auth=none" [ "$(control "$a_port" "auth=none")" = 200 ]
check "auth none: 200 without credentials" [ "$(get "$a_port" /fullsize.jpg "$work/p")" = "200 image/jpeg" ]

# --- Misbehaving modes ------------------------------------------------------------
control "$a_port" "mode=fail" >/dev/null
check "fail: 500 with an HTML body" [ "$(get "$a_port" /fullsize.jpg "$work/p")" = "500 text/html" ]
check "fail: body is HTML" grep -qi '<html>' "$work/p"

control "$a_port" "mode=garbage" >/dev/null
check "garbage: 200 image/jpeg" [ "$(get "$a_port" /fullsize.jpg "$work/g")" = "200 image/jpeg" ]
check "garbage: some kilobytes" [ "$(stat -c %s "$work/g")" -ge 2048 ]
check "garbage: not a JPEG start" bash -c "[ \"\$(head -c 2 '$work/g' | od -An -tx1 | tr -d ' ')\" != ffd8 ]"
check "garbage: ffprobe finds no picture" bash -c "! ffprobe -v error -show_entries stream=width,height -of csv=s=x:p=0 '$work/g' 2>/dev/null | grep -Eq '^[1-9][0-9]*x[1-9]'"

control "$a_port" "mode=huge" >/dev/null
got=$( (curl -s --max-time 5 -D "$work/h" "http://127.0.0.1:$a_port/fullsize.jpg" || true) | head -c $((2 * 1024 * 1024)) | tee "$work/huge" | wc -c)
check "huge: keeps sending past 1 MiB" [ "$got" -eq $((2 * 1024 * 1024)) ]
check "huge: starts as a JPEG" starts_with_soi "$work/huge"
check "huge: 200 image/jpeg without Content-Length" bash -c "grep -q '^HTTP/1.0 200' '$work/h' && grep -qi '^Content-Type: image/jpeg' '$work/h' && ! grep -qi '^Content-Length' '$work/h'"

control "$a_port" "mode=ok&still=1&size=320x240" >/dev/null
get "$a_port" /fullsize.jpg "$work/full.jpg" >/dev/null
control "$a_port" "mode=truncated" >/dev/null
check "truncated: 200 image/jpeg" [ "$(get "$a_port" /fullsize.jpg "$work/t")" = "200 image/jpeg" ]
half=$(($(stat -c %s "$work/full.jpg") / 2))
check "truncated: exactly the first half of the picture" bash -c "[ \$(stat -c %s '$work/t') -eq $half ] && head -c $half '$work/full.jpg' | cmp -s - '$work/t'"
control "$a_port" "still=0&size=none" >/dev/null

control "$a_port" "mode=close" >/dev/null
rc=0
curl -s --max-time 5 -o /dev/null "http://127.0.0.1:$a_port/fullsize.jpg" || rc=$?
check "close: empty reply (curl 52)" [ $rc -eq 52 ]

control "$a_port" "mode=stall" >/dev/null
curl -s --max-time 2 -o /dev/null "http://127.0.0.1:$a_port/fullsize.jpg?stalled=1" &
stalled=$!
check "stall: the request arrives" wait_for 5 grep -qF "GET /fullsize.jpg?stalled=1 HTTP/1.1" "$work/a.log"
rc=0
curl -s --max-time 1 -o /dev/null "http://127.0.0.1:$a_port/fullsize.jpg" || rc=$?
check "stall: curl --max-time 1 times out (curl 28)" [ $rc -eq 28 ]
check "stall: control still answers" [ "$(control "$a_port" "mode=ok")" = 200 ]
check "stall: other requests are served meanwhile" [ "$(get "$a_port" /fullsize.jpg "$work/p")" = "200 image/jpeg" ]
check "stall: the other server is unaffected" [ "$(get "$b_port" /fullsize.jpg "$work/p" -u alice:s3cret)" = "200 image/jpeg" ]
check "stall: the stalled request is still waiting" running $stalled
rc=0
wait $stalled || rc=$?
check "stall: it ends only by its own time limit" [ $rc -eq 28 ]

# --- Quiet, and SIGTERM ends it promptly ----------------------------------------------
control "$a_port" "mode=stall" >/dev/null
curl -s --max-time 10 -o /dev/null "http://127.0.0.1:$a_port/fullsize.jpg?before-term=1" &
stalled=$!
wait_for 5 grep -qF "before-term=1" "$work/a.log" || true
for name in a b; do
  check "server $name: nothing on stdout or stderr" [ ! -s "$work/$name.stdout" -a ! -s "$work/$name.stderr" ]
done
kill -TERM "$a_pid" "$b_pid"
check "SIGTERM ends server a within 3 s, with a stalled client" wait_for 3 ended "$a_pid"
check "SIGTERM ends server b within 3 s" wait_for 3 ended "$b_pid"
for p in "$a_pid" "$b_pid"; do
  rc=0
  if ended "$p"; then wait "$p" || rc=$?; else rc=running; fi
  check "server $p exits with 0" [ "$rc" = 0 ]
done
rc=0
curl -s --max-time 2 -o /dev/null "http://127.0.0.1:$a_port/fullsize.jpg" || rc=$?
check "port closed after the end" [ $rc -eq 7 ]
kill "$stalled" 2>/dev/null || true
wait "$stalled" 2>/dev/null || true

finish
