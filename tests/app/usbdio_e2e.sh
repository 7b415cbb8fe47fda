#!/usr/bin/env bash
# End-to-end: a headless recorder with a simulated USB digital I/O device
# opens it at the start, and a rule on one of its digital inputs switches one
# of its digital outputs, both seen in the device's control folder; setting
# the RS-485 speed on the console sets the device's RS-485 transmitter up.
#
# On this device an input reads 1 when it is on, and a digital-input
# condition of a rule holds while the board answers non-zero for the input:
# so "1" in din3 makes the condition true (the capture board's inputs, by
# contrast, are active when pulled to 0).
source "$(dirname "$0")/lib.sh"

e2e_dir

# No drive file: the recorder runs passive, the device and the rules need none.
cat >"$d/settings.tvl" <<'TVL'
set global global firstrun int 0
addcard usbdio IO1
AddRule Door
AddRuleNode Door 5 0 3 0 IO1
AddRuleNode Door 30 0 0 0 set board IO1 DIO_on int 5|set board IO1 DIO_off int 5
TVL

start_headless 90

sim=$d/sim/usbdio
file_is() { [ "$(cat "$1" 2>/dev/null)" = "$2" ]; }

# The closed device writes no outputs: output 5 shows only once the start
# has opened it and a refresh has run.
check "output 5 starts off" wait_for 20 file_is "$sim/dout5" "0"
check "the device is open" file_is "$sim/open" "1"
check "RS-485 is not set up while its speed is Disabled" [ ! -e "$sim/rs485speed" ]
echo 1 >"$sim/din3"
check "input 3 on switches output 5 on" wait_for 10 file_is "$sim/dout5" "1"
echo 0 >"$sim/din3"
check "and off, off again" wait_for 10 file_is "$sim/dout5" "0"
others_off() { [ "$(cat "$sim"/dout{0..4} "$sim"/dout{6..15} | tr -d '\n')" = "000000000000000" ]; }
check "no other output moved" others_off
echo "set board IO1 rs_speed int 3" >&3
check "a speed on the console sets RS-485 up: code, 1, the protocol twice" \
  wait_for 10 file_is "$sim/rs485speed" "3 1 8 8"
check "the setup was logged" wait_for 10 log_has "$d" "USBDIO: Opened RS485 for output with speed 3 (code=0)"

echo quit >&3
exec 3>&-
wait "$recorder"
rc=$?
recorder=
check "quit ends the recorder with 0" [ $rc -eq 0 ]
check "and closes the device" file_is "$sim/open" "0"

finish
