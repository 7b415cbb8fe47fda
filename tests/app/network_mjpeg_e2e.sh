#!/usr/bin/env bash
# End-to-end: a headless recorder with two network cameras on test camera
# servers, Gate in Motion JPEG on a server that keeps connections alive, Yard
# in MPEG-4 on one that closes them, and the HTTP snapshot server board.
# Gate's frames are stored as the camera sent them: exported into Matroska,
# every frame is byte for byte one of the camera's pictures, the replay
# camera shows what FFmpeg decodes of it. The snapshot server shows both
# cameras' pictures; Gate's fetches reuse their connection; a Gate that sends
# broken pictures for a while stores none of them and records again after.
source "$(dirname "$0")/lib.sh"
CAMERA_SERVER=${CAMERA_SERVER:?path to tools/test_camera.py}
EXPORT=${EXPORT:?path to tavel-export}
REPLAY_FRAME=${REPLAY_FRAME:?path to replay-frame}

servers=()
on_exit() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; done
}
e2e_dir

# start_server NAME OPTIONS...: a server logging into $d/NAME.log, port in $d/NAME.port.
start_server() {
  local name=$1
  shift
  python3 "$CAMERA_SERVER" --port-file "$d/$name.port" --log "$d/$name.log" "$@" &
  servers+=($!)
  wait_for 20 test -s "$d/$name.port" || { echo "server $name did not start"; exit 1; }
  touch "$d/$name.log"
}

start_server gate --keep-alive
start_server yard
gate=$(cat "$d/gate.port") yard=$(cat "$d/yard.port") web=$(free_port)

printf 'D\n4\n#\n' >"$d/tavel.drv"
cat >"$d/settings.tvl" <<TVL
set global global firstrun int 0
addcard Network Net1
addcamera Net1 0 Gate
set camera Gate ctype int 100205
set camera Gate host string 127.0.0.1
set camera Gate port string $gate
set camera Gate framerate int 5
set camera Gate codec int 1
addcamera Net1 1 Yard
set camera Yard ctype int 200010
set camera Yard host string 127.0.0.1
set camera Yard port string $yard
set camera Yard framerate int 5
addcard httpserver Web
set board Web port int $web
TVL

start_headless 200

index=$d/drives/D/capture/index.db
q() { sqlite3 -readonly "$index" "$1" 2>/dev/null; }
# rows INPUT [FROM]: the camera's index rows (at FROM seconds or later).
rows() {
  local n
  n=$(q "SELECT count(*) FROM Datum WHERE from_input = $1 AND time >= ${2:-0}")
  echo "${n:-0}"
}
rows_reach() { [ "$(rows "$1" "${3:-0}")" -ge "$2" ]; }
# The recorder's own requests in a server's log (the test's own carry &x=1).
recorder_requests() { grep -vF '&x=1' "$d/$1.log" | wc -l; }
more_requests_than() { [ "$(recorder_requests "$1")" -gt "$2" ]; }
alive() { kill -0 "$recorder" 2>/dev/null; }

check "Gate records" wait_for 60 rows_reach 0 1
check "Yard records" wait_for 60 rows_reach 1 1
check "Gate has 15 frames in the index" wait_for 60 rows_reach 0 15
check "Yard has 15 frames in the index" wait_for 60 rows_reach 1 15
first=$(q "SELECT min(time) FROM Datum")
device=$(q "SELECT from_device FROM Datum WHERE from_input = 0 LIMIT 1")

# Connections: Gate's server keeps them open, Yard's closes each. Counted
# before the test's own fetches below; the stats request is one connection.
stats() { curl -sf "http://127.0.0.1:$1/__stats" | sed -n 's/^connections \([0-9]*\)$/\1/p'; }
gate_asked=$(recorder_requests gate) gate_connections=$(stats "$gate")
yard_asked=$(recorder_requests yard) yard_connections=$(stats "$yard")
echo "Gate: $gate_asked requests on $gate_connections connections; Yard: $yard_asked requests on $yard_connections"
shared() { [ "$gate_asked" -ge 15 ] && [ -n "$gate_connections" ] && [ "$gate_connections" -le 4 ]; }
one_each() { [ -n "$yard_connections" ] && [ "$yard_connections" -ge "$yard_asked" ]; }
check "Gate's requests share a few connections" shared
check "Yard's server closes each connection (one per request)" one_each

# The camera's eight pictures of Gate's URL, fetched on a URL of their own
# (the picture moves on per URL): the same bytes as the recorder is sent.
gate_path=$(grep -vF '&x=1' "$d/gate.log" | head -1 | cut -d' ' -f2)
check "Gate is asked for its 320 x 240 picture" [ "${gate_path%%&*}" = "/jpg/image.jpg?resolution=320x240" ]
mkdir -p "$d/cam"
for i in 0 1 2 3 4 5 6 7; do
  curl -sf -o "$d/cam/$i.jpg" "http://127.0.0.1:$gate$gate_path&x=1"
