#!/usr/bin/env bash
# End-to-end: a second recorder started in a running recorder's base
# directory (with a HOME of its own, so the per-user check does not stop it)
# exits at once with a message that names the directory and the running
# process, and changes nothing: the first goes on recording, and its index
# stays consistent with its page files. "tavel-index rebuild" over the live
# index is refused the same way. Once the first has ended, a recorder starts
# there again.
source "$(dirname "$0")/lib.sh"
INDEX_TOOL=${INDEX_TOOL:?path to tavel-index}

e2e_dir

{
  echo "set global global firstrun int 0"
  echo "AddRule Always"
  echo "AddRuleNode Always 4 0 0 0 $(printf 'A%.0s' $(seq 168))"
  echo "addcard brisa Brisa1"
  for i in 0 1; do
    echo "addcamera Brisa1 $i Cam$i"
    echo "set camera Cam$i framerate int 10"
    echo "set camera Cam$i recordbyruleC string Always"
  done
} >"$d/settings.tvl"
printf 'D\n2\n#\n' >"$d/tavel.drv"
capture=$d/drives/D/capture
page_bytes() { cat "$capture"/tvl*.tt 2>/dev/null | wc -c; }
recorded_more_than() { [ "$(page_bytes)" -gt "$1" ]; }

start_headless 120
first=
find_first() { first=$(pgrep -P "$recorder" tavel); [ -n "$first" ]; }
check "the first recorder runs" wait_for 20 find_first
check "and records" wait_for 60 recorded_more_than 200000
check "it holds the lock of its directory" grep -qx "$first" "$d/tavel.lock"

# Every file but the drives, the simulated board's files (its watchdog
# ticks), the log and the poll file, which the first recorder changes all
# the while (and the test's own files: the first recorder's output and the
# second's).
snapshot() {
  (cd "$d" && find . \( -path ./drives -o -path ./sim -o -name tavel.log -o -name __poll -o -name 'second.*' -o -name stdout \
    -o -name stderr \) -prune -o -type f \
    -printf '%p %s %T@\n' | LC_ALL=C sort)
}
before=$(snapshot)
mkdir -p "$d/home2"
start=$SECONDS
(cd "$d" && HOME=$d/home2 timeout 30 "$TAVEL" --headless </dev/null >"$d/second.out" 2>"$d/second.err")
rc=$?
check "the second recorder exits with a failure" [ $rc -ne 0 ] && [ $rc -ne 124 ]
echo "the second recorder ended after $((SECONDS - start)) s with $rc: $(cat "$d/second.err")"
check "at once" [ $((SECONDS - start)) -le 5 ]
check "saying which recorder runs where" \
  grep -qF "Another recorder (process $first) is already running in $d, aborting." "$d/second.err"
after=$(snapshot)
check "it changed no file of the base directory" [ "$before" = "$after" ]
[ "$before" = "$after" ] || diff <(echo "$before") <(echo "$after")
check "nor the log" bash -c "[ \$(grep -c 'Tavel DVR .* started\.' '$d/tavel.log') -eq 1 ] && ! grep -q 'Another recorder' '$d/tavel.log'"

"$INDEX_TOOL" rebuild "$d" >"$d/rebuild.out" 2>&1
check "tavel-index rebuild is refused while the recorder runs" [ $? -ne 0 ]
check "naming the recorder" grep -qF "a recorder (process $first) is running in $d; stop it first." "$d/rebuild.out"

more=$(($(page_bytes) + 100000))
check "the first goes on recording" wait_for 60 recorded_more_than $more
echo quit >&3
exec 3>&-
wait "$recorder"
rc=$?
recorder=
check "and ends with 0" [ $rc -eq 0 ]
check "its index is consistent with its page files" "$INDEX_TOOL" check "$d"

start_headless 60
again() { log_has "$d" "Running without display"; }
check "a recorder starts there again afterwards" wait_for 30 again
echo quit >&3
exec 3>&-
wait "$recorder"
recorder=

finish
