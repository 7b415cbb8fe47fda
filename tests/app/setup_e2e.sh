#!/usr/bin/env bash
# End-to-end: the setup window of the windowed recorder on a virtual display
# (run under xvfb-run with a 1024 x 768 screen), driven as a person would with
# the keyboard and the mouse: "Add new device..." adds a Network device through
# the "Select hardware" dialog, its "Add new camera..." a camera through the
# "Add camera" dialog, and Ctrl-S saves the settings file with both.
source "$(dirname "$0")/lib.sh"
need_display

top=$(cd "$(dirname "$0")/../.." && pwd)
window_id() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
has() { [ -n "$(window_id "$1")" ]; }
gone() { [ -z "$(window_id "$1")" ]; }

w=$(fresh_dir)
ln -s "$top/resources" "$w/resources"
printf 'D\n1\n#\n' >"$w/tavel.drv"
printf 'set global global firstrun int 0\nset global global bgwindow int 0\nset global global mainmode int 1\n' >"$w/settings.tvl"
printf 'addcard brisa Brisa1\naddcamera Brisa1 0 Gate\n' >>"$w/settings.tvl"
mkfifo "$w/in"
(cd "$w" && HOME=$w/home exec timeout 120 "$TAVEL" <"$w/in" >"$w/stdout" 2>"$w/stderr") &
pid=$!
exec 7>"$w/in"
check "recorder starts" wait_for 40 has '^Tavel DVR - '
echo "openwindow setup" >&7
check "the setup window opens" wait_for 20 has '^Settings - Unnamed - Not logged in$'
setup=$(window_id '^Settings - ')

# The tree: Tavel DVR, Program settings, User control, Add new user...,
# Rule settings, Add new device..., Brisa1, Add new camera..., Gate.
activate_row() {
  xdotool windowfocus --sync "$setup" 2>/dev/null
  xdotool mousemove --window "$setup" 90 41 click 1
  xdotool key Home
  for _ in $(seq 1 "$1"); do xdotool key Down; done
  xdotool key Return
}
# Picks the row of a list dialog at y, then its OK button (below the list).
choose_in() {
  local dialog
  dialog=$(window_id "$1")
  xdotool mousemove --window "$dialog" 60 "$2" click 1
  xdotool mousemove --window "$dialog" 55 330 click 1
}

activate_row 5
check "Add new device... asks for the hardware" wait_for 10 has '^Select hardware$'
choose_in '^Select hardware$' 40   # the second entry, "Network Cameras"
check "the hardware dialog closes" wait_for 10 gone '^Select hardware$'

# Network_1 and its "Add new camera..." follow Gate.
activate_row 10
check "Add new camera... lists the free inputs" wait_for 10 has '^Add camera$'
choose_in '^Add camera$' 18        # the first free input
check "the camera dialog closes" wait_for 10 gone '^Add camera$'

xdotool windowfocus --sync "$setup" 2>/dev/null
xdotool key ctrl+s
saved() { grep -q '^addcamera Network_1 0 Network_1-1' "$w/settings.tvl"; }
check "Ctrl-S saves the settings with the new camera" wait_for 10 saved
check "and the new device" grep -q '^addcard Network Network_1$' "$w/settings.tvl"
check "the board camera is kept" grep -q '^addcamera Brisa1 0 Gate' "$w/settings.tvl"

echo quit >&7
exec 7>&-
wait $pid
rc=$?
check "quit ends the recorder" [ $rc -eq 0 ]
check "no error logged" bash -c "! grep -q ': Error: ' '$w/tavel.log'"
[ $failures -eq 0 ] || { xwininfo -root -tree | head -40; tail -20 "$w/stderr"; tail -30 "$w/tavel.log"; cat "$w/settings.tvl" | head -30; }
rm -rf "$w"
finish
