#!/usr/bin/env bash
# End-to-end: the live window of the windowed recorder on a virtual display
# (run under xvfb-run with a 1024 x 768 screen), in both draw modes. Sixteen
# simulated board cameras open at start-up in a 4 x 4 grid below the live
# window and show their moving pictures; a camera window moved by hand is
# where it was after a restart; "EnlargeWindow" fills the screen with one.
# TAVEL_SCREENSHOT_DIR, when set, keeps the screenshots.
source "$(dirname "$0")/lib.sh"
need_display

top=$(cd "$(dirname "$0")/../.." && pwd)
windows() { xwininfo -root -tree 2>/dev/null; }
has_window() { windows | grep -qF "\"$1\""; }
camera_windows() { xdotool search --onlyvisible --name '^\[[0-9]+\] Camera ' 2>/dev/null; }
camera_window_count() { [ "$(camera_windows | wc -l)" -eq "$1" ]; }
window_of() { xdotool search --onlyvisible --name "^\\[$1\\] Camera $1\$" 2>/dev/null | head -n 1; }
geometry() { xdotool getwindowgeometry "$1" 2>/dev/null | tr -d ' ' | grep -E 'Position|Geometry' | cut -d: -f2 | cut -d'(' -f1 | paste -sd' '; }
keep() { [ -n "${TAVEL_SCREENSHOT_DIR:-}" ] && cp "$1" "$TAVEL_SCREENSHOT_DIR/" || true; }

start() {
  mkfifo "$w/in"
  (cd "$w" && HOME=$w/home exec timeout 120 "$TAVEL" <"$w/in" >"$w/stdout" 2>"$w/stderr") &
  pid=$!
  exec 7>"$w/in"
}
stop() {
  echo quit >&7 2>/dev/null
  exec 7>&-
  wait $pid
  rc=$?
  rm -f "$w/in"
}

for mode in 1 0; do
  name=$([ $mode = 1 ] && echo GDI || echo OpenGL)
  w=$(fresh_dir)
  ln -s "$top/resources" "$w/resources"
  printf 'D\n1\n#\n' >"$w/tavel.drv"
  {
    printf 'set global global firstrun int 0\nset global global startmode int 0\nset global global stmode int 16\n'
    printf 'set global global mainmode int 1\nset global global bgwindow int 0\nset global global lastmode int 1\n'
    printf 'set global global drawmode int %d\naddcard brisa Brisa1\n' "$mode"
    for i in $(seq 0 15); do
      printf 'addcamera Brisa1 %d Cam%d\nset camera Cam%d name string Camera %d\nset camera Cam%d framerate int 6\n' \
        "$i" $((i + 1)) $((i + 1)) $((i + 1)) $((i + 1))
    done
  } >"$w/settings.tvl"

  start
  check "$name: live window opens at start-up" wait_for 40 has_window "Live image - Unnamed - Not logged in"
  check "$name: sixteen camera windows" wait_for 60 camera_window_count 16
  # A search can miss a window while others are being mapped: it is repeated.
  found_windows() {
    first=$(window_of 1)
    last=$(window_of 16)
    [ -n "$first" ] && [ -n "$last" ]
  }
  if ! wait_for 10 found_windows; then
    # Without their ids the rest cannot run (import would wait for a click).
    check "$name: camera windows found" false
    windows | grep -F 'Camera' | head -40
    stop
    rm -rf "$w"
    continue
  fi
  # The grid: the first window at the left edge below the 86-pixel strip,
  # the sixteenth in the fourth row and column.
  check "$name: first window below the strip" [ "$(geometry "$first" | cut -d' ' -f1)" = "0,86" ]
  sixteenth=$(geometry "$last" | cut -d' ' -f1)
  check "$name: sixteenth window in the last cell" [ "${sixteenth%,*}" -gt 500 ] && [ "${sixteenth#*,}" -gt 500 ]

  # The pictures move: a later shot of a camera window differs from an
  # earlier one (within ten seconds: a loaded machine draws less often), and
  # each holds the many colours of the test pattern.
  sleep 1
  import -window "$first" "$w/a.png" 2>/dev/null
  colours=$(identify -format '%k' "$w/a.png" 2>/dev/null || echo 0)
  check "$name: the camera window shows a picture ($colours colours)" [ "${colours:-0}" -gt 8 ]
  moved() {
    import -window "$first" "$w/b.png" 2>/dev/null
    changed=$(compare -metric AE "$w/a.png" "$w/b.png" null: 2>&1 | cut -d' ' -f1)
    [ "${changed%.*}" -gt 100 ] 2>/dev/null
  }
  check "$name: the picture moves" wait_for 10 moved
  import -window root "$w/live-$name.png" 2>/dev/null
  keep "$w/live-$name.png"

  # EnlargeWindow fills the screen with the first window until DeEnlargeWindow and its seconds.
  echo "EnlargeWindow 0 1" >&7
  fills_screen() { xdotool getwindowgeometry "$first" | grep -qE 'Geometry: 102[4-9]x7(6[89]|7[0-9])'; }
  check "$name: EnlargeWindow fills the screen" wait_for 10 fills_screen
  echo "DeEnlargeWindow 0" >&7
  check "$name: DeEnlargeWindow returns it after its seconds" wait_for 10 bash -c "xdotool getwindowgeometry $first | grep -q 'Position: 0,86'"

  # A window moved by hand is where it was after a restart ("_lastlive").
  # The arrangement does not depend on the draw mode: the restart is made
  # once, in GDI, where sixteen windows come up quickly also in a sanitizer
  # build on a loaded machine (sixteen software OpenGL contexts may not).
  xdotool windowmove "$last" 300 400
  wait_for 5 bash -c "xdotool getwindowgeometry $last | grep -q 'Position: 300,400'"
  # The recorder learns of the move from an event of its own: a title it
  # shows after a later command says that its events have been taken up to
  # then, before the quit saves the arrangement.
  echo "set global global customer string Moved" >&7
  check "$name: a command after the move is taken" wait_for 10 has_window "Live image - Moved - Not logged in"
  stop
  check "$name: quit ends the recorder" [ $rc -eq 0 ]
  check "$name: the arrangement was saved" [ -s "$w/Layouts/_lastlive.layout" ]
  check "$name: the moved window is saved where it was" grep -q '^Cam16 300 400 ' "$w/Layouts/_lastlive.layout"
  if [ $mode = 1 ]; then
    start
    check "$name: sixteen camera windows again" wait_for 60 camera_window_count 16
    check "$name: the moved window is back where it was" \
      wait_for 10 bash -c "xdotool getwindowgeometry \$(xdotool search --onlyvisible --name '^\\[16\\] Camera 16\$' | head -n 1) | grep -q 'Position: 300,400'"
    stop
  fi
  check "$name: no error logged" bash -c "! grep -q ': Error: ' '$w/tavel.log'"
  [ $failures -eq 0 ] || { windows | head -60; tail -20 "$w/stderr"; tail -30 "$w/tavel.log"; }
  rm -rf "$w"
done
finish
