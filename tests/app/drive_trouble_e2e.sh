#!/usr/bin/env bash
# End-to-end: what the recorder says of its drives is true.
#
# A drive that cannot be written: two board cameras record on drive D, a
# link to a folder of the test's; the link is pointed at a place that does
# not exist (a drive whose mount point went away). Within 5 s the log says
# that drive D cannot be written, with the operation, the error and the
# recorder's user, and "status" shows the drive not writable and each
# camera "NOT recording: drive D not writable"; no frame goes anywhere the
# index would not find it. The link pointed back, recording resumes within
# 10 s by itself, and the index agrees with the page files.
#
# A drive filled by another program (as root only: a tmpfs): a new 40 MB
# drive D records into its first page file until another program takes the
# rest of the disk; the recorder never comes back to that only page file
# for lack of space, so what it recorded before is kept (index consistent,
# its first seconds export), and the log and "status" say the drive is full.
# Space freed, it records again.
source "$(dirname "$0")/lib.sh"
INDEX_TOOL=${INDEX_TOOL:?path to tavel-index}
EXPORT=${EXPORT:?path to tavel-export}

always=$(printf 'A%.0s' $(seq 168))
settings() {  # settings CAMERAS: board cameras recording continuously
  echo "set global global firstrun int 0"
  echo "AddRule Always"
  echo "AddRuleNode Always 4 0 0 0 $always"
  echo "addcard brisa Brisa1"
  for i in $(seq 0 $(($1 - 1))); do
    echo "addcamera Brisa1 $i Cam$i"
    echo "set camera Cam$i framerate int 10"
    echo "set camera Cam$i recordbyruleC string Always"
  done
}
q() { sqlite3 -cmd ".timeout 5000" -readonly "$index" "$1" 2>/dev/null; }
rows_after() {
  local n
  n=$(q "SELECT count(*) FROM Datum WHERE time >= $1")
  [ "${n:-0}" -gt "${2:-0}" ]
}
# status_says TEXT: the next "status" answer holds TEXT.
status_says() {
  local before
  before=$(wc -c <"$d/stdout")
  echo status >&3
  sleep 0.5
  tail -c +$((before + 1)) "$d/stdout" | grep -qF -- "$1"
}

e2e_dir
mkdir -p "$d/disk" "$d/drives"
ln -s "$d/disk" "$d/drives/D"
printf 'D\n4\n#\n' >"$d/tavel.drv"
settings 2 >"$d/settings.tvl"
start_headless 300
index=$d/disk/capture/index.db
check "the cameras record" wait_for 60 rows_after 0 20

# The drive's link points at nothing: a mount point gone.
ln -sfn "$d/gone" "$d/drives/D"
gone=$(date +%s)
check "drive D not writable is logged within 5 s" wait_for 5 log_has "$d" "Drive D cannot be written"
line=$(grep -F "Drive D cannot be written" "$d/tavel.log" | head -1)
echo "$line"
check "the line names the folder, the error and the user" \
  bash -c "grep -qF '$d/drives/D/capture' <<<\"\$0\" && grep -qF 'No such file or directory' <<<\"\$0\" && grep -qF \"user $(id -un)\" <<<\"\$0\"" "$line"
check "status shows the drive not writable" wait_for 5 status_says "not writable: "
check "status shows the cameras not recording" status_says "NOT recording: drive D not writable"
check "said once, not a line a frame" [ "$(grep -c "Drive D cannot be written" "$d/tavel.log")" -eq 1 ]

# Pointed back: recording resumes by itself.
sleep 2
ln -sfn "$d/disk" "$d/drives/D"
back=$(date +%s)
check "recording resumes within 10 s" wait_for 10 rows_after "$((back + 1))"
check "the log says so" log_has "$d" "Drive D can be written again"
check "status shows the cameras recording again" wait_for 5 status_says "recording continuously"
quit_recorder
"$INDEX_TOOL" check "$d" >"$d/check.out" 2>&1
cat "$d/check.out"
check "the index agrees with the page files" grep -q " 0 inconsistent" "$d/check.out"
check "nothing was stored while the drive was gone" \
  [ "$(q "SELECT count(*) FROM Datum WHERE time > $((gone + 1)) AND time < $((back - 1))")" -eq 0 ]

# ---- A new, small drive that another program fills ----------------------------
if [ "$(id -u)" -ne 0 ] || ! mkdir -p "$d/small" || ! mount -t tmpfs -o size=40m tmpfs "$d/small" 2>/dev/null; then
  echo "the full drive part needs root and a tmpfs: skipped"
  finish
  exit $?
fi
on_exit() { umount "$d/small" 2>/dev/null; }
mkdir -p "$d/full/home" "$d/full/drives"
ln -s "$d/small" "$d/full/drives/D"
printf 'D\n8\n#\n' >"$d/full/tavel.drv"
settings 4 >"$d/full/settings.tvl"
exec 3>&-
wait "$recorder" 2>/dev/null
d0=$d
d=$d0/full
start_headless 300
index=$d/drives/D/capture/index.db
first=$(date +%s)
check "the new drive records" wait_for 60 rows_after 0 60
sleep 4
kept=$(q "SELECT count(*) FROM Datum")
stamp=$(q "SELECT max(time) FROM Datum")
# Another program takes every byte left.
dd if=/dev/zero of="$d/drives/D/other-program.bin" bs=1M 2>/dev/null
filled=$(date +%s)
check "the log says the drive is full" wait_for 20 log_has "$d" "No page file of any drive has room"
check "status says the drive is full" wait_for 5 status_says "NOT recording: drive D full"
sleep 5
check "the recordings made before are all still indexed" \
  [ "$(q "SELECT count(*) FROM Datum WHERE time <= $stamp")" -ge "$kept" ]
check "the first page file was not given up" [ "$(q "SELECT count(*) FROM Datum WHERE phys_fn = 0 AND time <= $stamp")" -gt 0 ]
# Space freed: it records again.
rm -f "$d/drives/D/other-program.bin"
freed=$(date +%s)
check "recording resumes once space is freed" wait_for 20 rows_after "$((freed + 1))"
quit_recorder
"$INDEX_TOOL" check "$d" >"$d/check.out" 2>&1
cat "$d/check.out"
check "the full drive's index agrees with its page files" grep -q " 0 inconsistent" "$d/check.out"
first=$(q "SELECT min(time) FROM Datum WHERE from_input = 0")
check "its first seconds still export" \
  "$EXPORT" --base "$d" --camera Cam0 --from "$first" --to "$((first + 3))" -o "$d/first.mkv"
check "the export holds frames" [ "$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$d/first.mkv")" -gt 5 ]
d=$d0
finish
