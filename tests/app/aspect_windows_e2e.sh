#!/usr/bin/env bash
# End-to-end: a 16:9 network camera (a test camera serving a still
# 1280 x 720 picture, a bright square in the middle of a dark background) in
# the live window of the windowed recorder on a virtual display (run under
# xvfb-run with a 1024 x 768 screen), in both draw modes. Its camera window
# fills a 4:3 cell: the screenshot shows the picture letterboxed, with bars
# of one colour above and below it, the picture 16:9 and its square square;
# "aspectmode" 1 crops it to fill the window instead; with "lockaspect" a
# window resized through the window manager (openbox, as a person resizes
# it) takes the picture's shape.
# TAVEL_SCREENSHOT_DIR, when set, keeps the screenshots.
source "$(dirname "$0")/lib.sh"
CAMERA_SERVER=${CAMERA_SERVER:?path to tools/test_camera.py}
command -v openbox >/dev/null || { echo "openbox is not installed (scripts/install-deps.sh --test)"; exit 1; }
need_display

top=$(cd "$(dirname "$0")/../.." && pwd)
on_exit() {
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null
  [ -n "${manager:-}" ] && kill "$manager" 2>/dev/null
}
e2e_dir
# The window manager; one that could not open the display (seen once on a
# busy machine) is started again.
managed() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
for attempt in 1 2 3; do
  openbox >>"$d/openbox.log" 2>&1 &
  manager=$!
  wait_for 10 managed && break
  kill "$manager" 2>/dev/null
  manager=
done
managed || { echo "openbox did not start"; cat "$d/openbox.log"; exit 1; }
keep() { [ -n "${TAVEL_SCREENSHOT_DIR:-}" ] && cp "$1" "$TAVEL_SCREENSHOT_DIR/" || true; }
windows() { xwininfo -root -tree 2>/dev/null; }
has_window() { windows | grep -qF "\"$1\""; }
camera_window() { xdotool search --onlyvisible --name '^\[1\] Wide$' 2>/dev/null | head -n 1; }
# The start-up splash and progress dialog ("Tavel DVR") stay over the windows until start-up ends.
started_up() { ! xdotool search --onlyvisible --name '^Tavel DVR$' >/dev/null 2>&1; }

python3 "$CAMERA_SERVER" --port-file "$d/camera.port" --log "$d/camera.log" --still --size 1280x720 &
server=$!
wait_for 20 test -s "$d/camera.port" || { echo "the test camera did not start"; exit 1; }

