#!/usr/bin/env bash
# End-to-end: the page of the HTTP snapshot server in headless Chromium. It
# shows a grid with the pictures of the recorder's simulated cameras under
# their names, and keeps fetching new pictures about once a second; two
# screenshots taken apart show different pictures.
source "$(dirname "$0")/lib.sh"
TOP=${TOP:?path to the source tree}
CHROMIUM=${CHROMIUM:-$(command -v chromium || command -v chromium-browser)}
[ -n "$CHROMIUM" ] || { echo "chromium is not installed (scripts/install-deps.sh --test)"; exit 1; }

on_exit() {
  [ -n "${KEEP_SHOTS:-}" ] && cp "$d"/shot*.png "$KEEP_SHOTS"/ 2>/dev/null
}
e2e_dir

port=$(free_port)
mkdir -p "$d/html"
cp "$TOP/resources/html/index.html" "$d/html/"
cat >"$d/settings.tvl" <<TVL
set global global firstrun int 0
addcard brisa Brisa1
addcamera Brisa1 0 Gate
set camera Gate framerate int 6
addcamera Brisa1 1 Yard
set camera Yard framerate int 6
addcard httpserver Web
set board Web port int $port
TVL
start_headless 90

url=http://127.0.0.1:$port
picture_served() { curl -sf -o /dev/null "$url/camera/2"; }
check "the server serves pictures" wait_for 40 picture_served

# shot N: a screenshot of the page after about four seconds of its own time.
shot() {
  timeout 60 "$CHROMIUM" --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=800,400 \
    --virtual-time-budget=4000 --screenshot="$d/shot$1.png" "$url/" >/dev/null 2>&1
  [ -s "$d/shot$1.png" ]
}
# The first picture's area: below the title bar, in the first cell of the grid.
cell() { convert "$d/shot$1.png" -crop 200x140+20+60 +repage "$d/cell$1.png"; }
spread() { convert "$d/cell$1.png" -colorspace gray -format '%[fx:standard_deviation]' info:; }
requests_before=$(grep -c '^Pyydetty URL: GET /camera/1?' "$d/stdout")
check "Chromium takes a screenshot of the page" shot 1
requests_after=$(grep -c '^Pyydetty URL: GET /camera/1?' "$d/stdout")
echo "camera 1 was fetched $((requests_after - requests_before)) times during one page load"
check "the page fetched camera 1 again and again" [ $((requests_after - requests_before)) -ge 3 ]
check "the page asked for the camera list" grep -q '^Pyydetty URL: GET /cameras.json ' "$d/stdout"
cell 1
echo "grey level spread of the first picture: $(spread 1)"
check "the first cell holds a picture, not a flat area" \
  python3 -c "import sys; sys.exit(0 if float('$(spread 1)') > 0.03 else 1)"
check "Chromium takes a second screenshot" shot 2
cell 2
changed=$(compare -metric AE "$d/cell1.png" "$d/cell2.png" null: 2>&1 || true)
echo "pixels that changed in the first picture between the screenshots: $changed"
check "the picture changed between the screenshots" python3 -c "import sys; sys.exit(0 if float('${changed%% *}') > 100 else 1)"

echo quit >&3
exec 3>&-
wait "$recorder"
rc=$?
recorder=
check "quit ends the recorder with 0" [ $rc -eq 0 ]
finish
