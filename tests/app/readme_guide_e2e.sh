#!/usr/bin/env bash
# End-to-end: the worked settings file of the README's administrator's guide,
# taken from the README as it stands (between its "guide-settings" markers),
# with the test camera and the HTTP server on free ports instead of 18081 and
# 8080. Both of its cameras record, "status" shows them, the HTTP server asks
# for the guide's logins and shows the guard the cameras of group 1, and the
# index is consistent afterwards.
source "$(dirname "$0")/lib.sh"
TOP=${TOP:?path to the source tree}
CAMERA_SERVER=${CAMERA_SERVER:?path to tools/test_camera.py}
INDEX_TOOL=${INDEX_TOOL:?path to tavel-index}

on_exit() {
  [ -n "${camera:-}" ] && kill "$camera" 2>/dev/null
}
e2e_dir
camera_port=$(free_port)
web_port=$(free_port)

sed -n '/<!-- guide-settings begin -->/,/<!-- guide-settings end -->/p' "$TOP/README.md" |
  grep -v '^<!--\|^```' |
  sed -e "s/port string 18081/port string $camera_port/" -e "s/port int 8080/port int $web_port/" >"$d/settings.tvl"
check "the README has the worked settings file" grep -q "^addcamera Net1 0 Yard" "$d/settings.tvl"
printf 'D\n8\n#\n' >"$d/tavel.drv"
python3 "$CAMERA_SERVER" --port "$camera_port" &
camera=$!

start_headless 120
db=$d/drives/D/capture/index.db
# frames_of DEVICE INPUT: frames indexed for that camera.
frames_of() { sqlite3 -cmd ".timeout 5000" "$db" "SELECT count(*) FROM Datum WHERE from_device=$1 AND from_input=$2" 2>/dev/null; }
records() { [ "$(frames_of 0 0)" -gt 0 ] 2>/dev/null && [ "$(frames_of 1 0)" -gt 0 ] 2>/dev/null; }
check "both cameras record (the index has their frames)" wait_for 60 records
echo "status" >&3
status_has() { grep -qF -- "$1" "$d/stdout"; }
check "status shows the board camera" wait_for 10 status_has "camera Gate (board Brisa1 input 0): running"
check "and the network camera delivering" status_has "camera Yard (board Net1 input 0): running"
check "and the HTTP server listening" status_has "listening on port $web_port"
check "and the users" status_has "users: boss, guard"
check "no warning at the start" bash -c "! grep -q 'Warning\|Error' '$d/tavel.log'"

url=http://127.0.0.1:$web_port
code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
check "the server asks for a login" [ "$(code "$url/camera/1")" = 401 ]
check "the administrator sees the Yard" [ "$(code -u boss:change-this-password "$url/camera/2")" = 200 ]
check "the guard sees the Yard (group 1)" [ "$(code -u guard:guard-password "$url/camera/2")" = 200 ]
check "and the Gate (group 0)" [ "$(code -u guard:guard-password "$url/camera/1")" = 200 ]

echo quit >&3
exec 3>&-
wait "$recorder"
recorder=
check "the index is consistent" "$INDEX_TOOL" check "$d"
finish
