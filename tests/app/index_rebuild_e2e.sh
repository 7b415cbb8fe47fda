#!/usr/bin/env bash
# End-to-end: "tavel-index rebuild" over the live index of a recorder killed
# with SIGKILL, which leaves its write-ahead log (index.db-wal, -shm) beside
# the index. The rebuilt index must be sound (SQLite's integrity check), hold
# every record of the page files (the same rows as a rebuild into another
# file made before), and have no journal of the old file beside it to be
# replayed over it. While the recorder runs, the rebuild refuses to replace
# its index (the recorder holds the lock of its base directory). A recorder started on the rebuilt index goes on recording into
# it without overwriting anything it indexes.
source "$(dirname "$0")/lib.sh"
INDEX_TOOL=${INDEX_TOOL:?path to tavel-index}
CAMERAS=8
RATE=25

recorder_signal=KILL
e2e_dir

mkdir -p "$d/sim/brisa0"
echo 1 >"$d/sim/boards"
echo $CAMERAS >"$d/sim/brisa0/inputs"
{
  echo "set global global firstrun int 0"
  echo "AddRule Always"
  echo "AddRuleNode Always 4 0 0 0 $(printf 'A%.0s' $(seq 168))"
  echo "addcard brisa Board0"
  for i in $(seq 0 $((CAMERAS - 1))); do
    echo "addcamera Board0 $i Cam$i"
    echo "set camera Cam$i framerate int $RATE"
    echo "set camera Cam$i recordbyruleC string Always"
  done
} >"$d/settings.tvl"
printf 'D\n4\n#\n' >"$d/tavel.drv"

capture=$d/drives/D/capture
db=$capture/index.db
sql() { sqlite3 -cmd ".timeout 5000" "$@"; }
page_bytes() { cat "$capture"/tvl*.tt 2>/dev/null | wc -c; }
recorded_more_than() { [ "$(page_bytes)" -gt "$1" ]; }
rows() {
  sql "$1" "SELECT time, milliseconds, bytes, flags, codec, from_device, from_input, phys_partition, phys_fn,
            phys_offset FROM Datum" | LC_ALL=C sort
}
indexed() { [ "$(sql "$db" 'SELECT count(*) FROM Datum')" -gt 0 ]; }
start_recorder() {
  (cd "$d" && exec env HOME="$d/home" "$TAVEL" --headless <"${1:-/dev/null}" >>"$d/stdout" 2>>"$d/stderr") &
  recorder=$!
}

start_recorder
check "the recorder records" wait_for 60 recorded_more_than 1000000
# The store indexes what it finds at start-up in its first commit; frames
# indexed by the writer come every ten seconds. Wait for the writer's rows.
check "the recorder indexes its frames" wait_for 30 indexed
inode=$(stat -c %i "$db")
"$INDEX_TOOL" rebuild "$d" >"$d/refused.out" 2>&1
refused=$?
check "rebuild refuses while the recorder runs" [ $refused -ne 0 ]
check "and says why" grep -q "a recorder (process [0-9]*) is running in $d; stop it first" "$d/refused.out"
check "the recorder's index stays in place" [ "$(stat -c %i "$db")" = "$inode" ]
# Frames written after the last commit, for the rebuild to find.
more=$(($(page_bytes) + 500000))
wait_for 30 recorded_more_than $more
kill -9 "$recorder"
wait "$recorder" 2>/dev/null
recorder=
check "the killed recorder left its write-ahead log" [ -s "$db-wal" ]

check "a rebuild into another file first" "$INDEX_TOOL" rebuild "$d" --output "$d/before.db"
check "leaves the live index's log alone" [ -s "$db-wal" ]
check "rebuild in place" "$INDEX_TOOL" rebuild "$d"
for suffix in -wal -shm -journal; do
  check "no index.db$suffix left beside the rebuilt index" [ ! -e "$db$suffix" ]
done
check "no temporary file of the rebuild left" [ -z "$(ls "$capture" | grep -F .rebuild-)" ]
check "the rebuilt index is sound" [ "$(sql "$db" 'PRAGMA integrity_check')" = ok ]
rows "$db" >"$d/rebuilt.rows"
rows "$d/before.db" >"$d/before.rows"
check "it holds every record (the rows of the rebuild made before)" cmp -s "$d/rebuilt.rows" "$d/before.rows"
check "it holds frames" [ "$(wc -l <"$d/rebuilt.rows")" -gt 100 ]
pointer() { sql "$1" "SELECT phys_partition, phys_fn, phys_offset FROM Pointer"; }
check "its Pointer row is the one of the rebuild made before" [ "$(pointer "$db")" = "$(pointer "$d/before.db")" ]
check "every row matches its record" "$INDEX_TOOL" check "$d"

# Recording goes on in the rebuilt index, after what it holds.
mkfifo "$d/in"
start_recorder "$d/in"
exec 3>"$d/in"
before=$(page_bytes)
check "the recorder records again" wait_for 60 recorded_more_than $((before + 1000000))
echo quit >&3
exec 3>&-
wait "$recorder"
rc=$?
recorder=
check "it ends with 0" [ $rc -eq 0 ]
check "every row matches its record afterwards" "$INDEX_TOOL" check "$d"
rows "$db" >"$d/live.rows"
check "the rows of the rebuild are all still there" \
  [ -z "$(LC_ALL=C comm -23 "$d/rebuilt.rows" "$d/live.rows")" ]
"$INDEX_TOOL" rebuild "$d" --output "$d/after.db" >/dev/null
rows "$d/after.db" >"$d/after.rows"
check "the live index holds exactly the rows the page files give" cmp -s "$d/live.rows" "$d/after.rows"
echo "rows: rebuilt $(wc -l <"$d/rebuilt.rows"), at the end $(wc -l <"$d/live.rows")"

finish
