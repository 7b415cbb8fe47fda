#!/usr/bin/env bash
# End-to-end: a headless recorder records two cameras of a simulated capture
# board (Gate in MPEG-4, Yard in Motion JPEG) for about a minute, with a gap
# where its cameras were stopped and started again; while it goes on
# recording, tavel-export writes each camera, and both together, into
# container files. ffprobe reads every file: its frames are the camera's
# index rows in the range, each at the row's time after the file's origin
# (the gap with them), and all decode. A frame decoded from a file is the
# picture the replay camera shows for the same record.
source "$(dirname "$0")/lib.sh"
EXPORT=${EXPORT:?path to tavel-export}
REPLAY_FRAME=${REPLAY_FRAME:?path to replay-frame}

e2e_dir

printf 'D\n4\n#\n' >"$d/tavel.drv"
cat >"$d/settings.tvl" <<'TVL'
set global global firstrun int 0
addcard brisa Brisa1
addcamera Brisa1 0 Gate
set camera Gate framerate int 6
addcamera Brisa1 1 Yard
set camera Yard framerate int 6
set camera Yard codec int 1
TVL

start_headless 200

index=$d/drives/D/capture/index.db
q() { sqlite3 -readonly "$index" "$1" 2>/dev/null; }
# both_reach T: both cameras have index rows at T or later.
both_reach() { [ "$(q "SELECT count(DISTINCT from_input) FROM Datum WHERE time >= $1")" = 2 ]; }
now_reaches() { [ "$(date +%s)" -ge "$1" ]; }

check "both cameras record" wait_for 60 both_reach 0
first=$(q "SELECT min(time) FROM Datum")
check "20 s of both cameras are in the index" wait_for 90 both_reach $((first + 20))
echo stop >&3
stopped=$(date +%s)
# The gap: nothing is recorded while the cameras are stopped.
wait_for 20 now_reaches $((stopped + 8))
echo start >&3
restarted=$(date +%s)
check "the cameras record again after the gap" wait_for 90 both_reach $((restarted + 20))

# The range ends before the last second the index holds: every row before it
# is committed, while the recorder goes on recording and inserting.
to=$(($(q "SELECT max(time) FROM Datum") - 1))
from=$first
rows_of() {  # rows_of INPUT: the camera's row times in milliseconds, in time order
  q "SELECT time * 1000 + milliseconds FROM Datum WHERE from_device = 0 AND from_input = $1
     AND time >= $from AND time < $to ORDER BY time, milliseconds"
}
rows_of 0 >"$d/gate.rows"
rows_of 1 >"$d/yard.rows"
echo "range $from..$to: Gate $(wc -l <"$d/gate.rows") rows, Yard $(wc -l <"$d/yard.rows") rows"
longest_gap() { awk 'NR > 1 && $1 - p > m { m = $1 - p } { p = $1 } END { print m + 0 }' "$1"; }
check "the index holds a gap of at least 6 s for Gate" [ "$(longest_gap "$d/gate.rows")" -ge 6000 ]
check "the index holds a gap of at least 6 s for Yard" [ "$(longest_gap "$d/yard.rows")" -ge 6000 ]
check "Gate's first frame in the range is a key frame" \
  [ "$(q "SELECT flags & 1 FROM Datum WHERE from_input = 0 AND time >= $from ORDER BY time, milliseconds LIMIT 1")" = 1 ]

# Gate by name, Yard by DEVICE:INPUT with the start as a local date.
export_ok() {  # export_ok FILE ARGS...: exports, keeping the last line it printed
  local file=$1
  shift
  "$EXPORT" --base "$d" "$@" --to "$to" -o "$d/$file" >"$d/$file.out" 2>"$d/$file.err"
}
check "Gate exports to MP4" export_ok gate.mp4 --camera Gate --from "$from"
check "Yard exports to AVI" export_ok yard.avi --camera 0:1 --from "$(date -d "@$from" '+%Y-%m-%d %H:%M:%S')"
check "both export to Matroska" export_ok both.mkv --camera Gate --camera Yard --from "$from"
for f in gate.mp4 yard.avi both.mkv; do
  check "$f: the last line tells nothing was skipped" \
    grep -q "every recorded frame of the range written" "$d/$f.out"
  cat "$d/$f.out" "$d/$f.err"
done

