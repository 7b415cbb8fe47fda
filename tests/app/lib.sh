# Helpers for the end-to-end tests: each test runs the recorder in a fresh
# base directory with its own HOME (the single-instance lock lives there).
set -u
# A recorder that has already ended must not take the script with it when a
# line is written to its input: the checks that follow then say what failed.
trap '' PIPE

TAVEL=${TAVEL:?path to the tavel binary}
# The recorders of the tests run as a person runs them, even when the tests
# themselves run under a service manager: none of its variables reach them
# (a recorder that sees them notifies the manager and leaves its watchdog
# program out). A test that plays the manager sets them itself.
unset NOTIFY_SOCKET WATCHDOG_USEC WATCHDOG_PID JOURNAL_STREAM
failures=0
passes=0

fresh_dir() {
  local d
  d=$(mktemp -d /tmp/tavel-e2e-XXXXXX)
  mkdir -p "$d/home"
  echo "$d"
}

# e2e_dir: makes the test's base directory $d and undoes everything at exit:
# the recorder's console (descriptor 3) closed, the recorder ($recorder,
# with the signal $recorder_signal, TERM unless set) killed and waited for,
# then on_exit run when the test defines it (what only that test has to
# undo: its own helper processes, a mount), and $d removed.
e2e_dir() {
  d=$(fresh_dir)
  trap e2e_cleanup EXIT
}
e2e_cleanup() {
  exec 3>&- 2>/dev/null
  [ -n "${recorder:-}" ] && kill -"${recorder_signal:-TERM}" "$recorder" 2>/dev/null
  wait "${recorder:-}" 2>/dev/null
  if declare -F on_exit >/dev/null; then on_exit; fi
  wait 2>/dev/null
  [ -n "${KEEP:-}" ] && echo "kept $d" || rm -rf "$d"
}

# free_port: a TCP port on the loopback address that nothing listens on now.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# wait_for SECONDS COMMAND...: polls until the command succeeds.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  while ! "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.05
  done
}

# start_headless SECONDS: runs the recorder headless in the base directory $d
# for at most SECONDS, reading its console lines from descriptor 3 (a fifo);
# sets $recorder to its process.
start_headless() {
  mkfifo "$d/in"
  (cd "$d" && HOME=$d/home exec timeout "$1" "$TAVEL" --headless <"$d/in" >"$d/stdout" 2>"$d/stderr") &
  recorder=$!
  exec 3>"$d/in"
}

check() {
  local label=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    echo "FAILED: $label"
  fi
}

# Sends a key to a visible window whose name matches the pattern. The name
# search also finds windows of the same name that cannot take focus (under
# load they can come first), so each is tried until one takes the key.
press_in() {
  local pattern=$1 key=$2 id
  for id in $(xdotool search --onlyvisible --name "$pattern" 2>/dev/null); do
    timeout 5 xdotool windowfocus --sync "$id" key "$key" 2>/dev/null && return 0
  done
  return 1
}

# The windowed tests first make sure that the virtual display answers, so
# that a display that does not is told apart from a recorder that fails.
display_answers() { xdpyinfo >/dev/null 2>&1; }
need_display() {
  wait_for 10 display_answers || { echo "FAILED: the display ${DISPLAY:-(none)} does not answer"; exit 1; }
}

log_has() { grep -qF -- "$2" "$1/tavel.log" 2>/dev/null; }

# quit_recorder: "quit" at the console of start_headless's recorder; waits
# (at most 30 s) for it to end and checks that it ended with 0.
quit_recorder() {
  echo quit >&3
  exec 3>&-
  wait_for 30 bash -c "! kill -0 $recorder 2>/dev/null"
  wait "$recorder"
  local rc=$?
  recorder=
  check "quit ends the recorder with 0" [ $rc -eq 0 ]
}

finish() {
  echo "$passes passed, $failures failed"
  [ $failures -eq 0 ]
}
