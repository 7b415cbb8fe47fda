#!/usr/bin/env bash
# End-to-end under load: a headless recorder records 16 simulated board
# cameras continuously (a schedule rule that is always on) while command
# lines change everything around their capture threads for DURATION seconds
# (default 15): frame rates, resolutions (restarts), rule names of the motion
# and continuous recording, the global recording rule, motion settings; new
# rules and rule nodes that read other cameras (motion, signal loss, other
# rules) and that capture threads evaluate; cameras deleted and added again;
# a board with cameras added and deleted; a network camera whose address
# changes; the monitor output showing cameras and their recording state.
# After every round the recorder must have executed it (the monitor output
# follows a line sent last); at the end the cameras still record, "quit"
# ends it with 0, and nothing crashed or reported (the sanitizers' reports
# end the run with another status and land in stderr).
#
#   TAVEL=build/tavel [DURATION=60] [SEED=n] [CAMERA_SERVER=tools/test_camera.py] thread_stress_e2e.sh
# SEED repeats a run's choices (it is printed first); KEEP=1 shows the end of
# the recorder's standard error and log even when every check passed.
source "$(dirname "$0")/lib.sh" || exit 1
TAVEL=$(realpath -e "$TAVEL") || exit 1  # the recorder runs in its own folder
DURATION=${DURATION:-15}
SEED=${SEED:-$$}
RANDOM=$SEED
echo "duration ${DURATION} s, seed $SEED"

server=
on_exit() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  if [ $failures -ne 0 ] || [ -n "${KEEP:-}" ]; then
    echo "---- stderr (last 60 lines)"; tail -n 60 "$d/stderr" 2>/dev/null
    echo "---- tavel.log (last 30 lines)"; tail -n 30 "$d/tavel.log" 2>/dev/null
  fi
}
e2e_dir
[ -d "$d" ] || exit 1  # everything below is written under it

# A test camera server for the network camera, when there is one; without
# it the camera's fetches fail, which is load of its own.
port=$(free_port)
if [ -n "${CAMERA_SERVER:-}" ]; then
  python3 "$CAMERA_SERVER" --port-file "$d/camera.port" &
  server=$!
  wait_for 20 test -s "$d/camera.port" && port=$(cat "$d/camera.port")
fi

always=$(printf 'A%.0s' $(seq 168))
printf 'D\n8\n#\n' >"$d/tavel.drv"
# Three simulated boards: Board1, Board2 and the one added and deleted.
mkdir -p "$d/sim"
echo 3 >"$d/sim/boards"
{
  echo "set global global firstrun int 0"
  echo "AddRule Always"
  echo "AddRuleNode Always 4 0 0 0 $always"
  # Mixed gains a motion node of another camera with every few rounds.
  echo "AddRule Mixed"
  echo "AddRuleNode Mixed 6 0 1 0 Always"
  for b in 1 2; do
    echo "addcard brisa Board$b"
    echo "set board Board$b multicard int 1"
  done
  echo "set board Board2 rt_tvOSD int 2"
  echo "set board Board2 rt_tvOSDrec int 1"
  for i in $(seq 0 15); do
    echo "addcamera Board$((i / 8 + 1)) $((i % 8)) Cam$i"
    echo "set camera Cam$i resolution int 8"
    echo "set camera Cam$i framerate int 5"
    echo "set camera Cam$i recordbyruleC string Always"
  done
  echo "addcard Network Net1"
} >"$d/settings.tvl"

mkfifo "$d/in"
(cd "$d" && HOME=$d/home exec timeout -k 5 $((DURATION + 120)) "$TAVEL" --headless <"$d/in" >"$d/stdout" 2>"$d/stderr") &
recorder=$!
exec 3>"$d/in"

sim=$d/sim/brisa0
page_bytes() { cat "$d"/drives/D/capture/tvl*.tt 2>/dev/null | wc -c; }
more_than() { [ "$(page_bytes)" -gt "$1" ]; }
grows() { local from; from=$(page_bytes); wait_for 30 more_than $((from + 20000)); }
file_is() { [ "$(cat "$1" 2>/dev/null)" = "$2" ]; }
alive() { kill -0 "$recorder" 2>/dev/null; }
sent=()
send() {
  sent+=("$@")
  alive && printf '%s\n' "$@" >&3
}

# The recorder has executed every line sent before: Board1's monitor output
# shows the input of the line sent last (each round another of its eight).
shown=0
answers() {
  shown=$(((shown + 1) % 8))
  send "set board Board1 rt_tvout1 int $((shown + 1))" && wait_for 60 file_is "$sim/tvout" "$shown"
}

pick() { local a=("$@"); echo "${a[RANDOM % ${#a[@]}]}"; }
camera() { echo "Cam$((RANDOM % 16))"; }

