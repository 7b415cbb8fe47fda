#!/usr/bin/env bash
# End-to-end: the windowed recorder on a virtual display (xvfb-run, 1024 x
# 768), driven as a person would with the mouse and the keyboard, with the
# program's own window ids and real modal dialogs.
# - The rule editor: a rule "Always" gets a schedule node through "+", its
#   "Edit" opens the week dialog, the schedule chosen there is saved, and the
#   rule switches the simulated camera's recording off and on ("status").
# - The rule wizard of a RULE setting's "...": "Motion detect", the name
#   GateMotion typed, Finish: exactly one node, and no way back.
# - Wheel turns over every control of the camera setup panel scroll it and
#   change no setting: the settings file is the same after Ctrl-S.
source "$(dirname "$0")/lib.sh"
need_display

top=$(cd "$(dirname "$0")/../.." && pwd)
window_id() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
has() { [ -n "$(window_id "$1")" ]; }
gone() { [ -z "$(window_id "$1")" ]; }
# click_in TITLE X Y: a click at (X, Y) of the window of that title.
click_in() { xdotool mousemove --window "$(window_id "$1")" "$2" "$3" click 1; }
click_at() { xdotool mousemove "$1" "$2" click 1; }

w=$(fresh_dir)
ln -s "$top/resources" "$w/resources"
printf 'D\n1\n#\n' >"$w/tavel.drv"
cat >"$w/settings.tvl" <<'TVL'
set global global firstrun int 0
set global global bgwindow int 0
set global global mainmode int 1
set global global advanced int 1
addcard brisa Brisa1
addcamera Brisa1 0 Gate
set camera Gate framerate int 5
set camera Gate recordbyrule string Always
set camera Gate recordbyruleC string Always
TVL
mkfifo "$w/in"
(cd "$w" && HOME=$w/home exec timeout 240 "$TAVEL" <"$w/in" >"$w/stdout" 2>"$w/stderr") &
pid=$!
exec 7>"$w/in"
check "recorder starts" wait_for 40 has '^Tavel DVR - '
echo "openwindow setup" >&7
check "the setup window opens" wait_for 20 has '^Settings - '
setup=$(window_id '^Settings - ')
save() {
  xdotool windowfocus --sync "$setup" 2>/dev/null
  xdotool key ctrl+s
}
out_has() { grep -qF -- "$1" "$w/stdout"; }
# status_says TEXT: a "status" answer holds TEXT within 15 s (asked again
# every second: the camera takes a change with its next frame).
status_says() {
  local from end=$((SECONDS + 15))
  while [ $SECONDS -lt $end ]; do
    from=$(wc -l <"$w/stdout")
    echo status >&7
    sleep 1
    tail -n +$((from + 1)) "$w/stdout" | grep -qF -- "$1" && return 0
  done
  return 1
}

# --- The rule editor ---
click_at 113 133  # "Rule settings"
sleep 1
click_at 312 44   # "Add..."
check "Add asks for the rule's name" wait_for 10 has '^Add rule$'
xdotool type --delay 20 "Always"
xdotool key Return
check "the name dialog closes" wait_for 10 gone '^Add rule$'
sleep 1
click_at 259 100  # "+": the rule's nodes
sleep 1
click_at 383 120  # "+": a node
check "+ asks for the kind of node" wait_for 10 has '^Event type$'
click_in '^Event type$' 40 17    # "Schedule"
click_in '^Event type$' 57 331   # OK
check "the kind dialog closes" wait_for 10 gone '^Event type$'
sleep 1
# week_all: the week dialog of the node's "Edit", every weekday toggled, OK.
week_all() {
  click_at 445 142  # the node's "Edit"
  wait_for 10 has '^Weekly schedule' || return 1
  for r in 0 1 2 3 4 5 6; do click_in '^Weekly schedule' 58 $((34 + 20 * r)); done
  click_in '^Weekly schedule' 52 196  # OK
  wait_for 10 gone '^Weekly schedule'
}
check "Edit opens the node's week dialog" week_all
save
schedule() { grep -q "^AddRuleNode Always 4 0 0 0 $(printf "$1%.0s" $(seq 168))\$" "$w/settings.tvl"; }
check "a week without an hour is saved" wait_for 10 schedule a
check "and the camera does not record" status_says "camera Gate (board Brisa1 input 0): running" &&
  status_says ", not recording"
check "Edit again: every hour" week_all
save
check "a week of every hour is saved" wait_for 10 schedule A
check "and the rule makes the camera record" status_says "recording continuously"

echo "rule editor done at $SECONDS s"
# --- The wizard of the camera's "Motion record by rule" ---
click_at 101 225  # "Gate"
sleep 2
for _ in $(seq 1 12); do xdotool mousemove 450 243 click 5; done  # scrolled to the panel's end
sleep 1
click_at 622 400  # "..." beside "Motion record by rule" (a first click may only bring it into view)
wait_for 3 has '^Create new rule$' || click_at 604 400
check "... opens the rule wizard" wait_for 10 has '^Create new rule$'
click_in '^Create new rule$' 24 106   # "Motion detect"
click_in '^Create new rule$' 161 328  # "Next >"
sleep 1
back_disabled() {
  # "< Back" does nothing on the second page: the page stays.
  click_in '^Create new rule$' 66 328
  sleep 1
  has '^Create new rule$'
}
check "the second page has no way back" back_disabled
click_in '^Create new rule$' 190 85
xdotool key ctrl+a
xdotool type --delay 20 "GateMotion"
click_in '^Create new rule$' 161 328  # "Finish"
check "Finish closes the wizard" wait_for 10 gone '^Create new rule$'
save
made() { grep -q "^set camera Gate recordbyrule string GateMotion$" "$w/settings.tvl"; }
check "the camera records by the rule made" wait_for 10 made
check "named as typed" grep -qx "AddRule GateMotion" "$w/settings.tvl"
check "with exactly one node" [ "$(grep -c '^AddRuleNode GateMotion ' "$w/settings.tvl")" = 1 ]
check "the motion node" grep -qx "AddRuleNode GateMotion 9 0 0 1 (nothing)" "$w/settings.tvl"

echo "wizard done at $SECONDS s"
# --- Wheel turns over every control of the camera setup panel ---
cp "$w/settings.tvl" "$w/before.tvl"
# Over a grid of points covering the panel, one xdotool run a row.
for direction in 4 5; do
  for y in $(seq 30 18 690); do
    row=()
    for x in $(seq 240 24 630); do row+=(mousemove "$x" "$y" click --delay 0 "$direction"); done
    xdotool "${row[@]}"
    sleep 0.2  # the recorder takes the row's turns before the next
  done
done
sleep 1
save
sleep 2
echo "wheel done at $SECONDS s"
check "wheel turns change no setting" cmp -s "$w/before.tvl" "$w/settings.tvl"
cmp -s "$w/before.tvl" "$w/settings.tvl" || diff "$w/before.tvl" "$w/settings.tvl" | head -20
[ -n "${SHOTS:-}" ] && import -window root "$SHOTS/rule-windows.png"

echo quit >&7
exec 7>&-
wait $pid
rc=$?
check "quit ends the recorder" [ $rc -eq 0 ]
check "no toolkit assertion" bash -c "! grep -qi 'assert' '$w/stderr'"
[ $failures -eq 0 ] || { tail -20 "$w/stderr"; tail -30 "$w/tavel.log"; }
rm -rf "$w"
finish
