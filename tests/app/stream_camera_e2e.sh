#!/usr/bin/env bash
# End-to-end: a headless recorder records two MPEG-4 stream cameras of the
# "sony" board, served by test stream cameras (Gate at 352 x 288, 25 frames
# a second; Yard at 10 behind a password). Every stored frame is byte for
# byte one the camera served; the export of them, not encoded again, is read
# by ffprobe. The cameras get the start command and the dome's VISCA moves
# as CGI requests, and so do its settings. A stall, a cut mid-frame, garbage between frames and a
# new picture size are survived: recording goes on after each, at the new
# size after the change. The password reaches no output but the settings.
source "$(dirname "$0")/lib.sh"
STREAM_CAMERA=${STREAM_CAMERA:?path to tools/test_stream_camera.py}
EXPORT=${EXPORT:?path to tavel-export}

servers=()
on_exit() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; done
}
e2e_dir
password='Qv8-stream-pw'

# start_camera NAME OPTIONS...: port in $d/NAME.port, requests in NAME.log,
# the served frames' catalogue in NAME.frames.
start_camera() {
  local name=$1
  shift
  python3 "$STREAM_CAMERA" --port-file "$d/$name.port" --log "$d/$name.log" --frames "$d/$name.frames" "$@" \
    >"$d/$name.out" 2>&1 &
  servers+=($!)
  wait_for 60 test -s "$d/$name.port" || { echo "camera $name did not start"; cat "$d/$name.out"; exit 1; }
}
start_camera gate --size 352x288 --rate 25 --gop 25
start_camera yard --size 352x288 --rate 10 --gop 10 --user boss --password "$password"
gate=$(cat "$d/gate.port") yard=$(cat "$d/yard.port")

always=$(printf 'A%.0s' $(seq 168))
printf 'D\n4\n#\n' >"$d/tavel.drv"
cat >"$d/settings.tvl" <<TVL
set global global firstrun int 0
AddRule Always
AddRuleNode Always 4 0 0 0 $always
addcard sony S1
addcamera S1 0 Gate
set camera Gate host string 127.0.0.1
set camera Gate port int $gate
set camera Gate framerate int 25
set camera Gate recordbyruleC string Always
addcamera S1 1 Yard
set camera Yard host string 127.0.0.1
set camera Yard port int $yard
set camera Yard user string boss
set camera Yard password string $password
set camera Yard framerate int 10
set camera Yard recordbyruleC string Always
TVL

start_headless 300

