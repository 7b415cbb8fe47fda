#!/usr/bin/env bash
# End-to-end: an H.264 RTSP camera in the windows of the windowed recorder
# on a virtual display (run under xvfb-run with a 1024 x 768 screen). The
# camera decodes only key frames (one in 4 s) for motion, but every frame
# while a window shows it: the live window's picture moves between shots
# 0.4 s apart. "openwindow viewer" opens
# the record viewer on what it recorded, and its play button plays it.
# TAVEL_SCREENSHOT_DIR, when set, keeps the screenshots.
source "$(dirname "$0")/lib.sh"
RTSP_CAMERA=${RTSP_CAMERA:?path to tools/test_rtsp_camera.py}
need_display

top=$(cd "$(dirname "$0")/../.." && pwd)
on_exit() { [ -n "${server:-}" ] && kill "$server" 2>/dev/null; }
e2e_dir
windows() { xwininfo -root -tree 2>/dev/null; }
has_window() { windows | grep -qF "\"$1"; }
keep() { [ -n "${TAVEL_SCREENSHOT_DIR:-}" ] && cp "$1" "$TAVEL_SCREENSHOT_DIR/" || true; }
shot() { import -window root "$d/$1.png" 2>/dev/null && keep "$d/$1.png"; }
# differ A B: two screenshots differ in more than a thousand pixels.
differ() { [ "$(compare -metric AE "$d/$1.png" "$d/$2.png" null: 2>&1 | cut -d' ' -f1)" -gt 1000 ]; }

/usr/bin/python3 "$RTSP_CAMERA" --port-file "$d/rtsp.port" --log "$d/rtsp.log" --size 640x360 --gop 100 >"$d/server.out" 2>&1 &
server=$!
wait_for 60 test -s "$d/rtsp.port" || { echo "the RTSP server did not start"; cat "$d/server.out"; exit 1; }
ln -s "$top/resources" "$d/resources"
printf 'D\n2\n#\n' >"$d/tavel.drv"
always=$(printf 'A%.0s' $(seq 1 168))
cat >"$d/settings.tvl" <<TVL
set global global firstrun int 0
set global global startmode int 0
set global global stmode int 1
set global global mainmode int 1
set global global bgwindow int 0
set global global lastmode int 1
set global global drawmode int 1
AddRule Always
AddRuleNode Always 4 0 0 0 $always
addcard rtsp R1
addcamera R1 0 Gate
set camera Gate name string Gate
set camera Gate url string rtsp://127.0.0.1:$(cat "$d/rtsp.port")/h264
set camera Gate framerate int 25
set camera Gate recordbyruleC string Always
TVL

mkfifo "$d/in"
(cd "$d" && HOME=$d/home exec timeout 120 "$TAVEL" <"$d/in" >"$d/stdout" 2>"$d/stderr") &
recorder=$!
exec 3>"$d/in"
check "the live window opens" wait_for 40 has_window "Live image - Unnamed - Not logged in"
check "with Gate's camera window" wait_for 30 has_window "[1] Gate"
index=$d/drives/D/capture/index.db
recorded() { [ "$(sqlite3 -readonly "$index" "SELECT count(*) FROM Datum" 2>/dev/null || echo 0)" -ge 100 ]; }
check "Gate records" wait_for 60 recorded
shot live1
sleep 0.4
shot live2
sleep 0.4
shot live3
check "the live picture moves" differ live1 live2
check "and moves on" differ live2 live3

echo "openwindow viewer" >&3
check "the viewer opens" wait_for 30 has_window "Viewer - Unnamed - Not logged in"
sleep 3
shot viewer0
# Back to the first recorded picture, then play.
xdotool mousemove 112 672 click 1
sleep 1
xdotool mousemove 244 672 click 1
sleep 2
shot viewer1
for i in 2 3 4 5 6; do
  sleep 1
  shot viewer$i
done
check "the viewer shows a recorded picture" differ viewer0 viewer1
check "and plays the recording" differ viewer1 viewer6
check "no error logged" bash -c "! grep -q ': Error: ' '$d/tavel.log'"
quit_recorder
finish
