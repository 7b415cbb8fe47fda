#!/usr/bin/env bash
# End-to-end: what "status" says of a camera is true. An RTSP camera that
# goes away shows 0 pictures a second within 5 s, with how long ago its
# last picture came; one whose address is changed while it runs (the way
# the setup window and a remote peer change it: a "set" line) connects to
# the new address within 5 s, and records from it.
source "$(dirname "$0")/lib.sh"
RTSP_CAMERA=${RTSP_CAMERA:?path to tools/test_rtsp_camera.py}

helpers=()
on_exit() { for pid in "${helpers[@]}"; do kill -9 "$pid" 2>/dev/null; done; }
e2e_dir
camera() {  # camera NAME: a test RTSP camera; its ports in $d/NAME.port, $d/NAME.control
  /usr/bin/python3 "$RTSP_CAMERA" --port-file "$d/$1.port" --control-port-file "$d/$1.control" \
    --log "$d/$1.log" --size 320x180 --rate 10 --gop 10 >"$d/$1.out" 2>&1 &
  helpers+=($!)
  wait_for 60 test -s "$d/$1.control" || { echo "the RTSP camera $1 did not start"; cat "$d/$1.out"; exit 1; }
}
camera first
camera second
first=$(cat "$d/first.port")
second=$(cat "$d/second.port")

printf 'D\n2\n#\n' >"$d/tavel.drv"
cat >"$d/settings.tvl" <<TVL
set global global firstrun int 0
AddRule Always
AddRuleNode Always 4 0 0 0 $(printf 'A%.0s' $(seq 168))
addcard rtsp R1
addcamera R1 0 Gate
set camera Gate url string rtsp://127.0.0.1:$first/h264
set camera Gate framerate int 10
set camera Gate recordbyruleC string Always
TVL
start_headless 300
index=$d/drives/D/capture/index.db
q() { sqlite3 -cmd ".timeout 5000" -readonly "$index" "$1" 2>/dev/null; }
rows_after() { [ "$(q "SELECT count(*) FROM Datum WHERE time >= $1")" -gt "${2:-0}" ]; }
# status_line: Gate's line of the next "status" answer.
status_line() {
  local before
  before=$(wc -c <"$d/stdout")
  echo status >&3
  sleep 0.3
  tail -c +$((before + 1)) "$d/stdout" | grep -F "camera Gate " | tail -1
}
gate_says() { status_line | grep -qE -- "$1"; }

check "Gate records from the first camera" wait_for 60 rows_after 0 20
check "status: pictures arriving at several a second" gate_says ' ([1-9][0-9]*\.[0-9]) of 10 pictures a second.*last picture 0\.[0-9] s ago'

# The camera goes away.
curl -sf "http://127.0.0.1:$(cat "$d/first.control")/__control?action=stop" >/dev/null
stopped=$SECONDS
check "status shows 0 pictures a second within 5 s" wait_for 5 gate_says ' 0\.0 of 10 pictures a second'
echo "  $(status_line)"
check "and how long ago the last picture came" gate_says 'last picture [0-9]+\.[0-9] s ago'
check "and no connection" wait_for 10 gate_says 'no connection'
echo "  0 pictures a second after $((SECONDS - stopped)) s"

# A new address while it runs: used at once.
echo "set camera Gate url string rtsp://127.0.0.1:$second/h264" >&3
changed=$(date +%s)
check "the new address is asked within 5 s" wait_for 5 grep -q "DESCRIBE /h264 200" "$d/second.log"
check "Gate records from the new address" wait_for 20 rows_after "$((changed + 1))" 10
check "status: pictures arriving again" wait_for 10 gate_says 'pictures arriving'
quit_recorder
finish