index=$d/drives/D/capture/index.db
q() { sqlite3 -readonly "$index" "$1" 2>/dev/null; }
rows() {  # rows INPUT [FROM]
  local n
  n=$(q "SELECT count(*) FROM Datum WHERE from_input = $1 AND time >= ${2:-0}")
  echo "${n:-0}"
}
rows_reach() { [ "$(rows "$1" "${3:-0}")" -ge "$2" ]; }
control() { [ "$(curl -sf --max-time 20 "http://127.0.0.1:$gate/__control?$1")" = ok ]; }
stat() { curl -sf "http://127.0.0.1:$gate/__control?stats" | python3 -c "import json,sys; print(json.load(sys.stdin)['$1'])"; }
alive() { kill -0 "$recorder" 2>/dev/null; }

check "Gate records" wait_for 60 rows_reach 0 50
check "Yard records behind its password" wait_for 60 rows_reach 1 20
start_line="GET /command/camera.cgi?Brightness=7&Contrast=3&Sharpness=7&Saturation=3&BLComp=off&WBMode=auto&M4BitRate=1024&M4FrameRate=25&imagesize=640,1 "
check "Gate got the start command" grep -qF "$start_line" "$d/gate.log"
check "then its stream" grep -q "^GET /mpeg4 " "$d/gate.log"
first=$(q "SELECT min(time) FROM Datum WHERE from_input = 0")

# The dome's moves, as VISCA bytes in CGI requests.
echo "dome Gate ptz 5 -20 0" >&3
echo "dome Gate ptz 0 0 2" >&3
echo "dome Gate preset goto 3" >&3
echo "dome Gate ptz 0 0 0" >&3
for visca in 8101060105140102FF 8101040726FF 8101043F0203FF 8101060100000303FF8101040700FF; do
  check "Gate got VISCA $visca" wait_for 20 grep -qF "GET /command/ptzf.cgi?visca=$visca " "$d/gate.log"
done

# Settings go to the camera as CGI commands; a frame rate it does not have
# is sent as the nearest it has. (A second frame rate queued before the
# first went out would replace it: only the newest of a setting is sent.)
echo "set camera Gate brightness int 9" >&3
echo "set camera Gate wbc int 1" >&3
echo "set camera Gate framerate int 7" >&3
for command in "camera.cgi?Brightness=9" "camera.cgi?WBMode=indoor1" "camera.cgi?M4FrameRate=6"; do
  check "Gate got $command" wait_for 20 grep -qF "GET /command/$command " "$d/gate.log"
done
echo "set camera Gate framerate int 25" >&3
check "Gate got its frame rate back" wait_for 20 grep -qF "GET /command/camera.cgi?M4FrameRate=25 " "$d/gate.log"

# A clean stretch ends here; misbehaviour follows.
sleep 1
clean_to=$(($(date +%s) - 1))

mis() {  # mis MODE SECONDS: the camera misbehaves for a while, then Gate must record again
  local mode=$1 seconds=$2 t
  check "Gate's camera turns to $mode" control "mode=$mode"
  sleep "$seconds"
  check "Gate's camera is well again after $mode" control "mode=ok"
  t=$(($(date +%s) + 1))
  check "Gate records again after $mode" wait_for 60 rows_reach 0 25 "$t"
  check "the recorder runs on after $mode" alive
}
connections=$(stat connections)
mis stall 4
mis cut 1
check "the cut made Gate connect again" [ "$(stat connections)" -gt "$connections" ]
mis garbage 3
connections=$(stat connections)
mis stall 12
check "a stall past 10 s made Gate connect again" [ "$(stat connections)" -gt "$connections" ]

# A new picture size: stored frames follow it.
check "Gate's camera changes to 704 x 576" control "size=704x576"
resized=$(($(date +%s) + 2))
check "Gate records at the new size" wait_for 60 rows_reach 0 50 "$resized"
sleep 1
resized_to=$(($(date +%s) - 1))
check "Yard recorded all along" rows_reach 1 $(( (resized_to - first) * 5 ))

export_ok() {  # export_ok FILE FROM TO
  "$EXPORT" --base "$d" --camera Gate --from "$2" --to "$3" -o "$d/$1" >"$d/$1.out" 2>&1 || {
    cat "$d/$1.out"
    return 1
  }
}
probe() { ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 "$d/$1"; }
hashes() { ffprobe -v error -select_streams v:0 -show_data_hash sha256 -show_entries packet=data_hash -of csv=p=0 "$d/$1" | sed 's/^SHA256://'; }
# all_served FILE: every packet of the file is a frame the camera served.
all_served() {
  local n bad
  hashes "$1" >"$d/$1.hashes"
  n=$(wc -l <"$d/$1.hashes")
  bad=$(grep -cvFf <(cut -d' ' -f1 "$d/gate.frames") "$d/$1.hashes")
  echo "$1: $n frames, $bad not served by the camera"
  [ "$n" -gt 0 ] && [ "$bad" -eq 0 ]
}
# Nothing is lost in the clean stretch: 25 frames a second from the second
# after the first stored frame (the connection's first group included).
clean_rows=$(q "SELECT count(*) FROM Datum WHERE from_input = 0 AND time >= $((first + 1)) AND time < $clean_to")
check "Gate stored 24 or more frames a second in its clean stretch ($clean_rows)" \
  [ "$clean_rows" -ge $(( (clean_to - first - 1) * 24 )) ]
check "Gate's clean stretch exports without encoding again" export_ok clean.mkv "$first" "$clean_to"
check "clean.mkv: MPEG-4 352 x 288" [ "$(probe clean.mkv)" = "mpeg4,352,288" ]
check "every frame of the clean stretch is one the camera served" all_served clean.mkv
# Frames that arrive together are stamped apart, and none is left out.
stored_clean=$(q "SELECT count(*) FROM Datum WHERE from_input = 0 AND time >= $first AND time < $clean_to")
check "clean.mkv holds every stored frame of the stretch ($stored_clean)" \
  [ "$(wc -l <"$d/clean.mkv.hashes")" -eq "$stored_clean" ]
check "the export says it wrote every recorded frame" grep -q "every recorded frame of the range written" "$d/clean.mkv.out"
distinct=$(q "SELECT count(DISTINCT time * 1000 + milliseconds) FROM Datum WHERE from_input = 0")
check "Gate's stored times are all different" [ "$distinct" -eq "$(q "SELECT count(*) FROM Datum WHERE from_input = 0")" ]
check "the frames after the size change export" export_ok resized.mkv "$resized" "$resized_to"
check "resized.mkv: MPEG-4 704 x 576" [ "$(probe resized.mkv)" = "mpeg4,704,576" ]
check "every frame after the size change is one the camera served" all_served resized.mkv
n=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$d/resized.mkv")
check "ffprobe decodes every frame of resized.mkv ($n)" [ "$n" -eq "$(wc -l <"$d/resized.mkv.hashes")" ]

check "the URL is logged with the password masked" log_has "$d" "URL: http://boss:****@127.0.0.1:$yard/mpeg4"
leaks() { grep -rlF --exclude=settings.tvl --exclude-dir=drives -- "$password" "$d"; }
check "the password reaches no output or log" [ -z "$(leaks)" ]

quit_recorder
finish
