#!/usr/bin/env bash
# End-to-end: a headless recorder steers three PTZ domes. One (Pelco-D) hangs
# on serial port COM2, a pseudo-terminal pair made by socat whose other end
# the test reads; one (Pelco-P) on the RS-485 port of a simulated capture
# board and one (Pelco-D) on that of a simulated USB digital I/O device, whose
# bytes land in their rs485.log files. The camera names overlap
# (xcam1 comes first and contains cam1): each line must reach its own dome.
source "$(dirname "$0")/lib.sh"

on_exit() {
  [ -n "${reader:-}" ] && kill "$reader" 2>/dev/null
  [ -n "${line:-}" ] && kill "$line" 2>/dev/null
}
e2e_dir

mkdir -p "$d/ports"
socat -d -d pty,raw,echo=0,link="$d/ports/COM2" pty,raw,echo=0,link="$d/far" 2>"$d/socat.log" &
line=$!
wait_for 10 test -e "$d/far" || { echo "FAILED: socat made no pseudo-terminal pair"; exit 1; }
wait_for 10 test -e "$d/ports/COM2"
cat "$d/far" >"$d/wire" &
reader=$!

cat >"$d/settings.tvl" <<'TVL'
set global global firstrun int 0
addcard brisa Brisa1
set board Brisa1 dio_enable int 1
set board Brisa1 rs_speed int 3
addcamera Brisa1 0 xcam1
addcamera Brisa1 1 cam1
set camera xcam1 dometype int 1
set camera xcam1 domecom string Brisa1
set camera xcam1 domeaddr int 1
set camera cam1 dometype int 2
set camera cam1 domecom string COM2
set camera cam1 domeaddr int 1
addcard usbdio IO1
set board IO1 rs_speed int 3
addcamera Brisa1 2 cam3
set camera cam3 dometype int 2
set camera cam3 domecom string IO1
set camera cam3 domeaddr int 2
TVL

start_headless 90

wire_is() { [ "$(xxd -p -u "$d/wire" | tr -d '\n')" = "$1" ]; }
rs485_is() { [ "$(cat "$d/sim/brisa0/rs485.log" 2>/dev/null)" = "$1" ]; }

check "the board is open" wait_for 20 test -e "$d/sim/brisa0/open"
echo "set global global com2 int 9600" >&3
echo "dome cam1 ptz 100 0 0" >&3
check "dome cam1 ptz 100 0 0 puts FF 01 00 02 3F 00 42 on COM2" wait_for 10 wire_is "FF0100023F0042"
echo "dome xcam1 ptz -50 50 0" >&3
check "xcam1's Pelco-P packet goes out of the board's RS-485" wait_for 10 rs485_is "A0 00 00 14 1F 1F AF 1B"
# The device's RS-485 is set up at the first tick after Start opened it;
# a packet before that is lost, as on the device.
check "the USB device's RS-485 is set up" wait_for 10 test -e "$d/sim/usbdio/rs485speed"
echo "dome cam3 ptz 0 0 0" >&3
check "cam3's stop goes out of the USB device's RS-485" \
  wait_for 10 bash -c "[ \"\$(cat '$d/sim/usbdio/rs485.log' 2>/dev/null)\" = 'FF 02 00 00 00 00 02' ]"
echo "dome cam1 preset goto 300" >&3
echo "dome cam1 zoomin" >&3
echo "dome cam1 ptz 0 0 0" >&3
check "a preset beyond the protocol sends nothing; the stop follows the first packet" \
  wait_for 10 wire_is "FF0100023F0042FF010000000001"
check "the preset was refused in the log" wait_for 5 log_has "$d" "[DOME CONTROL] Preset 300 is outside 0 to 255: nothing is sent."
check "the unknown word is logged" wait_for 5 log_has "$d" "[DOME CONTROL] Unhandled dome command \`zoomin'."
echo "set global global com2 int 0" >&3
echo "dome cam1 ptz 100 0 0" >&3
echo "set global global com2 int 4800" >&3
echo "dome cam1 preset goto 5" >&3
check "with com2 off the packet is lost; back on, the next one goes out" \
  wait_for 10 wire_is "FF0100023F0042FF010000000001FF01000700050D"

echo quit >&3
exec 3>&-
wait "$recorder"
check "the recorder ended cleanly" test $? -eq 0
finish
