#!/usr/bin/env bash
# End-to-end: the Debian package (PACKAGE) under a real systemd. systemd runs
# as the first process of new PID, mount, UTS and IPC namespaces, on an
# overlay of this machine's root whose changes vanish with it; there dpkg
# installs the package (postinst with systemd running), the administrator's
# "systemctl enable --now tavel" waits until the recorder reports ready, and:
# it records, its log lines are in the journal at their levels, no watchdog
# program runs, kill -9 and a hang (SIGSTOP, caught by the watchdog) each
# restart it, "systemctl stop" and "quit" through the control FIFO end it for
# good, and removing and purging the package stop it and clean up. Needs
# root, unshare and overlayfs, and a machine where systemd can boot in a
# namespace; where it cannot, the test says why and is skipped.
#
#   PACKAGE=build-pkg/tavel_0.1.0_amd64.deb TAVEL=build-pkg/tavel bash tests/app/systemd_e2e.sh

# --- Inside the new namespaces: the container's root, then systemd ------------
if [ "${1:-}" = --inside ]; then
  set -e
  c=$2/container
  mkdir -p "$c"
  mount -t tmpfs tmpfs "$c"
  mkdir "$c/upper" "$c/work" "$c/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$c/upper,workdir=$c/work" "$c/root"
  mount -t proc proc "$c/root/proc"
  mount --rbind /sys "$c/root/sys"
  mount --rbind /dev "$c/root/dev"
  mount -t tmpfs tmpfs "$c/root/run"
  mount -t tmpfs tmpfs "$c/root/tmp"
  cp "$3" "$c/root/tmp/tavel.deb"
  # Nothing but the basic system starts by itself; and package scripts may
  # start and stop services, as on a machine that boots with systemd (a
  # container image's policy-rc.d forbids it).
  rm -f "$c/root/usr/sbin/policy-rc.d"
  mkdir -p "$c/root/etc/systemd/system"
  printf '[Unit]\nDescription=The basic system only\n' >"$c/root/etc/systemd/system/tavel-test.target"
  echo "systemd starts"
  exec env container=other chroot "$c/root" /lib/systemd/systemd --system --unit=tavel-test.target --show-status=false
fi

source "$(dirname "$0")/lib.sh"
PACKAGE=${PACKAGE:?the package to install}
skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "namespaces and mounts need root"
command -v unshare >/dev/null && command -v nsenter >/dev/null || skip "unshare and nsenter are missing"
[ -x /lib/systemd/systemd ] || skip "systemd is not installed"

e2e_dir
pid1=
on_exit() {
  # Ending the namespace's first process ends everything in it; its mounts go.
  [ -n "$pid1" ] && kill -KILL "$pid1" 2>/dev/null
}
deb=$(readlink -f "$PACKAGE")
unshare --mount --pid --fork --uts --ipc --propagation private bash "$0" --inside "$d" "$deb" >"$d/inside.out" 2>&1 &
outer=$!
first_process() { pid1=$(pgrep -P "$outer" -x systemd); [ -n "$pid1" ]; }
if ! wait_for 30 first_process; then
  skip "systemd could not be started in namespaces here: $(tail -n 3 "$d/inside.out" | tr '\n' ' ')"
fi
ns() { nsenter -t "$pid1" -m -p -r -w "$@"; }
booted() {
  local state
  state=$(ns systemctl is-system-running 2>/dev/null)
  [ "$state" = running ] || [ "$state" = degraded ]
}
wait_for 60 booted || skip "systemd did not come up in namespaces here ($(ns systemctl is-system-running 2>&1))"
ns systemctl log-target journal
echo "systemd $(ns systemctl --version | head -n 1 | cut -d' ' -f2) runs as process $pid1"

property() { ns systemctl show tavel.service -p "$1" --value; }
is() { [ "$(property "$1")" = "$2" ]; }
journal() { ns journalctl --no-pager -o cat "$@"; }

# --- Installed while systemd runs ----------------------------------------------
ns dpkg -i /tmp/tavel.deb >"$d/dpkg.out" 2>&1
rc=$?
cat "$d/dpkg.out"
check "dpkg installs the package" [ $rc -eq 0 ]
check "systemd knows the unit" is LoadState loaded
verified() { [ -z "$(ns systemd-analyze verify tavel.service 2>&1)" ]; }
check "systemd-analyze verify accepts the installed unit" verified

# The administrator's configuration: a drive and a board, and the HTTP
# server. The watchdog interval is made short here, so that a hang is seen
# in seconds instead of a minute.
port=$(free_port)
ns sh -c "
  printf 'D\n2\n#\n' >/var/lib/tavel/tavel.drv
  printf 'addcard brisa Brisa1\naddcamera Brisa1 0 Gate\nset camera Gate framerate int 6\naddcard httpserver Web\nset board Web port int $port\n' >>/var/lib/tavel/settings.tvl
  chown tavel:tavel /var/lib/tavel/tavel.drv
  mkdir -p /etc/systemd/system/tavel.service.d
  printf '[Service]\nWatchdogSec=8\n' >/etc/systemd/system/tavel.service.d/watchdog.conf
  systemctl daemon-reload"