# measure PNG [R,G,B]: what a screenshot of the camera window shows, as
# "bar=R,G,B top=T bottom=B left=L right=R width=W height=H square=WxH": the
# bar colour (the given one, else the top left pixel's), the first and last
# rows of the middle column and the first and last columns of the middle row
# that are not the bar colour, the window's size, and the bounding box of
# the bright square (bright pixels that are not the bar colour).
measure() {
  local lines
  lines=$(convert "$1" ppm:- 2>/dev/null | python3 -c '
import sys
data = sys.stdin.buffer.read()
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace(): at += 1
    if data[at:at + 1] == b"#":
        at = data.index(b"\n", at)
        continue
    end = at
    while not data[end:end + 1].isspace(): end += 1
    fields.append(data[at:end]); at = end
width, height = int(fields[1]), int(fields[2])
pixels = data[at + 1:]
def px(x, y):
    i = (y * width + x) * 3
    return pixels[i], pixels[i + 1], pixels[i + 2]
bar = tuple(int(v) for v in sys.argv[1].split(",")) if len(sys.argv) > 1 else px(0, 0)
def is_bar(p): return all(abs(a - b) <= 8 for a, b in zip(p, bar))
rows = [y for y in range(height) if not is_bar(px(width // 2, y))] or [-1]
cols = [x for x in range(width) if not is_bar(px(x, height // 2))] or [-1]
print("bar=%d,%d,%d top=%d bottom=%d left=%d right=%d width=%d height=%d" % (
    bar + (rows[0], rows[-1], cols[0], cols[-1], width, height)))
' "${@:2}") || return 1
  [ -n "$lines" ] || return 1
  local box
  box=$(convert "$1" -fuzz 1% -fill black -opaque "rgb($(field bar "$lines"))" -colorspace gray -threshold 50% \
    -format '%@' info: 2>/dev/null)
  echo "$lines square=${box%%+*}"
}
# field NAME MEASUREMENT: one value of a measurement.
field() { sed -n "s/.* \?$1=\([^ ]*\).*/\1/p" <<<"$2"; }
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= t) }'; }
# shoot NAME: a screenshot of the camera window as $d/NAME.png, measured into $m.
shoot() {
  local id
  id=$(camera_window)
  [ -n "$id" ] && import -window "$id" "$d/$1.png" 2>/dev/null || return 1
  m=$(measure "$d/$1.png" "${@:2}")
  [ -n "$m" ]
}
# The shape a stage waits for (the recorder draws a new shape within a few
# of its refreshes; meanwhile a screenshot may still show the old one, or the
# start-up splash over the window); the checks then measure it exactly.
# boxed: bars of one colour above and below, the bright square between them
# (roughly square: nothing else over the window).
boxed() {
  shoot "$1" || return 1
  local top bottom height square
  top=$(field top "$m") bottom=$(field bottom "$m") height=$(field height "$m") square=$(field square "$m")
  [ "$top" -ge 10 ] && [ "$bottom" -le $((height - 11)) ] && [ "$square" != 0x0 ] &&
    near "${square%x*}" "${square#*x}" 8
}
# filled BAR: no rows of the bar colour, the bright square about as wide as high.
filled() {
  shoot "$1" "$2" || return 1
  local square=$(field square "$m")
  [ "$(field top "$m")" = 0 ] && [ "$(field bottom "$m")" = $(($(field height "$m") - 1)) ] &&
    [ "$(field left "$m")" = 0 ] && [ "$(field right "$m")" = $(($(field width "$m") - 1)) ] &&
    [ "$square" != 0x0 ] && near "${square%x*}" "${square#*x}" 4
}

for mode in 1 0; do
  name=$([ $mode = 1 ] && echo GDI || echo OpenGL)
  w=$d/$name
  mkdir -p "$w/home"
  ln -s "$top/resources" "$w/resources"
  printf 'D\n1\n#\n' >"$w/tavel.drv"
  cat >"$w/settings.tvl" <<TVL
set global global firstrun int 0
set global global startmode int 0
set global global stmode int 1
set global global mainmode int 0
set global global bgwindow int 0
set global global drawmode int $mode
addcard Network Net1
addcamera Net1 0 Wide
set camera Wide ctype int 100205
set camera Wide host string 127.0.0.1
set camera Wide port string $(cat "$d/camera.port")
set camera Wide framerate int 2
TVL
  mkfifo "$w/in"
  (cd "$w" && HOME=$w/home exec timeout 100 "$TAVEL" <"$w/in" >"$w/stdout" 2>"$w/stderr") &
  recorder=$!
  exec 3>"$w/in"
  check "$name: the live window opens" wait_for 40 has_window "Live image - Unnamed - Not logged in"
  check "$name: with the camera's window" wait_for 30 has_window "[1] Wide"
  check "$name: the start-up splash goes" wait_for 30 started_up

  # Letterboxed: bars above and below, the picture 16:9, the square square.
  check "$name: the camera window shows the picture letterboxed" wait_for 40 boxed "letterbox-$name"
  keep "$d/letterbox-$name.png"
  echo "$name letterboxed: $m"
  top_row=$(field top "$m") bottom_row=$(field bottom "$m") left=$(field left "$m") right=$(field right "$m")
  width=$(field width "$m") height=$(field height "$m") square=$(field square "$m") bar=$(field bar "$m")
  if [ "$top_row" -ge 0 ] 2>/dev/null; then
    below=$((height - 1 - bottom_row))
    check "$name: a bar above the picture ($top_row rows)" [ "$top_row" -ge 10 ]
    check "$name: and one as high below it ($below rows)" near "$below" "$top_row" 1
    check "$name: the picture spans the window's width" [ "$left" -eq 0 ] && [ "$right" -eq $((width - 1)) ]
    aspect=$(awk -v w="$width" -v h=$((bottom_row - top_row + 1)) 'BEGIN { printf "%.4f", w / h }')
    check "$name: the picture is 16:9 ($aspect)" near "$aspect" 1.7778 0.04
    check "$name: its square is square ($square)" near "${square%x*}" "${square#*x}" 2
    check "$name: a quarter of the picture's width" near "${square%x*}" $((width / 4)) 3
  else
    check "$name: the picture found in the screenshot ($m)" false
  fi

  # Cropped: no bars, the square still square and as high as half the window.
  echo "set global global aspectmode int 1" >&3
  check "$name: aspectmode 1 crops the picture to fill the window" wait_for 10 filled "crop-$name" "$bar"
  keep "$d/crop-$name.png"
  echo "$name cropped: $m"
  square=$(field square "$m") height=$(field height "$m")
  check "$name: the cropped square is square ($square)" near "${square%x*}" "${square#*x}" 2
  check "$name: 320 of the picture's 720 rows high" near "${square#*x}" $((height * 320 / 720)) 3
  echo "set global global aspectmode int 0" >&3

  # Lock aspect: a window resized to 400 x 300 takes the picture's shape.
  echo "set global global lockaspect int 1" >&3
  id=$(camera_window)
  # The setting is taken once the recorder has answered a later line.
  echo "SaveSettings taken.tvl" >&3
  wait_for 10 test -s "$w/taken.tvl"
  xdotool windowsize "$id" 400 300 2>/dev/null
  locked() { xdotool getwindowgeometry "$id" 2>/dev/null | grep -qE 'Geometry: 53[2-4]x300'; }
  check "$name: with lockaspect a 400 x 300 window becomes 533 x 300" wait_for 10 locked
  check "$name: the locked window shows the picture without bars" wait_for 10 filled "locked-$name" "$bar"
  keep "$d/locked-$name.png"
  echo "$name locked: $m"
  square=$(field square "$m")
  check "$name: the whole picture's height in it ($square)" near "${square#*x}" $((300 * 320 / 720)) 3

  check "$name: no error logged" bash -c "! grep -q ': Error: ' '$w/tavel.log'"
  quit_recorder
  [ $failures -eq 0 ] || { windows | grep -F 'Wide'; tail -20 "$w/stderr"; tail -20 "$w/tavel.log"; }
done
finish