# packets FILE STREAM: the times of the stream's frames in milliseconds, as
# ffprobe reads them (AVI's empty chunks left out).
packets() {
  local base
  base=$(ffprobe -v error -select_streams "$2" -show_entries stream=time_base -of csv=p=0 "$1")
  ffprobe -v error -select_streams "$2" -show_entries packet=pts,size -of csv=p=0 "$1" |
    awk -F, -v tb="$base" 'BEGIN { split(tb, r, "/") } $2 > 0 { printf "%.0f\n", $1 * 1000 * r[1] / r[2] }'
}
decoded() {
  ffprobe -v error -count_frames -select_streams "$2" -show_entries stream=nb_read_frames -of csv=p=0 "$1"
}
title() { ffprobe -v error -select_streams "$2" -show_entries stream_tags=title,handler_name -of csv=p=0 "$1"; }
# expect_stream FILE STREAM ROWS ORIGIN NAME: the stream's frames are the rows, at their times after the origin.
expect_stream() {
  local file=$d/$1 rows=$d/$3 origin=$4
  packets "$file" "$2" | awk -v o="$origin" '{ printf "%.0f\n", $1 + o }' >"$file.$2.times"
  check "$1 stream $2 is read by ffprobe" [ -s "$file.$2.times" ]
  check "$1 stream $2 has a frame for each of the camera's $(wc -l <"$rows") rows" \
    [ "$(wc -l <"$file.$2.times")" -eq "$(wc -l <"$rows")" ]
  check "$1 stream $2: first frame at the first row's time" [ "$(head -1 "$file.$2.times")" = "$(head -1 "$rows")" ]
  check "$1 stream $2: last frame at the last row's time" [ "$(tail -1 "$file.$2.times")" = "$(tail -1 "$rows")" ]
  check "$1 stream $2: every frame at its row's time" cmp -s "$file.$2.times" "$rows"
  check "$1 stream $2: every frame decodes" [ "$(decoded "$file" "$2")" = "$(wc -l <"$rows")" ]
  check "$1 stream $2 is titled $5" [ "$(title "$file" "$2")" = "$5" ]
}
gate_first=$(head -1 "$d/gate.rows")
yard_first=$(head -1 "$d/yard.rows")
both_first=$((gate_first < yard_first ? gate_first : yard_first))
expect_stream gate.mp4 0 gate.rows "$gate_first" Gate
expect_stream yard.avi 0 yard.rows "$yard_first" Yard
expect_stream both.mkv 0 gate.rows "$both_first" Gate
expect_stream both.mkv 1 yard.rows "$both_first" Yard

# same_picture FILE ROWS INPUT N FORMAT: frame N of the file, decoded by
# FFmpeg and brought into the planar FORMAT the replay camera's decoder
# gives, has the luma of the replay camera's picture of the same record. The
# camera brings a full-range Motion JPEG picture into limited range with the
# library's fast bilinear scaler: so does the filter here.
same_picture() {
  local file=$d/$1 rows=$d/$2 input=$3 n=$4 format=$5 ms size width height
  ms=$(sed -n "$((n + 1))p" "$rows")
  size=$("$REPLAY_FRAME" "$d" 0 "$input" $((ms / 1000)) $((ms % 1000)) "$d/replay.y") || return 1
  read -r width height <<<"$size"
  ffmpeg -v error -y -i "$file" -map 0:v:0 -vf "select=eq(n\,$n),scale=flags=fast_bilinear,format=$format" \
    -vsync 0 -frames:v 1 -f rawvideo "$d/export.yuv" || return 1
  head -c $((width * height)) "$d/export.yuv" >"$d/export.y"
  cmp -s "$d/export.y" "$d/replay.y"
}
gate_rows=$(wc -l <"$d/gate.rows")
# A frame after the gap that is not a key frame: the replay camera decodes
# it from its key frame on, FFmpeg from the file's start.
n=$(q "SELECT count(*) FROM Datum WHERE from_input = 0 AND time >= $from AND time < $((restarted + 5))")
while [ "$n" -lt "$gate_rows" ]; do
  ms=$(sed -n "$((n + 1))p" "$d/gate.rows")
  [ "$(q "SELECT flags & 1 FROM Datum WHERE from_input = 0 AND time = $((ms / 1000)) AND milliseconds = $((ms % 1000))")" = 0 ] && break
  n=$((n + 1))
done
check "a Gate frame from the MP4 file is the replay camera's picture" same_picture gate.mp4 gate.rows 0 "$n" yuv420p
check "a Yard frame from the AVI file is the replay camera's picture" \
  same_picture yard.avi yard.rows 1 $(($(wc -l <"$d/yard.rows") / 3)) yuv422p

# Refusals: exit 1, the reason, no file.
refused() {  # refused MESSAGE FILE ARGS...
  local message=$1 file=$2
  shift 2
  "$EXPORT" --base "$d" "$@" -o "$file" >/dev/null 2>"$d/refused.err"
  local rc=$?
  [ $rc -eq 1 ] && grep -qF -- "$message" "$d/refused.err" && [ ! -e "$file" ] || {
    echo "exit $rc: $(cat "$d/refused.err")"
    return 1
  }
}
check "an unknown camera is refused" refused 'no camera named "Dock" in the settings (they name Gate, Yard)' \
  "$d/x.mkv" --camera Dock --from "$from" --to "$to"
check "a range without frames (the gap) is refused" refused "no frames of Gate (device 0, input 0) between" \
  "$d/x.mkv" --camera Gate --from $((stopped + 2)) --to $((stopped + 6))
check "a target it cannot write is refused" refused "cannot write $d/none/x.mkv" \
  "$d/none/x.mkv" --camera Gate --from "$from" --to "$to"
check "Motion JPEG into MP4 is refused" refused "MP4 cannot hold the MJPG frames of Yard" \
  "$d/x.mp4" --camera Yard --from "$from" --to "$to"
check "a file among the recordings is refused" refused "lies among the recordings" \
  "$d/drives/D/capture/x.mkv" --camera Gate --from "$from" --to "$to"

echo quit >&3
exec 3>&-
wait "$recorder"
rc=$?
recorder=
check "quit ends the recorder with 0" [ $rc -eq 0 ]

finish
