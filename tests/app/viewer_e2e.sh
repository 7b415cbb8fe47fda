#!/usr/bin/env bash
# End-to-end: the record viewer of the windowed recorder on a virtual display
# (run under xvfb-run with a 1024 x 768 screen). Four simulated board
# cameras record continuously; "openwindow viewer" closes the live window and
# opens the viewer with a camera window per camera and its controls window;
# "openwindow live" switches back; the viewer's arrangement is kept in
# "_lastview". TAVEL_SCREENSHOT_DIR, when set, keeps the screenshots.
source "$(dirname "$0")/lib.sh"
need_display

top=$(cd "$(dirname "$0")/../.." && pwd)
windows() { xwininfo -root -tree 2>/dev/null; }
has_window() { windows | grep -qF "\"$1\""; }
named_count() { [ "$(xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l)" -eq "$2" ]; }
keep() { [ -n "${TAVEL_SCREENSHOT_DIR:-}" ] && cp "$1" "$TAVEL_SCREENSHOT_DIR/" || true; }

w=$(fresh_dir)
ln -s "$top/resources" "$w/resources"
printf 'D\n2\n#\n' >"$w/tavel.drv"
always=$(printf 'A%.0s' $(seq 1 168))
{
  printf 'set global global firstrun int 0\nset global global startmode int 0\nset global global stmode int 4\n'
  printf 'set global global mainmode int 1\nset global global bgwindow int 0\nset global global lastmode int 1\n'
  printf 'set global global drawmode int 1\nAddRule Always\nAddRuleNode Always 4 0 0 0 %s\naddcard brisa Brisa1\n' "$always"
  for i in 0 1 2 3; do
    printf 'addcamera Brisa1 %d Cam%d\nset camera Cam%d name string Camera %d\n' "$i" $((i + 1)) $((i + 1)) $((i + 1))
    printf 'set camera Cam%d framerate int 5\nset camera Cam%d recordbyruleC string Always\n' $((i + 1)) $((i + 1))
  done
} >"$w/settings.tvl"

mkfifo "$w/in"
(cd "$w" && HOME=$w/home exec timeout 120 "$TAVEL" <"$w/in" >"$w/stdout" 2>"$w/stderr") &
pid=$!
exec 7>"$w/in"
check "live window opens at start-up" wait_for 40 has_window "Live image - Unnamed - Not logged in"
check "four live camera windows" wait_for 30 named_count '^\[[0-9]\] Camera ' 4

echo "openwindow viewer" >&7
check "the viewer opens" wait_for 30 has_window "Viewer - Unnamed - Not logged in"
check "the live window closed" wait_for 10 bash -c "! xwininfo -root -tree | grep -qF '\"Live image - Unnamed - Not logged in\"'"
check "a camera window per camera in the viewer" wait_for 20 named_count '^Camera [0-9]$' 4
sleep 2
import -window root "$w/viewer.png" 2>/dev/null
keep "$w/viewer.png"

echo "openwindow live" >&7
check "back to the live window" wait_for 30 has_window "Live image - Unnamed - Not logged in"
check "the viewer closed" wait_for 10 bash -c "! xwininfo -root -tree | grep -qF '\"Viewer - Unnamed - Not logged in\"'"
check "the viewer's arrangement was saved" [ -s "$w/Layouts/_lastview.layout" ]
check "it names the live cameras" grep -q '^Cam1 ' "$w/Layouts/_lastview.layout"

echo quit >&7
exec 7>&-
wait $pid
rc=$?
check "quit ends the recorder" [ $rc -eq 0 ]
check "no error logged" bash -c "! grep -q ': Error: ' '$w/tavel.log'"
[ $failures -eq 0 ] || { windows | head -60; tail -20 "$w/stderr"; tail -30 "$w/tavel.log"; }
rm -rf "$w"
finish
