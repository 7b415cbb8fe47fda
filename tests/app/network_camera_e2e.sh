#!/usr/bin/env bash
# End-to-end: a headless recorder with network cameras on the test camera
# server: the exact snapshot requests at the frame rate, a camera that never
# answers, disabling a camera, passwords kept out of the log, a prompt quit.
source "$(dirname "$0")/lib.sh"
CAMERA_SERVER=${CAMERA_SERVER:?path to tools/test_camera.py}

servers=()
on_exit() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; done
}
e2e_dir

# start_server NAME OPTIONS...: a server logging into $d/NAME.log, port in $d/NAME.port.
start_server() {
  local name=$1
  shift
  python3 "$CAMERA_SERVER" --port-file "$d/$name.port" --log "$d/$name.log" "$@" &
  servers+=($!)
  wait_for 20 test -s "$d/$name.port" || { echo "server $name did not start"; exit 1; }
  touch "$d/$name.log"
}
requests() { wc -l <"$d/$1.log"; }
more_requests_than() { [ "$(requests "$1")" -gt "$2" ]; }

start_server gate
start_server yard --still --auth viewer:Yard-pw9
start_server dead --mode stall
gate=$(cat "$d/gate.port") yard=$(cat "$d/yard.port") dead=$(cat "$d/dead.port")

cat >"$d/settings.tvl" <<TVL
set global global firstrun int 0
addcard Network Net1
addcamera Net1 0 Gate
set camera Gate ctype int 100205
set camera Gate host string 127.0.0.1
set camera Gate port string $gate
set camera Gate framerate int 5
addcamera Net1 1 Yard
set camera Yard ctype int 600000
set camera Yard host string 127.0.0.1
set camera Yard port string $yard
set camera Yard username string viewer
set camera Yard password string Yard-pw9
set camera Yard resolution int 1
set camera Yard framerate int 5
addcamera Net1 2 Dead
set camera Dead ctype int 400001
set camera Dead host string 127.0.0.1
set camera Dead port string $dead
TVL

mkfifo "$d/in"
(cd "$d" && HOME=$d/home exec timeout 60 "$TAVEL" --headless <"$d/in" >"$d/stdout" 2>"$d/stderr") &
recorder=$!
exec 3>"$d/in"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
wait_for 20 more_requests_than gate 0
first=$(now_ms)
check "the first camera is asked for its snapshots" wait_for 20 more_requests_than gate 5
# Five more requests at 5 frames per second take at least five periods of
# 200 ms (a slower machine only makes it longer).
check "at its frame rate, not faster" [ $(($(now_ms) - first)) -ge 900 ]
check "with the exact URL" bash -c "sort -u '$d/gate.log' | grep -qxF 'GET /jpg/image.jpg?resolution=320x240&compression=20 HTTP/1.1' && [ \$(sort -u '$d/gate.log' | wc -l) -eq 1 ]"
check "the camera with a password gets its pictures" wait_for 20 more_requests_than yard 5
check "the camera that never answers holds one request" [ "$(requests dead)" -eq 1 ]

# Disabling a camera stops its requests (the one in flight may still arrive).
echo "set camera Gate enable int 0" >&3
echo "SaveSettings saved.tvl" >&3
wait_for 20 test -s "$d/saved.tvl"
settled=$(requests gate)
yard_before=$(requests yard)
check "the other cameras go on meanwhile" wait_for 20 more_requests_than yard $((yard_before + 5))
check "no request after the camera was disabled" [ "$(requests gate)" -le $((settled + 1)) ]
echo "set camera Gate enable int 1" >&3
check "enabled again, it asks again" wait_for 20 more_requests_than gate $((settled + 2))

check "saved with the board and the cameras" bash -c "grep -qx 'addcard Network Net1' '$d/saved.tvl' && grep -qx 'set camera Gate port string $gate' '$d/saved.tvl'"
check "the URL shown in path hides the password" grep -qF "set camera Yard path string http://viewer:****@127.0.0.1:$yard/oneshotimage.jpg" "$d/saved.tvl"
check "no password in the log or on the terminal" bash -c "! grep -qF 'Yard-pw9' '$d/tavel.log' '$d/stdout' '$d/stderr'"

start=$SECONDS
echo "quit" >&3
exec 3>&-
wait "$recorder"
rc=$?
recorder=
check "quit ends the recorder with 0 while a fetch is stalled" [ $rc -eq 0 ]
check "and promptly" [ $((SECONDS - start)) -lt 8 ]
check "exit logged" log_has "$d" ": Exiting."

finish
