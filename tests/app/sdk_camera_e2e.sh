#!/usr/bin/env bash
# End-to-end: a headless recorder records two cameras of the "vivotek" board
# from the simulated maker's library (its control folder under sim/), in
# MPEG-4 and in Motion JPEG; a third camera whose host cannot be reached is
# told in the log and by "status", records nothing, and the others go on.
# The board is then deleted while its cameras receive pictures, and added
# again: the recorder goes on and the new cameras record.
source "$(dirname "$0")/lib.sh"
EXPORT=${EXPORT:?path to tavel-export}
e2e_dir

always=$(printf 'A%.0s' $(seq 168))
mkdir -p "$d/sim/netsdk"
echo gone.example >"$d/sim/netsdk/unreachable"
printf 'D\n4\n#\n' >"$d/tavel.drv"
camera() {  # camera INPUT NAME HOST CODEC
  cat <<TVL
addcamera V1 $1 $2
set camera $2 host string $3
set camera $2 model int 0
set camera $2 framerate int 10
set camera $2 codec int $4
set camera $2 recordbyruleC string Always
TVL
}
{
  echo "set global global firstrun int 0"
  echo "AddRule Always"
  echo "AddRuleNode Always 4 0 0 0 $always"
  echo "addcard vivotek V1"
  camera 0 Door door.example 0
  camera 1 Hall hall.example 1
  camera 2 Gone gone.example 0
} >"$d/settings.tvl"

start_headless 200
index=$d/drives/D/capture/index.db
q() { sqlite3 -readonly "$index" "$1" 2>/dev/null; }
rows_reach() {  # rows_reach INPUT COUNT [FROM]
  local n
  n=$(q "SELECT count(*) FROM Datum WHERE from_input = $1 AND time >= ${3:-0}")
  [ "${n:-0}" -ge "$2" ]
}
out_has() { grep -qF -- "$1" "$d/stdout"; }
say() { echo "$1" >&3; }
alive() { kill -0 "$recorder" 2>/dev/null; }

check "Door records" wait_for 60 rows_reach 0 30
check "Hall records" wait_for 60 rows_reach 1 30
check "the unreachable camera is told in the log" \
  wait_for 20 log_has "$d" "Camera Gone: the connection to gone.example failed."
say status
check "status shows Door receiving pictures" wait_for 10 out_has "camera Door (board V1 input 0): running"
check "status says Gone has no connection" \
  bash -c "grep -F 'camera Gone (board V1 input 2)' '$d/stdout' | grep -qF 'no connection'"
check "Gone recorded nothing" [ "$(q "SELECT count(*) FROM Datum WHERE from_input = 2")" = 0 ]
check "the library connected each camera" \
  bash -c "grep -c '^connect host=' '$d/sim/netsdk/connections.log' | grep -qx 3"

to=$(($(q "SELECT max(time) FROM Datum") - 1))
first=$(q "SELECT min(time) FROM Datum")
probe() { ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 "$d/$1"; }
export_ok() { "$EXPORT" --base "$d" --camera "$2" --from "$first" --to "$to" -o "$d/$1" >"$d/$1.out" 2>&1 || { cat "$d/$1.out"; return 1; }; }
check "Door exports" export_ok door.mkv Door
check "door.mkv: MPEG-4 352 x 288" [ "$(probe door.mkv)" = "mpeg4,352,288" ]
check "Hall exports" export_ok hall.mkv Hall
check "hall.mkv: Motion JPEG 352 x 288" [ "$(probe hall.mkv)" = "mjpeg,352,288" ]

# The board goes while pictures arrive, then comes back with a camera.
say "DelCard V1"
say "status"
# The second status has no board: its cameras are listed by the first only.
check "the second status says there is no board" wait_for 20 out_has "No boards: addcard KIND NAME adds one"
check "the board's cameras are gone" bash -c "grep -c '^camera Door (board V1' '$d/stdout' | grep -qx 1"
check "the library disconnected every connection" \
  wait_for 10 bash -c "[ \$(grep -c '^disconnect host=' '$d/sim/netsdk/connections.log') -ge 2 ]"
check "the recorder runs on" alive
back=$(($(date +%s) + 1))
say "addcard vivotek V2"
camera 5 Yard yard.example 0 | sed 's/ V1 / V2 /' | while read -r line; do say "$line"; done
say "start"
check "the new board's camera records" wait_for 60 rows_reach 5 20 "$back"

quit_recorder
finish
