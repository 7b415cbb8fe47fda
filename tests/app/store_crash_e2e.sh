#!/usr/bin/env bash
# End-to-end: a headless recorder records 24 simulated board cameras (three
# boards of eight) at 25 frames per second in MPEG-4 and is killed with
# SIGKILL at a random moment, five times in a row. After each kill, before
# the restart, the index that the page files alone give is taken with
# "tavel-index rebuild --output": every record that was whole on disk. After
# the restart, every one of those records must have its row in the live
# index, and every row must match its record. A last run ends normally; its
# index must then hold exactly the rows rebuilt from the page files.
#
# The ring is large enough that nothing is reused during the test.
source "$(dirname "$0")/lib.sh"
INDEX_TOOL=${INDEX_TOOL:?path to tavel-index}
KILLS=${KILLS:-5}
BOARDS=3
PER_BOARD=8
RATE=25

recorder_signal=KILL
e2e_dir

mkdir -p "$d/sim"
echo $BOARDS >"$d/sim/boards"
{
  echo "set global global firstrun int 0"
  echo "AddRule Always"
  echo "AddRuleNode Always 4 0 0 0 $(printf 'A%.0s' $(seq 168))"
  for b in $(seq 0 $((BOARDS - 1))); do
    mkdir -p "$d/sim/brisa$b"
    echo $PER_BOARD >"$d/sim/brisa$b/inputs"
    echo "addcard brisa Board$b"
    echo "set board Board$b multicard int 1"
    for i in $(seq 0 $((PER_BOARD - 1))); do
      cam=Cam$((b * PER_BOARD + i))
      echo "addcamera Board$b $i $cam"
      echo "set camera $cam codec int 0"
      echo "set camera $cam framerate int $RATE"
      echo "set camera $cam recordbyruleC string Always"
    done
  done
} >"$d/settings.tvl"
printf 'D\n8\n#\n' >"$d/tavel.drv"

db=$d/drives/D/capture/index.db
sql() { sqlite3 -cmd ".timeout 5000" "$@"; }
page_bytes() { cat "$d"/drives/*/capture/tvl*.tt 2>/dev/null | wc -c; }
recorded_more_than() { [ "$(page_bytes)" -gt "$1" ]; }
# The rows of an index, one line each, in a fixed order.
rows() {
  sql "$1" "SELECT time, milliseconds, bytes, flags, codec, from_device, from_input, phys_partition, phys_fn,
            phys_offset FROM Datum" | LC_ALL=C sort
}
# Whether every row of the snapshot is in the live index (the missing ones
# are left in $d/missing).
snapshot_indexed() {
  rows "$db" >"$d/live.rows"
  LC_ALL=C comm -23 "$d/snapshot.rows" "$d/live.rows" >"$d/missing"
  [ ! -s "$d/missing" ]
}
no_position_twice() {
  [ "$(sql "$db" "SELECT count(*) FROM (SELECT 1 FROM Datum GROUP BY phys_partition, phys_fn, phys_offset
                                        HAVING count(*) > 1)")" = 0 ]
}
consistent() {
  "$INDEX_TOOL" check "$d" >"$d/check.out" 2>&1 || { tail -5 "$d/check.out"; return 1; }
}

start_recorder() {
  (cd "$d" && exec env HOME="$d/home" "$TAVEL" --headless <"${1:-/dev/null}" >>"$d/stdout" 2>>"$d/stderr") &
  recorder=$!
}

# After a restart: every record of the last snapshot gets its row once the
# restarted recorder has made its first commit, and every row is right.
verify_after_restart() {
  local run=$1
  if ! check "$run: every record whole on disk at the kill has its row" wait_for 60 snapshot_indexed; then
    echo "$run: $(wc -l <"$d/missing") of $(wc -l <"$d/snapshot.rows") records without a row" \
      "(time ms bytes flags codec device input drive page offset):"
    head -10 "$d/missing"
  fi
  check "$run: no position indexed twice" no_position_twice
  check "$run: every row matches its record" consistent
}

started=$SECONDS
for kill in $(seq 1 "$KILLS"); do
  before=$(page_bytes)
  start_recorder
  [ "$kill" -gt 1 ] && verify_after_restart "restart $((kill - 1))"
  if ! wait_for 60 recorded_more_than $((before + 1000000)); then
    echo "run $kill: nothing recorded"
    failures=$((failures + 1))
    break
  fi
  # A random moment within the next eleven seconds: the recorder commits
  # its index at start-up and then every ten seconds, so the kill comes
  # before or after a commit, in a batch or between batches, while a frame
  # is being written.
  sleep "$((RANDOM % 11)).$((RANDOM % 10))$((RANDOM % 10))"
  kill -9 "$recorder"
  wait "$recorder" 2>/dev/null
  recorder=
  "$INDEX_TOOL" rebuild "$d" --output "$d/snapshot.db" >/dev/null
  rows "$d/snapshot.db" >"$d/snapshot.rows"
  echo "kill $kill after $((SECONDS - started)) s: $(wc -l <"$d/snapshot.rows") records whole on disk," \
    "$(sql "$db" 'SELECT count(*) FROM Datum') indexed"
done

# One more run that ends normally.
mkfifo "$d/in"
start_recorder "$d/in"
exec 3>"$d/in"
verify_after_restart "the last run"
before=$(page_bytes)
wait_for 60 recorded_more_than $((before + 1000000))
echo quit >&3
exec 3>&-
wait "$recorder"
rc=$?
recorder=
check "the last run ends with 0" [ $rc -eq 0 ]
check "after the last run every row matches its record" consistent
check "rebuilt from the page files alone" "$INDEX_TOOL" rebuild "$d" --output "$d/rebuilt.db"
rows "$db" >"$d/live.rows"
rows "$d/rebuilt.db" >"$d/rebuilt.rows"
check "the live index holds the frames of every camera" \
  [ "$(sql "$db" 'SELECT count(DISTINCT from_device * 256 + from_input) FROM Datum')" -eq $((BOARDS * PER_BOARD)) ]
check "the rebuilt index holds exactly the live index's rows" cmp -s "$d/live.rows" "$d/rebuilt.rows"
if ! cmp -s "$d/live.rows" "$d/rebuilt.rows"; then diff "$d/live.rows" "$d/rebuilt.rows" | head -20; fi
check "no page file was reused" [ "$(sql "$db" 'SELECT max(phys_fn) FROM Datum')" -lt 7 ]
echo "kills: $KILLS, rows: $(wc -l <"$d/live.rows"), page files: $(ls "$d"/drives/D/capture/tvl*.tt | wc -l)," \
  "$(page_bytes) bytes, $((SECONDS - started)) s"

finish
