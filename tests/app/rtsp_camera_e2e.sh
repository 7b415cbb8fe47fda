#!/usr/bin/env bash
# End-to-end: a headless recorder records two RTSP cameras of a test RTSP
# server behind a password, Gate in H.264 (motion on its key frames) and Yard
# in H.265 with an H.264 sub-stream for motion. Every access unit stored is
# one a reference client (ffmpeg) received from the same server at the same
# time; exports of both are read by ffprobe and decode from their first
# frame. A remote peer of the protocol server receives both cameras' live
# pictures and Gate's recordings re-compressed in MPEG-4 that ffprobe
# decodes. The server killed and started again is survived; kill -9 of the
# recorder leaves an index that holds nothing the page files do not. The
# password reaches no output, log or command line of the recorder.
source "$(dirname "$0")/lib.sh"
RTSP_CAMERA=${RTSP_CAMERA:?path to tools/test_rtsp_camera.py}
EXPORT=${EXPORT:?path to tavel-export}
INDEX_TOOL=${INDEX_TOOL:?path to tavel-index}

helpers=()
on_exit() {
  for pid in "${helpers[@]}"; do kill -9 "$pid" 2>/dev/null; done
}
e2e_dir
password='Rt5-stream-pw'

start_server() {  # start_server [PORT]
  rm -f "$d/rtsp.port" "$d/control.port"
  /usr/bin/python3 "$RTSP_CAMERA" --port "${1:-0}" --port-file "$d/rtsp.port" --control-port-file "$d/control.port" \
    --log "$d/rtsp.log" --user boss --password "$password" --size 640x360 --rate 25 --gop 25 >>"$d/server.out" 2>&1 &
  server=$!
  helpers+=("$server")
  wait_for 60 test -s "$d/rtsp.port" || { echo "the RTSP server did not start"; cat "$d/server.out"; exit 1; }
}
start_server
port=$(cat "$d/rtsp.port")

always=$(printf 'A%.0s' $(seq 168))
web=$(free_port)
remote=$(free_port)
printf 'D\n4\n#\n' >"$d/tavel.drv"
cat >"$d/settings.tvl" <<TVL
set global global firstrun int 0
AddRule Always
AddRuleNode Always 4 0 0 0 $always
addcard rtsp R1
addcamera R1 0 Gate
set camera Gate url string rtsp://127.0.0.1:$port/h264
set camera Gate username string boss
set camera Gate password string $password
set camera Gate framerate int 25
set camera Gate recordbyruleC string Always
addcamera R1 1 Yard
set camera Yard url string rtsp://127.0.0.1:$port/h265
set camera Yard suburl string rtsp://127.0.0.1:$port/h264sub
set camera Yard username string boss
set camera Yard password string $password
set camera Yard framerate int 25
set camera Yard recordbyruleC string Always
addcard httpserver Web
set board Web port int $web
addcard server Srv
set board Srv port int $remote
TVL

start_headless 300
index=$d/drives/D/capture/index.db
q() { sqlite3 -readonly "$index" "$1" 2>/dev/null; }
rows_reach() {  # rows_reach INPUT COUNT [FROM]
  local n
  n=$(q "SELECT count(*) FROM Datum WHERE from_input = $1 AND time >= ${3:-0}")
  [ "${n:-0}" -ge "$2" ]
}
check "Gate records H.264" wait_for 60 rows_reach 0 50
check "Yard records H.265" wait_for 60 rows_reach 1 50
check "Gate's frames are named H264" [ "$(q "SELECT DISTINCT codec FROM Datum WHERE from_input = 0")" = H264 ]
check "Yard's frames are named HEVC" [ "$(q "SELECT DISTINCT codec FROM Datum WHERE from_input = 1")" = HEVC ]

# The HTTP snapshot server has the cameras' pictures (at its default size).
snapshot() { curl -sf -o "$d/shot$1.jpg" "http://127.0.0.1:$web/camera/$1" && [ "$(identify -format '%m' "$d/shot$1.jpg")" = JPEG ]; }
check "a snapshot of Gate" wait_for 20 snapshot 1
check "a snapshot of Yard" wait_for 20 snapshot 2

# Reference captures: what another client of the same server receives.
ref_from=$(date +%s)
for mount in h264 h265; do
  ffmpeg -v error -rtsp_transport tcp -i "rtsp://boss:$password@127.0.0.1:$port/$mount" -t 8 -c copy \
    -y "$d/ref_$mount.mkv" >"$d/ref_$mount.out" 2>&1 &
  helpers+=($!)
