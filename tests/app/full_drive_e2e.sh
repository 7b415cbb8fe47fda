#!/usr/bin/env bash
# End-to-end: four board cameras at 25 frames a second (Motion JPEG at its
# best quality, about 0.8 MB a second) record onto a drive far smaller than
# their ring of page files (a tmpfs of SIZE_MB), for several times what the
# drive holds; in its middle third another program fills the disk to the
# last byte and then frees it again. Recording must never stop, the newest NEWEST
# seconds must always be in the index (which commits every 10 seconds), every
# row must agree with its record, and the log must say what happened in a
# handful of lines, not a line per frame.
#
# Needs root to mount the tmpfs; elsewhere it is skipped (exit 77).
source "$(dirname "$0")/lib.sh"
INDEX_TOOL=${INDEX_TOOL:?path to tavel-index}
SIZE_MB=${SIZE_MB:-24}
RUN_SECONDS=${RUN_SECONDS:-75}
NEWEST=${NEWEST:-12}

e2e_dir
drive=$d/drives/D
mkdir -p "$drive"
if ! mount -t tmpfs -o size=${SIZE_MB}m tmpfs "$drive" 2>/dev/null; then
  echo "SKIPPED: a tmpfs cannot be mounted here"
  rm -rf "$d"
  exit 77
fi
recorder_signal=KILL
on_exit() { umount "$drive" 2>/dev/null; }

# Eight page files of up to 533 MB each on a drive of a few MB.
printf 'D\n8\n#\n' >"$d/tavel.drv"
{
  echo "set global global firstrun int 0"
  echo "AddRule Always"
  echo "AddRuleNode Always 4 0 0 0 $(printf 'A%.0s' $(seq 168))"
  echo "addcard brisa Brisa1"
  for i in 0 1 2 3; do
    echo "addcamera Brisa1 $i Cam$i"
    echo "set camera Cam$i resolution int 8"
    echo "set camera Cam$i codec int 1"
    echo "set camera Cam$i compress int 100"
    echo "set camera Cam$i framerate int 25"
    echo "set camera Cam$i recordbyruleC string Always"
  done
} >"$d/settings.tvl"

mkfifo "$d/in"
(cd "$d" && HOME=$d/home exec "$TAVEL" --headless <"$d/in" >"$d/stdout" 2>"$d/stderr") &
recorder=$!
exec 3>"$d/in"

db=$drive/capture/index.db
q() { sqlite3 -cmd ".timeout 5000" "$db" "$1" 2>/dev/null; }
started=$(date +%s)
filled=
gaps=0
stalls=0
samples=0
while [ $(($(date +%s) - started)) -lt "$RUN_SECONDS" ]; do
  sleep 2
  now=$(date +%s)
  if [ -z "$filled" ] && [ $((now - started)) -ge $((RUN_SECONDS / 3)) ]; then
    dd if=/dev/zero of="$drive/other.bin" bs=64k 2>/dev/null
    filled=$(df --output=avail -B1 "$drive" | tail -1)
    echo "at $((now - started)) s: another program filled the disk ($filled bytes left)"
  elif [ -e "$drive/other.bin" ] && [ $((now - started)) -ge $((2 * RUN_SECONDS / 3)) ]; then
    rm -f "$drive/other.bin"
    echo "at $((now - started)) s: and freed it"
  fi
  [ $((now - started)) -lt $((NEWEST + 15)) ] && continue
  samples=$((samples + 1))
  newest=$(q "SELECT max(time) FROM Datum")
  # The inserter commits every 10 s: the newest row is at most that old (and a little).
  if [ -z "$newest" ] || [ "$newest" -lt $((now - 14)) ]; then
    stalls=$((stalls + 1))
    echo "at $((now - started)) s: the newest row is from ${newest:-nowhere}, $((now - ${newest:-0})) s ago"
    continue
  fi
  from=$((now - NEWEST))
  seconds=$(q "SELECT count(DISTINCT time) FROM Datum WHERE time >= $from AND time <= $newest")
  if [ "$seconds" -ne $((newest - from + 1)) ]; then
    gaps=$((gaps + 1))
    echo "at $((now - started)) s: only $seconds of the $((newest - from + 1)) seconds since $from are indexed:" \
      "$(q "SELECT time - $from, count(*) FROM Datum WHERE time >= $from - 3 GROUP BY time" | tr '\n' ' ')"
  fi
done
echo quit >&3
exec 3>&-
wait "$recorder"
rc=$?
recorder=

check "the recorder ends with 0" [ $rc -eq 0 ]
check "the index was sampled" [ $samples -gt 5 ]
check "the disk was filled to the last bytes" [ -n "$filled" ] && [ "$filled" -lt 65536 ]
check "recording never stopped" [ $stalls -eq 0 ]
check "the newest $NEWEST seconds were always indexed" [ $gaps -eq 0 ]
check "every row agrees with its record" "$INDEX_TOOL" check "$d"
frames=$(q "SELECT max(id) FROM Datum")
average=$(q "SELECT avg(bytes) + 252 FROM Datum")
written=$(awk -v f="$frames" -v a="$average" 'BEGIN { printf "%d", f * a }')
ring=$(cat "$drive"/capture/tvl*.tt | wc -c)
check "the ring went round several times ($written bytes written, $ring in the ring)" [ "$written" -gt $((3 * ring)) ]
lines=$(grep -cE '\[FILESYSTEM\]|\[DB\]' "$d/tavel.log" || true)
check "a handful of store lines in the log ($lines)" [ "$lines" -le 6 ]
grep -E '\[FILESYSTEM\]|\[DB\]' "$d/tavel.log" | head -10
check "no frame and no index update was lost" bash -c "! grep -q 'Could not write\|could not be written\|No page file' '$d/tavel.log'"
echo "drive ${SIZE_MB} MB, $frames frames of $average bytes in ${RUN_SECONDS} s, $(ls "$drive/capture" | grep -c tt) page files: $(du -b "$drive"/capture/tvl*.tt | awk '{printf "%s ", $1}')"
if [ $failures -gt 0 ]; then
  echo "--- the log's end:"; tail -15 "$d/tavel.log"; echo "--- standard error:"; tail -5 "$d/stderr"
fi
finish
