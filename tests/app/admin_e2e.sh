#!/usr/bin/env bash
# End-to-end: an administrator's mistakes, typed into a headless recorder,
# each get their line on standard output and in the log: unknown words, bad
# values, names nothing has, a duplicate camera; help, status and a saved
# settings file are answered. A network camera where nothing listens is
# reported once within 15 s, and once more when its camera comes. The log
# names a bad line of the settings file, sums up what the start made of the
# settings and ends with a last line; a corrupted drive file is named with
# its line. The programs answer --help.
source "$(dirname "$0")/lib.sh"
CAMERA_SERVER=${CAMERA_SERVER:?path to tools/test_camera.py}
INDEX_TOOL=${INDEX_TOOL:?path to tavel-index}

on_exit() {
  [ -n "${camera:-}" ] && kill "$camera" 2>/dev/null
}
e2e_dir
late=$(free_port)  # its camera comes later

printf 'D\n2\n#\n' >"$d/tavel.drv"
cat >"$d/settings.tvl" <<TVL
set global global firstrun int 0
addcard brisa Brisa1
addcamera Brisa1 0 Gate
set camera Gate framerate int 5
set camera Gate framerat int 5
addcard Network Net1
addcamera Net1 0 Late
set camera Late ctype int 100205
set camera Late host string 127.0.0.1
set camera Late port string $late
set camera Late framerate int 2
TVL

start_headless 120
# out_has TEXT: a line of standard output holds the text.
out_has() { grep -qF -- "$1" "$d/stdout"; }
say() { echo "$1" >&3; }
check "the bad settings line is named with its file and line" \
  wait_for 10 log_has "$d" "Warning: [CORE] settings.tvl line 5: set camera Gate framerat int 5"
check "and what is wrong with it" log_has "$d" "Warning: set: camera Gate has no setting framerat."
check "the start sums up the boards" wait_for 20 log_has "$d" "[CORE] Boards: Brisa1 (brisa, capturing), Net1 (Network,"
check "the cameras" wait_for 10 log_has "$d" "[CORE] Cameras (2): Gate, Late."
check "the drives" log_has "$d" "[CORE] drive D ($d/drives/D/capture): 2 page files"
check "and the users" log_has "$d" "[CORE] users: none (no login is asked for)"

# Each mistake: its line on standard output and in the log.
while IFS='|' read -r line expected; do
  say "$line"
  check "'$line' answered on standard output" wait_for 10 out_has "$expected"
  check "'$line' in the log" log_has "$d" "$expected"
done <<'LINES'
foo|unknown command: foo (help lists the commands)
quti|unknown command: quti (help lists the commands)
list cameras|unknown command: list (help lists the commands)
set camera Gate framerate int fast|Warning: set: camera Gate framerate: "fast" is not a whole number; 1 stored.
set camera Gate framerate int 500|Warning: set: camera Gate framerate: 500 is outside 1 to 25; 25 stored.
set camera Gate framerate int 7x|Warning: set: camera Gate framerate: "7x" is not a whole number; 7 stored.
set camera Gate compress string high|Warning: set: camera Gate compress: "high" is not a whole number; 0 stored.
set camera nosuch framerate int 5|Warning: set: no camera is named nosuch.
set camra Gate framerate int 5|Warning: set: unknown target camra (global, board, camera or user).
addcamera Net9 0 Orphan|Warning: addcamera: no board is named Net9 (addcard adds one).
addcamera Net1 5 Late|Warning: addcamera: a camera named Late exists already; not added.
addcard nosuchkind X|Warning: addcard: there is no board kind nosuchkind; the kinds are
LINES

say "set camera Gate framerate int 5"
check "a value taken is answered with what is stored" wait_for 10 out_has "camera Gate framerate = 5"
say "help"
check "help lists the commands with their parameters" wait_for 10 out_has "AddCamera BOARD INPUT NAME"
say "savesettings $d/saved.tvl"
check "a saved settings file is answered" wait_for 10 out_has "Settings saved to $d/saved.tvl."
check "and written for its owner only" [ "$(stat -c %a "$d/saved.tvl")" = 600 ]
check "the duplicate camera was not saved" [ "$(grep -c '^addcamera .* Late' "$d/saved.tvl")" = 1 ]

# The camera where nothing listens: one line within 15 s, naming it and why.
reported() { log_has "$d" "Warning: [NETWORK CAMERA] Camera \`Late' has delivered no picture for"; }
start=$SECONDS
check "an unreachable camera is reported" wait_for 20 reported
echo "reported after $((SECONDS - start)) s of the test's own time (the camera started before)"
check "within 15 s of the recorder's start" \
  bash -c "[ \$(( \$(date -d \"\$(grep -m1 'has delivered no picture' '$d/tavel.log' | cut -c1-19)\" +%s) - \$(date -d \"\$(grep -m1 'Boards:' '$d/tavel.log' | cut -c1-19)\" +%s) )) -le 15 ]"
check "saying why" log_has "$d" "connection refused or host unreachable (http://127.0.0.1:$late/"
say "status"
check "status shows why it has no picture" wait_for 10 out_has "camera Late (board Net1 input 0): running"
check "status names the reason" out_has "no picture since the start"
check "status shows the board camera recording state" out_has "camera Gate (board Brisa1 input 0): running"
check "status shows the drive" out_has "drive D ($d/drives/D/capture): 2 page files, writing"
python3 "$CAMERA_SERVER" --port "$late" --log "$d/camera.log" &
camera=$!
back() { log_has "$d" "[NETWORK CAMERA] Camera \`Late' delivers pictures again."; }
check "its recovery is reported" wait_for 30 back
sleep 2
check "once, and the silence once" \
  [ "$(grep -c "Camera \`Late' delivers pictures again" "$d/tavel.log")" = 1 ] &&
  [ "$(grep -c "Camera \`Late' has delivered no picture" "$d/tavel.log")" = 1 ]

say quit
exec 3>&-
wait "$recorder"
rc=$?
recorder=
check "quit ends with 0" [ $rc -eq 0 ]
check "quit says nothing of windows it has no display for" bash -c "! grep -q 'No display available: CloseWindow' '$d/tavel.log'"
check "the log ends with its last line" bash -c "tail -1 '$d/tavel.log' | grep -q 'Tavel DVR .* ended\.$'"

# A corrupted drive file: the start fails naming the file and the line.
printf 'D\n2\n7\n1\n#\n' >"$d/tavel.drv"
(cd "$d" && HOME=$d/home timeout 30 "$TAVEL" --headless </dev/null >"$d/corrupt.out" 2>&1)
check "a corrupted drive file ends the start" [ $? -ne 0 ]
check "naming the file and the line" log_has "$d" "Error: $d/tavel.drv line 3: \"7\" is not a drive letter (A to Z)."

# The programs say how they are used.
printf 'D\n2\n#\n' >"$d/tavel.drv"
check "tavel --help" bash -c "'$TAVEL' --help | grep -q -- '--base DIR'"
check "tavel-index --help" bash -c "'$INDEX_TOOL' --help | grep -q 'tavel-index check'"
check "tavel --base runs in that directory" bash -c "echo quit | HOME=$d/home '$TAVEL' --headless --base '$d' >/dev/null 2>&1; \
  [ \$(grep -c 'Tavel DVR .* started' '$d/tavel.log') -ge 2 ]"

finish