done
wait "${helpers[@]:1}" 2>/dev/null
ref_to=$(date +%s)
# The references hold the 8 s before they ended, however long their clients
# took to connect (seconds, on a busy machine): the stretch compared with
# them is the 5 s before their end.
compare_from=$((ref_to - 6))
[ $compare_from -lt $((ref_from + 2)) ] && compare_from=$((ref_from + 2))
# The index holds every frame of the stretch once it holds later ones.
check "Gate's frames after the captures are indexed" wait_for 60 rows_reach 0 1 $((ref_to + 1))
check "Yard's frames after the captures are indexed" wait_for 60 rows_reach 1 1 $((ref_to + 1))
export_ok() {  # export_ok FILE CAMERA FROM TO
  "$EXPORT" --base "$d" --camera "$2" --from "$3" --to "$4" -o "$d/$1" >"$d/$1.out" 2>&1 || { cat "$d/$1.out"; return 1; }
}
hashes() { ffprobe -v error -select_streams v:0 -show_data_hash sha256 -show_entries packet=data_hash -of csv=p=0 "$d/$1" | sed 's/^SHA256://'; }
# received FILE REF: every packet of FILE is one the reference client received.
received() {
  local n bad
  hashes "$1" >"$d/$1.hashes"
  hashes "$2" >"$d/$2.hashes"
  n=$(wc -l <"$d/$1.hashes")
  bad=$(grep -cvxFf "$d/$2.hashes" "$d/$1.hashes")
  echo "$1: $n access units, $bad not received by the reference client ($(wc -l <"$d/$2.hashes") there)"
  [ "$n" -gt 20 ] && [ "$bad" -eq 0 ]
}
probe() { ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 "$d/$1"; }
decodes_all() {
  local n
  n=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$d/$1")
  [ "$n" -gt 0 ] && [ "$n" -eq "$(wc -l <"$d/$1.hashes")" ]
}
for pair in "gate Gate h264 h264,640,360" "yard Yard h265 hevc,640,360"; do
  read -r file camera mount probed <<<"$pair"
  check "$camera exports" export_ok "$file.mkv" "$camera" $compare_from $((ref_to - 1))
  check "$file.mkv: $probed" [ "$(probe "$file.mkv")" = "$probed" ]
  check "every access unit $camera stored is one the server sent" received "$file.mkv" "ref_$mount.mkv"
  check "$file.mkv decodes from its first frame to its last" decodes_all "$file.mkv"
done
check "Gate exports to MP4 as well" export_ok gate.mp4 Gate $compare_from $((ref_to - 1))
check "gate.mp4: h264" [ "$(probe gate.mp4)" = "h264,640,360" ]

# The server dies and comes back on the same port.
kill -9 "$server"
wait "$server" 2>/dev/null
check "the camera says it has no connection" wait_for 30 log_has "$d" "Camera Gate: no stream from rtsp://boss:****@127.0.0.1:$port/h264"
sleep 2
start_server "$port"
back=$(($(date +%s) + 1))
check "Gate records again after the server came back" wait_for 90 rows_reach 0 25 "$back"
check "Yard records again after the server came back" wait_for 90 rows_reach 1 25 "$back"

# A remote peer: H.264 and H.265 pictures decoded and re-compressed in MPEG-4,
# live and from the recordings (Gate's from before the server's restart).
TOP=$(cd "$(dirname "$0")/../.." && pwd)
# relayed NAME ARGS...: remote_frames.py's frames, counted by ffprobe as well.
relayed() {
  local name=$1 got n
  shift
  got=$(python3 "$TOP/tests/app/remote_frames.py" "$TOP" "$remote" "$d/$name.m4v" "$@") || return 1
  n=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,width,height,nb_read_frames \
    -of csv=p=0 "$d/$name.m4v")
  echo "$name: $got; ffprobe: $n"
  read -r _ count width height fourcc <<<"$got"
  [ "$count" -ge 25 ] && [ "$fourcc" = MPG4 ] && [ "$n" = "mpeg4,$width,$height,$count" ] && [ "$width" = 640 ]
}
check "a remote peer receives Gate's live H.264 pictures in MPEG-4" relayed gate_live 0 3
check "and Yard's live H.265 pictures" relayed yard_live 1 3
check "and Gate's H.264 recordings" relayed gate_recorded 0 4 --recorded $((ref_from + 2))

# The password: nowhere but the settings file, the recorder's command line included.
tavel_pid=$(pgrep -P "$recorder" -x tavel || pgrep -P "$recorder")
check "the recorder's command line holds no password" \
  bash -c "! tr '\\0' ' ' </proc/$tavel_pid/cmdline | grep -qF -- '$password'"
leaks() { grep -rlF --exclude=settings.tvl --exclude='ref_*' --exclude=rtsp.log --exclude=server.out \
  --exclude-dir=drives -- "$password" "$d"; }
check "the password reaches no output or log of the recorder" [ -z "$(leaks)" ]

# A crash: what the index holds is in the page files.
kill -9 "$tavel_pid"
wait "$recorder" 2>/dev/null
recorder=
check "after kill -9 the index holds nothing the page files lack" "$INDEX_TOOL" check "$d"
finish