# One camera of the 16, deleted and added again on its input with its settings.
readd_camera() {
  local i=$((RANDOM % 16))
  send "DelCamera Cam$i" "AddCamera Board$((i / 8 + 1)) $((i % 8)) Cam$i" \
    "set camera Cam$i resolution int 8" "set camera Cam$i framerate int $((RANDOM % 8 + 1))" \
    "set camera Cam$i recordbyruleC string Always"
}

# A new rule read by capture threads: motion of one camera, or another rule,
# or (held two seconds) the signal of a third.
new_rule() {
  local r=Rule$1
  send "AddRule $r" "AddRuleNode $r 9 0 0 0 $(camera)" "AddRuleNode $r 6 1 1 0 $(pick Always Mixed)" \
    "AddRuleNode $r 7 2 0 2 $(camera)" "set camera $(camera) recordbyrule string $r" \
    "set camera $(camera) recordbyruleC string $r" "AddRuleNode Mixed 9 1 0 0 $(camera)"
}

extra=0
board_churn() {
  if [ $extra -eq 0 ]; then
    send "AddCard brisa Extra" "set board Extra multicard int 1" "AddCamera Extra 0 ExtraA" \
      "AddCamera Extra 1 ExtraB" "set camera ExtraA framerate int 4" "set camera ExtraA recordbyruleC string Always" \
      "set camera ExtraB recordbyrule string Mixed"
    extra=1
  else
    send "DelCard Extra"
    extra=0
  fi
}

network=0
network_churn() {
  if [ $network -eq 0 ]; then
    send "AddCamera Net1 0 NetCam" "set camera NetCam ctype int 100205" "set camera NetCam port string $port" \
      "set camera NetCam host string 127.0.0.1" "set camera NetCam framerate int 5" \
      "set camera NetCam recordbyruleC string Always"
    network=1
  elif [ $((RANDOM % 4)) -eq 0 ]; then
    send "DelCamera NetCam"
    network=0
  else
    send "set camera NetCam host string $(pick 127.0.0.1 localhost 'not a host!' '' 127.0.0.1)" \
      "set camera NetCam quality int $((RANDOM % 100 + 1))" "set camera NetCam resolution int $((RANDOM % 2))"
  fi
}

round() {
  case $(($1 % 12)) in
    0) send "set camera $(camera) framerate int $((RANDOM % 12 + 1))" ;;
    1) send "set camera $(camera) recordbyrule string $(pick '' Always Mixed Rule$(($1 / 2)))" ;;
    2) send "set camera $(camera) resolution int $(pick 2 5 8 8)" ;;
    3) readd_camera ;;
    4) new_rule "$1" ;;
    5) send "set camera $(camera) recordbyruleC string $(pick Always Always Mixed '')" ;;
    6) network_churn ;;
    7) send "set global global globalrecordrule string $(pick '' Always Mixed)" ;;
    8) send "set camera $(camera) mot_sens1 int $((RANDOM % 16 + 1))" "set camera $(camera) md_type int $((RANDOM % 2))" \
         "set camera $(camera) postframes int $((RANDOM % 5))" "set camera $(camera) framerate_m int $((RANDOM % 5))" ;;
    9) send "set board Board2 rt_tvout1 int $((RANDOM % 8 + 1))" "set board Board2 rt_tvOSD int $(pick 0 1 2)" ;;
    10) [ $(($1 % 48)) -eq 10 ] && board_churn ;;
    11) send "set camera $(camera) framerate_c int $((RANDOM % 6))" "set camera $(camera) compress int $((RANDOM % 90 + 10))" ;;
  esac
}

# Stops waiting when the recorder has ended.
recording_or_ended() { ! alive || more_than 100000; }
wait_for 60 recording_or_ended
check "the cameras record" more_than 100000
rounds=0
missed=0
end=$((SECONDS + DURATION))
while [ $SECONDS -lt $end ] && alive; do
  sent=()
  round $rounds
  if ! answers; then
    missed=$((missed + 1))
    echo "round $rounds was not executed within 60 s; it sent:"
    printf '  %s\n' "${sent[@]}"
  fi
  rounds=$((rounds + 1))
done
echo "$rounds rounds in $DURATION s"
check "the recorder lived through every round" alive
check "every round was executed" [ $missed -eq 0 ]
check "enough rounds to mean something" [ $rounds -ge 24 ]

# Back to the 16 cameras recording continuously, and they still record.
[ $extra -eq 1 ] && board_churn
send "set global global globalrecordrule string "
for i in $(seq 0 15); do send "set camera Cam$i recordbyruleC string Always" "set camera Cam$i recordbyrule string "; done
check "the cameras still record after the churn" grows

send quit
exec 3>&-
wait "$recorder"
rc=$?
recorder=
check "quit ends the recorder with 0" [ $rc -eq 0 ]
check "the exit was logged" log_has "$d" ": Exiting."
check "no sanitizer report" bash -c "! grep -qE 'ThreadSanitizer|AddressSanitizer|LeakSanitizer|runtime error' '$d/stderr'"

finish