done
md5sum "$d"/cam/*.jpg | cut -d' ' -f1 | sort -u >"$d/cam.md5"
check "the camera has eight different pictures" [ "$(wc -l <"$d/cam.md5")" -eq 8 ]
yard_path=$(head -1 "$d/yard.log" | cut -d' ' -f2)
mkdir -p "$d/yardcam"
for i in 0 1 2 3 4 5 6 7; do
  curl -sf -o "$d/yardcam/$i.jpg" "http://127.0.0.1:$yard$yard_path&x=1"
done

# The snapshot server at its default width, 352, the height following the
# cameras' 320 x 240 (352 x 264): brought back to 160 x 120, one of the
# camera's pictures at that size differs little from it, by the mean
# absolute difference (0..1); another position of the square differs by
# about a tenth.
url=http://127.0.0.1:$web
small() { convert "$1" -resize '160x120!' -colorspace sRGB "$2"; }
for f in "$d"/cam/*.jpg "$d"/yardcam/*.jpg; do small "$f" "${f%.jpg}.png"; done
mae() { compare -metric MAE "$1" "$2" null: 2>&1 | sed -n 's/.*(\([0-9.e+-]*\)).*/\1/p'; }
# closest DIR FILE: the smallest difference of FILE to DIR's pictures.
closest() {
  local best=1 m f
  for f in "$1"/*.png; do
    m=$(mae "$2" "$f")
    [ -n "$m" ] && best=$(awk -v a="$m" -v b="$best" 'BEGIN { print (a < b ? a : b) }')
  done
  echo "$best"
}
snapshot() { curl -sf -o "$d/shot$1.jpg" "$url/camera/$1" && [ "$(identify -format '%m %w %h' "$d/shot$1.jpg")" = "JPEG 352 264" ]; }
below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
for pair in "1 cam Gate" "2 yardcam Yard"; do
  read -r number dir name <<<"$pair"
  check "the snapshot server has a 352 x 264 JPEG of $name" wait_for 30 snapshot "$number"
  small "$d/shot$number.jpg" "$d/shot$number.png"
  best=$(closest "$d/$dir" "$d/shot$number.png")
  echo "$name: snapshot differs from the closest camera picture by $best"
  check "$name's snapshot is the camera's picture" below "$best" 0.03
done
spread=$(mae "$d/cam/0.png" "$d/cam/1.png")
check "two of the camera's pictures differ by far more ($spread)" below 0.06 "$spread"

# Broken pictures from Gate: random bytes, then half JPEGs, each for ten of
# the recorder's requests, then a request that is never answered (the fetch
# gives up after its time limit). The recorder goes on (Yard records
# meanwhile); nothing of them is stored (the frames below); when the camera
# sends pictures again Gate records again, on a new connection.
control() { [ "$(curl -sf "http://127.0.0.1:$gate/__control?mode=$1")" = ok ]; }
broken=$(date +%s)
for phase in "garbage 10" "truncated 10" "stall 1"; do
  read -r mode count <<<"$phase"
  check "Gate's server sends $mode" control "$mode"
  asked=$(recorder_requests gate)
  check "Gate is asked $count more times in $mode mode" wait_for 60 more_requests_than gate $((asked + count - 1))
  check "the recorder runs on while Gate sends $mode" alive
done
yard_asked=$(recorder_requests yard)
check "Yard is asked on while Gate's request stalls" wait_for 60 more_requests_than yard $((yard_asked + 10))
check "Gate's server sends pictures again" control ok
again=$(($(date +%s) + 1))
check "Gate records again" wait_for 60 rows_reach 0 5 "$again"
yard_meanwhile() {
  [ "$(q "SELECT count(*) FROM Datum WHERE from_input = 1 AND time >= $broken AND time < $again")" -ge 5 ]
}
check "Yard recorded while Gate sent broken pictures" wait_for 30 yard_meanwhile
# From the second after the switch's (a good picture may have been on its
# way then) until pictures came again, Gate stored nothing: no stale
# picture either.
check "Gate stored nothing while its pictures were broken" \
  [ "$(q "SELECT count(*) FROM Datum WHERE from_input = 0 AND time >= $((broken + 2)) AND time < $((again - 1))")" = 0 ]

# The range ends before the last second the index holds: every row before it
# is committed while the recorder goes on recording.
to=$(($(q "SELECT max(time) FROM Datum") - 1))
row_times() {  # row_times INPUT: the camera's row times in milliseconds, in time order
  q "SELECT time * 1000 + milliseconds FROM Datum WHERE from_input = $1
     AND time >= $first AND time < $to ORDER BY time, milliseconds"
}
row_times 0 >"$d/gate.rows"
row_times 1 >"$d/yard.rows"
echo "range $first..$to: Gate $(wc -l <"$d/gate.rows") rows, Yard $(wc -l <"$d/yard.rows") rows"
check "the range holds Gate's frames from after the broken pictures" \
  [ "$(awk -v t=$((again * 1000)) '$1 >= t' "$d/gate.rows" | wc -l)" -ge 1 ]

export_ok() {  # export_ok FILE ARGS...
  local file=$1
  shift
  "$EXPORT" --base "$d" "$@" --from "$first" --to "$to" -o "$d/$file" >"$d/$file.out" 2>"$d/$file.err" || {
    cat "$d/$file.out" "$d/$file.err"
    return 1
  }
}
# stream_is FILE CODEC SIZE ROWS: one video stream of the codec and size, a
# packet for each row, and every frame decodes.
stream_is() {
  local file=$d/$1 rows n
  rows=$(wc -l <"$d/$4")
  n=$(ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$file" | awk '$1 > 0' | wc -l)
  [ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 "$file")" = "$2,$3" ] &&
    [ "$n" -eq "$rows" ] &&
    [ "$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$file")" = "$rows" ] || {
    echo "$1: $(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 "$file"), $n packets for $rows rows"
    return 1
  }
}
check "Gate exports to Matroska" export_ok gate.mkv --camera Gate
check "Yard exports to MP4" export_ok yard.mp4 --camera Yard
check "gate.mkv: Motion JPEG 320 x 240, a frame per row, all decode" stream_is gate.mkv mjpeg 320,240 gate.rows
check "yard.mp4: MPEG-4 320 x 240, a frame per row, all decode" stream_is yard.mp4 mpeg4 320,240 yard.rows

# Gate's frames, as the file holds them, are the camera's own pictures.
mkdir -p "$d/frames"
ffmpeg -v error -i "$d/gate.mkv" -map 0:v:0 -c:v copy -f image2 "$d/frames/%05d.jpg"
ls "$d/frames" >"$d/frames.list"
check "every Gate frame is taken out of the file" [ "$(wc -l <"$d/frames.list")" -eq "$(wc -l <"$d/gate.rows")" ]
md5sum "$d"/frames/*.jpg | cut -d' ' -f1 >"$d/frames.md5"
strangers=$(grep -cvxF -f "$d/cam.md5" "$d/frames.md5")
echo "Gate: $(wc -l <"$d/frames.md5") stored frames, $strangers not one of the camera's pictures"
# Those others by their place in the range, row time and what they are.
grep -nvxF -f "$d/cam.md5" "$d/frames.md5" | cut -d: -f1 | head -5 | while read -r line; do
  echo "  frame $((line - 1)) at $(sed -n "${line}p" "$d/gate.rows") ms:" \
    "$(ffprobe -v error -show_entries stream=pix_fmt,width,height -of csv=p=0 "$d/frames/$(sed -n "${line}p" "$d/frames.list")")," \
    "$(stat -c %s "$d/frames/$(sed -n "${line}p" "$d/frames.list")") bytes"
done
check "every stored Gate frame is byte for byte one of the camera's pictures" [ "$strangers" -eq 0 ]

# same_picture N: Gate's frame N as the file holds it, decoded by FFmpeg and
# brought into the replay camera's planar 4:2:2 with the library's fast
# bilinear scaler (full range into limited range), has the luma of the
# replay camera's picture of the same record.
same_picture() {
  local n=$1 ms size width height
  ms=$(sed -n "$((n + 1))p" "$d/gate.rows")
  size=$("$REPLAY_FRAME" "$d" "$device" 0 $((ms / 1000)) $((ms % 1000)) "$d/replay.y") || return 1
  read -r width height <<<"$size"
  [ "$width $height" = "320 240" ] || return 1
  ffmpeg -v error -y -i "$d/frames/$(sed -n "$((n + 1))p" "$d/frames.list")" \
    -vf "scale=flags=fast_bilinear,format=yuv422p" -frames:v 1 -f rawvideo "$d/export.yuv" || return 1
  head -c $((width * height)) "$d/export.yuv" >"$d/export.y"
  cmp -s "$d/export.y" "$d/replay.y"
}
gate_rows=$(wc -l <"$d/gate.rows")
for n in 0 $((gate_rows / 2)) $((gate_rows - 1)); do
  check "Gate frame $n of $gate_rows is the replay camera's picture" same_picture "$n"
done

echo quit >&3
exec 3>&-
wait "$recorder"
rc=$?
recorder=
check "quit ends the recorder with 0" [ $rc -eq 0 ]

finish