# --- Running ---------------------------------------------------------------------
ns systemctl enable --now tavel.service >"$d/enable.out" 2>&1
rc=$?
cat "$d/enable.out"
check "systemctl enable --now tavel starts it" [ $rc -eq 0 ]
ready() { is ActiveState active && is SubState running && is StatusText Ready.; }
check "and returns once it reported ready" ready
runs_as_tavel() {
  local p
  p=$(property MainPID)
  # The working directory as seen from outside the container's chroot.
  [ "$(ns ps -o user= -p "$p")" = tavel ] && [[ $(ns readlink "/proc/$p/cwd") == */container/root/var/lib/tavel ]]
}
check "it runs as the user tavel in /var/lib/tavel" runs_as_tavel
rows() { ns sqlite3 /var/lib/tavel/drives/D/capture/index.db "SELECT count(*) FROM Datum" 2>/dev/null || echo 0; }
recorded() { [ "$(rows)" -gt 0 ]; }
check "it records" wait_for 60 recorded
started() { journal -u tavel | grep -q '^Tavel DVR (.*) started\.$'; }
check "its log lines are in the journal" wait_for 20 started
journal_has() { journal "${@:2}" | grep -qF -- "$1"; }
check "it does not start the watchdog program, since systemd restarts it" \
  journal_has "the watchdog program is not started" -u tavel
no_watchdog_program() { ! ns pgrep -x tavel-watchdog >/dev/null; }
check "and none runs" no_watchdog_program
check "the HTTP server answers" bash -c "curl -s --max-time 10 http://127.0.0.1:$port/ | grep -qi '<html'"
ns sh -c 'echo "run drives" >/var/lib/tavel/tavel.control'
error_filed() { journal -u tavel -p err | grep -q 'Command file drives not run'; }
check "a line typed into the control FIFO runs, and its error is filed as an error" wait_for 20 error_filed
check "no warning or error was filed before it" [ "$(journal -u tavel -p warning | wc -l)" -eq 1 ]
no_trace() { ! journal_has Pyydetty -u tavel; }
check "the HTTP trace is not in the journal" no_trace

# --- Restarted after kill -9 and after a hang -------------------------------------
first=$(property MainPID)
ns kill -KILL "$first"
restarted_once() { is NRestarts 1 && is SubState running && ! is MainPID "$first"; }
check "kill -9 restarts it" wait_for 60 restarted_once
second=$(property MainPID)
ns kill -STOP "$second"
restarted_twice() { is NRestarts 2 && is SubState running && ! is MainPID "$second"; }
check "a hang is caught by the watchdog and restarts it" wait_for 60 restarted_twice
check "systemd says the watchdog ended it" journal_has "tavel.service: Failed with result 'watchdog'" _PID=1
check "and it is ready again" ready

# --- Ended for good ----------------------------------------------------------------
ns systemctl stop tavel.service
stopped_in_order() { is ActiveState inactive && is Result success && is ExecMainStatus 0; }
check "systemctl stop ends it in order" stopped_in_order
ended_logged() { ns tail -n 1 /var/lib/tavel/tavel.log | grep -q 'Tavel DVR (.*) ended\.'; }
check "its log says so" ended_logged
no_fifo() { ! ns test -e /var/lib/tavel/tavel.control; }
check "and the control FIFO is gone" no_fifo
ns systemctl start tavel.service
ns sh -c 'echo quit >/var/lib/tavel/tavel.control'
quit_for_good() { is ActiveState inactive && is SubState dead && is Result success; }
check "quit through the control FIFO stops it, with no restart scheduled" wait_for 30 quit_for_good

# --- Removed and purged --------------------------------------------------------------
ns systemctl start tavel.service
ns dpkg -r tavel >"$d/remove.out" 2>&1
rc=$?
check "dpkg removes the package" [ $rc -eq 0 ]
no_recorder() { ! ns pgrep -x tavel >/dev/null; }
check "removing it stopped the recorder" no_recorder
check "its programs are gone, its base directory stays" \
  ns sh -c '! test -e /usr/bin/tavel && test -s /var/lib/tavel/settings.tvl'
ns dpkg -P tavel >"$d/purge.out" 2>&1
rc=$?
check "dpkg purges it" [ $rc -eq 0 ]
check "purging removes the links it made and keeps the recordings and settings" \
  ns sh -c '! test -L /var/lib/tavel/resources && ! test -L /var/lib/tavel/watchdog &&
    test -s /var/lib/tavel/settings.tvl && test -d /var/lib/tavel/drives/D'

finish
