#!/usr/bin/env bash
# End-to-end: the HTTP snapshot server of a headless recorder with a 16:9
# network camera (a test camera serving a still 1280 x 720 picture, a bright
# square in the middle) and a 352 x 288 board camera. A side a request
# leaves open follows the picture's shape, so the square stays square; both
# sides asked give exactly that size; /cameras.json gives each camera's
# picture size.
source "$(dirname "$0")/lib.sh"
CAMERA_SERVER=${CAMERA_SERVER:?path to tools/test_camera.py}

on_exit() { [ -n "${server:-}" ] && kill "$server" 2>/dev/null; }
e2e_dir

python3 "$CAMERA_SERVER" --port-file "$d/camera.port" --log "$d/camera.log" --still --size 1280x720 &
server=$!
wait_for 20 test -s "$d/camera.port" || { echo "the test camera did not start"; exit 1; }
port=$(free_port)
cat >"$d/settings.tvl" <<TVL
set global global firstrun int 0
addcard Network Net1
addcamera Net1 0 Wide
set camera Wide ctype int 100205
set camera Wide host string 127.0.0.1
set camera Wide port string $(cat "$d/camera.port")
set camera Wide framerate int 2
addcard brisa Brisa1
addcamera Brisa1 0 Gate
set camera Gate framerate int 6
addcard httpserver Web
set board Web port int $port
TVL
start_headless 100

url=http://127.0.0.1:$port
# size_is PATH FILE W H: the snapshot of PATH, saved as FILE, is a JPEG of W x H.
size_is() { curl -sf -o "$d/$2" "$url$1" && [ "$(identify -format '%m %w %h' "$d/$2" 2>/dev/null)" = "JPEG $3 $4" ]; }
# square FILE: the width and height of the bright square in a snapshot.
square() { convert "$d/$1" -colorspace gray -threshold 50% -trim -format '%w %h' info: 2>/dev/null; }

check "only width=320 of the 16:9 camera: 320 x 180" wait_for 40 size_is "/camera/1?width=320" w320.jpg 320 180
read -r sw sh <<<"$(square w320.jpg)"
echo "the square in the 320 x 180 snapshot: ${sw:-?} x ${sh:-?} (a quarter of the width: 80 x 80)"
check "and the square in it is square, a quarter of its width" \
  bash -c "[ \"${sw:-0}\" -ge 78 ] && [ \"${sw:-0}\" -le 82 ] && [ \"${sh:-0}\" -ge 78 ] && [ \"${sh:-0}\" -le 82 ]"
check "only height=90: 160 x 90" size_is "/camera/1?height=90&type=jpeg" h90.jpg 160 90
check "neither: the default width, 352 x 198" size_is "/camera/1" default.jpg 352 198
check "both asked: exactly 640 x 480" size_is "/camera/1?width=640&height=480" both.jpg 640 480
check "the board camera's default stays 352 x 288" wait_for 20 size_is "/camera/2" gate.jpg 352 288
check "the board camera with only width=176: 176 x 144" size_is "/camera/2?width=176" gate176.jpg 176 144

json=$(curl -s "$url/cameras.json")
echo "cameras.json: $json"
check "/cameras.json gives the 16:9 camera's picture size" \
  grep -qF '{"number":1,"name":"Wide","width":1280,"height":720}' <<<"$json"
check "and the board camera's" grep -qF '{"number":2,"name":"Gate","width":352,"height":288}' <<<"$json"

quit_recorder
finish
