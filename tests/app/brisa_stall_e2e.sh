#!/usr/bin/env bash
# End-to-end: inputs of a simulated capture board that stop giving pictures
# (their "stall" files) hold up nothing else. With the board's "multicard"
# set (one process-wide lock for the boards), a resolution change of a
# stalled camera, deleting a stalled camera, "stop" and "start", and "quit"
# all return at once, the command after each one takes effect, and a camera
# of the same board that still gets pictures keeps recording all along.
source "$(dirname "$0")/lib.sh"

e2e_dir

printf 'D\n4\n#\n' >"$d/tavel.drv"
cat >"$d/settings.tvl" <<'TVL'
set global global firstrun int 0
addcard brisa Brisa1
set board Brisa1 multicard int 1
addcamera Brisa1 0 Gate
set camera Gate framerate int 6
addcamera Brisa1 1 Yard
set camera Yard framerate int 6
addcamera Brisa1 2 Dock
set camera Dock framerate int 6
addcamera Brisa1 3 Pier
set camera Pier framerate int 6
TVL

mkfifo "$d/in"
# A recorder that does not end on SIGTERM (its "quit" hangs) is killed 5 s later.
(cd "$d" && HOME=$d/home exec timeout -k 5 90 "$TAVEL" --headless <"$d/in" >"$d/stdout" 2>"$d/stderr") &
recorder=$!
exec 3>"$d/in"

sim=$d/sim/brisa0
page_bytes() { cat "$d"/drives/D/capture/tvl*.tt 2>/dev/null | wc -c; }
more_than() { [ "$(page_bytes)" -gt "$1" ]; }
# grows: the page files grow by more than a few records from now on.
grows() { local from; from=$(page_bytes); wait_for 15 more_than $((from + 20000)); }
file_is() { [ "$(cat "$1" 2>/dev/null)" = "$2" ]; }
# The recorder has executed everything sent before: the monitor output
# shows input N (sent as "rt_tvout1" N + 1) once the line before is done.
answers() {
  echo "set board Brisa1 rt_tvout1 int $(($1 + 1))" >&3
  wait_for 10 file_is "$sim/tvout" "$1"
}

check "the board's cameras record" wait_for 30 more_than 100000
for input in 0 1 3; do echo 1 >"$sim/stall$input"; done
check "Dock records while Gate, Yard and Pier are stalled" grows

echo "set camera Gate resolution int 5" >&3
check "a resolution change of stalled Gate returns" answers 2
echo "delcamera Pier" >&3
check "deleting stalled Pier returns" answers 1
check "Pier is gone (its window is asked to close)" log_has "$d" "camera Pier"
check "Dock records after them" grows

echo "stop" >&3
check "stop with stalled inputs returns" answers 3
echo "start" >&3
check "start returns" answers 2
check "Dock records again after the restart" grows

# From writing "quit" to the end of the process, polled every 50 ms; one
# that is still there after 10 s has hung and is ended by the cleanup.
ended() { ! kill -0 "$recorder" 2>/dev/null; }
start_ns=$(date +%s%N)
echo quit >&3
exec 3>&-
if wait_for 10 ended; then
  end_ns=$(date +%s%N)
  wait "$recorder"
  rc=$?
  recorder=
  elapsed_ms=$(((end_ns - start_ns) / 1000000))
else
  rc=hung
  elapsed_ms=never
fi
echo "quit with Gate and Yard stalled: ended after $elapsed_ms ms, exit status $rc"
check "quit ends the recorder with 0" [ "$rc" = 0 ]
within_2s() { [ "$rc" != hung ] && [ "$elapsed_ms" -le 2000 ]; }
check "quit with two stalled inputs ends within 2 s" within_2s

finish
