#!/usr/bin/env bash
# End-to-end: the Debian package. It is made by CPack from the programs built
# (CPACK_CONFIG, the build tree's CPackConfig.cmake), or given ready (PACKAGE).
# Its control data and every file are checked, dpkg installs it into a
# scratch root (its maintainer scripts run there: the user "tavel" in video
# and dialout, /var/lib/tavel with its links and the first settings file),
# and the installed recorder runs headless in that base directory's layout
# with a simulated board, under a stand-in service manager (NOTIFY_SOCKET,
# WATCHDOG_USEC, a journal stream) and with /dev/null as standard input, as
# the unit runs it: it reports ready, feeds the watchdog, logs into the
# journal at each line's level without the HTTP trace, leaves the watchdog
# program alone, records, and takes "status", "adduser", "SaveSettings"
# and "quit" from its control FIFO. The unit passes systemd-analyze verify.
source "$(dirname "$0")/lib.sh"
TOP=${TOP:?the source tree}
if [ "$(id -u)" -ne 0 ]; then
  echo "installing into a scratch root with dpkg needs root: skipped"
  exit 77
fi

e2e_dir
on_exit() {
  [ -n "${manager:-}" ] && kill "$manager" 2>/dev/null
}

# --- The package ------------------------------------------------------------
if [ -n "${PACKAGE:-}" ]; then
  deb=$PACKAGE
else
  CPACK_CONFIG=${CPACK_CONFIG:?CPackConfig.cmake of the build tree, or PACKAGE}
  cpack -G DEB --config "$CPACK_CONFIG" -B "$d/pkg" >"$d/cpack.out" 2>&1 || {
    cat "$d/cpack.out"
    echo "FAILED: cpack made no package"
    exit 1
  }
  deb=$(ls "$d"/pkg/tavel_*.deb)
fi
echo "package: $deb"
field() { dpkg-deb -f "$deb" "$1"; }
check "the package is tavel" [ "$(field Package)" = tavel ]
check "its file name is the package's" bash -c "[[ \$(basename '$deb') == tavel_$(field Version)_$(field Architecture).deb ]]"
depends=$(field Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6 libwxbase3.2 libwxgtk3.2 libsqlite3-0 libavcodec libturbojpeg0 libsdl2-2.0-0 libcurl4 libsystemd0 passwd; do
  check "it depends on $library (dpkg-shlibdeps, postinst)" bash -c "[[ ', $depends' == *', $library'* ]]"
done
check "it has a section and a description" bash -c "[ -n '$(field Section)' ] && [ \$(dpkg-deb -f '$deb' Description | wc -l) -gt 3 ]"

dpkg-deb -e "$deb" "$d/control"
for script in postinst prerm postrm; do
  check "$script is an executable shell script" bash -c "[ \$(stat -c %a '$d/control/$script') = 755 ] && sh -n '$d/control/$script'"
done

# Every file of the package, as its data archive lists it.
dpkg-deb --fsys-tarfile "$deb" | tar -tv --numeric-owner >"$d/listing"
not_root_owned() { awk '$2 != "0/0"' "$d/listing"; }
writable_by_others() { grep -v '^l' "$d/listing" | grep -E '^.{5}w|^.{8}w'; }
check "the package has files" [ "$(wc -l <"$d/listing")" -gt 50 ]
check "every file belongs to root" [ -z "$(not_root_owned)" ]
check "no file is writable by group or others" [ -z "$(writable_by_others)" ]
x=$d/extracted
dpkg-deb -x "$deb" "$x"
for program in tavel tavel-index tavel-export tavel-watchdog; do
  check "/usr/bin/$program is an executable program" bash -c "[ -x '$x/usr/bin/$program' ] && file -b '$x/usr/bin/$program' | grep -q ELF"
  check "/usr/bin/$program is stripped" bash -c "file -b '$x/usr/bin/$program' | grep -q ', stripped'"
done
for program in tavel tavel-index tavel-export tavel-watchdog; do
  check "/usr/share/man/man1/$program.1.gz is its manual page" \
    bash -c "gzip -dc '$x/usr/share/man/man1/$program.1.gz' | head -n 1 | grep -qi '^\.TH ${program} 1 '"
done
check "the programs are the only files in /usr/bin" [ "$(ls "$x/usr/bin" | tr '\n' ' ')" = "tavel tavel-export tavel-index tavel-watchdog " ]
missing=0
while IFS= read -r -d '' source; do
  relative=${source#"$TOP"/resources/}
  case $relative in
    html/* | help/*) packaged=$x/usr/share/tavel/$relative ;;
    # The catalogues' sources: the package holds what the build made of them.
    languages/*) continue ;;
    *) packaged=$x/usr/share/tavel/resources/$relative ;;
  esac
  if ! cmp -s "$source" "$packaged"; then
    echo "not packaged as it is: $relative"
    missing=$((missing + 1))
  fi
done < <(find "$TOP/resources" -type f -print0)
check "every resource file is in /usr/share/tavel as it is in the source tree" [ $missing -eq 0 ]
check "html is beside resources, not in it" bash -c "[ -f '$x/usr/share/tavel/html/index.html' ] && [ ! -e '$x/usr/share/tavel/resources/html' ]"
check "help and languages are beside resources, not in it" \
  bash -c "[ ! -e '$x/usr/share/tavel/resources/help' ] && [ ! -e '$x/usr/share/tavel/resources/languages' ]"
for code in fi de; do
  check "the $code catalogue is packaged as msgfmt built it" \
    bash -c "msgunfmt '$x/usr/share/tavel/languages/$code/tavel.mo' >/dev/null && [ -s '$x/usr/share/tavel/help/$code/mainwindow.html' ]"
done
check "no catalogue source or template is packaged" \
  bash -c "[ -z \"\$(find '$x/usr/share/tavel' -name '*.po' -o -name '*.pot' -o -name CMakeLists.txt)\" ]"
check "the first settings file is there" [ -f "$x/usr/share/tavel/settings.tvl" ]
check "the unit is in /lib/systemd/system" cmp -s "$TOP/packaging/tavel.service" "$x/lib/systemd/system/tavel.service"
check "copyright and a compressed changelog are in the documentation" \
  bash -c "[ -s '$x/usr/share/doc/tavel/copyright' ] && gzip -dc '$x/usr/share/doc/tavel/changelog.gz' | head -n 1 | grep -q '^tavel ($(field Version))'"

# --- systemd accepts the unit -------------------------------------------------
# Verified in the extracted tree, where the unit's programs are, with this
# machine's own units beside it (the targets it is ordered after).
if command -v systemd-analyze >/dev/null && [ -d /lib/systemd/system ]; then
  cp -an /lib/systemd/system/. "$x/lib/systemd/system/"
  systemd-analyze verify --root="$x" tavel.service >"$d/verify.out" 2>&1
  rc=$?
  cat "$d/verify.out"
  check "systemd-analyze verify accepts the unit" bash -c "[ $rc -eq 0 ] && ! grep -q 'tavel.service' '$d/verify.out'"
else
  echo "systemd-analyze is not installed: the unit is not verified"
fi

# --- Installed by dpkg into a scratch root ------------------------------------
root=$d/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc"
touch "$root/var/lib/dpkg/status"
# This machine's accounts (base-passwd's video and dialout among them).
for file in passwd group shadow gshadow; do
  grep -v '^tavel:' "/etc/$file" >"$root/etc/$file"
done
# The maintainer scripts run here, on the scratch root (DPKG_ROOT); the
# libraries the package depends on are this machine's.
dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null -i "$deb" >"$d/dpkg.out" 2>&1
rc=$?
cat "$d/dpkg.out"
check "dpkg installs it" [ $rc -eq 0 ]
check "dpkg has it installed" bash -c "dpkg --root='$root' -s tavel | grep -qx 'Status: install ok installed'"

entry=$(grep '^tavel:' "$root/etc/passwd")
uid=$(cut -d: -f3 <<<"$entry")
gid=$(cut -d: -f4 <<<"$entry")
check "the system user tavel lives in /var/lib/tavel and cannot log in" \
  bash -c "[ '$(cut -d: -f6- <<<"$entry")' = '/var/lib/tavel:/usr/sbin/nologin' ] && [ '$uid' -lt 1000 ]"
check "with a group of its own" grep -qE "^tavel:x:$gid:" "$root/etc/group"
for group in video dialout; do
  check "tavel is in the group $group" grep -qE "^$group:.*[:,]tavel(,|$)" "$root/etc/group"
done
check "the host's accounts are untouched" bash -c "! grep -q '^tavel:' /etc/passwd"
base=$root/var/lib/tavel
check "/var/lib/tavel belongs to tavel, closed to others" [ "$(stat -c '%u:%g %a' "$base")" = "$uid:$gid 750" ]
for name in resources html help languages; do
  check "/var/lib/tavel/$name links to /usr/share/tavel/$name" bash -c \
    "[ \"\$(readlink '$base/$name')\" = /usr/share/tavel/$name ] && [ -d '$root/usr/share/tavel/$name' ]"
done
check "/var/lib/tavel/watchdog links to /usr/bin/tavel-watchdog" bash -c \
  "[ \"\$(readlink '$base/watchdog')\" = /usr/bin/tavel-watchdog ] && [ -x '$root/usr/bin/tavel-watchdog' ]"
check "the first settings file belongs to tavel, mode 0600" [ "$(stat -c '%u:%g %a' "$base/settings.tvl")" = "$uid:$gid 600" ]
check "it configures no device, camera or user" bash -c "! grep -Eiq '^(addcard|addcamera|adduser)' '$base/settings.tvl'"
check "no drive file: nothing is recorded until one is written" [ ! -e "$base/tavel.drv" ]

# An upgrade (the same package again) keeps what the administrator changed.
echo "set global global customer string Gate house" >>"$base/settings.tvl"
dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null -i "$deb" >"$d/dpkg2.out" 2>&1
rc=$?
check "installing it again works" [ $rc -eq 0 ]
check "and keeps the settings file" grep -q 'Gate house' "$base/settings.tvl"

# --- The installed recorder, as the service runs it ---------------------------
# A base directory laid out as postinst laid out /var/lib/tavel, its links
# pointing into the scratch root, with a board, an HTTP server and a drive.
run=$d/base
mkdir -p "$run"
for name in resources html help languages watchdog; do
  ln -s "$root$(readlink "$base/$name")" "$run/$name"
done
cp "$base/settings.tvl" "$run/settings.tvl"
port=$(free_port)
cat >>"$run/settings.tvl" <<TVL
addcard brisa Brisa1
addcamera Brisa1 0 Gate
set camera Gate framerate int 6
addcamera Brisa1 1 Yard
set camera Yard framerate int 6
addcard httpserver Web
set board Web port int $port
TVL
printf 'D\n2\n#\n' >"$run/tavel.drv"

# The stand-in service manager: every notification a line of notify.log.
python3 -c '
import os, signal, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
with open(sys.argv[2], "a") as log:
    while True:
        log.write(s.recv(4096).decode().replace("\n", "|") + "\n")
        log.flush()
' "$d/notify" "$d/notify.log" &
manager=$!
wait_for 10 test -S "$d/notify"
: >"$d/journal"
: >"$d/notify.log"
stream=$(stat -c '%d:%i' "$d/journal")
(
  cd "$run" &&
    HOME=$d/home NOTIFY_SOCKET=$d/notify WATCHDOG_USEC=30000000 JOURNAL_STREAM=$stream \
      exec env WATCHDOG_PID=$BASHPID "$root/usr/bin/tavel" --headless </dev/null >"$d/stdout" 2>>"$d/journal"
) &
recorder=$!

notified() { grep -qx "$1" "$d/notify.log"; }
count_of() { grep -c "$1" "$2" 2>/dev/null; }
check "it reports ready to the service manager" wait_for 60 notified "READY=1"
check "its start-up progress is its status" grep -q '^STATUS=Starting capture...|EXTEND_TIMEOUT_USEC=' "$d/notify.log"
fifo=$run/tavel.control
check "the control FIFO is there, for its owner alone" bash -c "[ -p '$fifo' ] && [ \$(stat -c %a '$fifo') = 600 ]"
check "the log names the control FIFO" log_has "$run" "commands are read from the control FIFO $fifo"
rows() { sqlite3 "$run/drives/D/capture/index.db" "SELECT count(*) FROM Datum" 2>/dev/null || echo 0; }
recorded() { [ "$(rows)" -gt 0 ]; }
check "the installed recorder records the board's cameras" wait_for 60 recorded
two_watchdogs() { [ "$(count_of '^WATCHDOG=1$' "$d/notify.log")" -ge 2 ]; }
check "the software watchdog feeds the service manager's" wait_for 20 two_watchdogs
check "the watchdog program is not started under the service manager" \
  log_has "$run" "the watchdog program is not started."
watchdog_runs() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$root/usr/bin/tavel-watchdog" ] && return 0
  done
  return 1
}
no_watchdog_runs() { ! watchdog_runs; }
check "and none runs" no_watchdog_runs

# The packaged page through the base directory's html link; its trace stays
# on standard output.
check "the HTTP server serves the packaged page" \
  bash -c "curl -s --max-time 10 http://127.0.0.1:$port/ | cmp -s - '$root/usr/share/tavel/html/index.html'"
check "the HTTP trace is on standard output" wait_for 10 grep -q "^Pyydetty URL: GET / " "$d/stdout"

# Command lines through the control FIFO; their replies are logged.
echo status >"$fifo"
check "a status line from the FIFO is logged with its reply" \
  wait_for 20 bash -c "grep -qF '[CORE] Control FIFO: status' '$run/tavel.log' && grep -qF 'users: none' '$run/tavel.log'"
echo "adduser boss not-in-any-log" >"$fifo"
echo "run drives" >"$fifo"
echo "SaveSettings settings.tvl" >"$fifo"
saved() { grep -q '^adduser boss ' "$run/settings.tvl" && grep -qx 'addcard brisa Brisa1' "$run/settings.tvl"; }
check "SaveSettings from the FIFO writes the settings file" wait_for 20 saved
check "a password typed into the FIFO is masked" log_has "$run" "[CORE] Control FIFO: adduser boss ****"
check "and is in no log, journal or output" bash -c "! grep -rqF not-in-any-log '$run/tavel.log' '$d/journal' '$d/stdout'"
check "the saved file is still its owner's alone" [ "$(stat -c %a "$run/settings.tvl")" = 600 ]

# The journal: every line at its level, the time stamp left to the journal.
check "the log lines reach the journal" grep -q '^<6>Tavel DVR (.*) started\.$' "$d/journal"
check "an error is filed as an error" grep -q '^<3>Error: \[CORE\] Command file .*drives not run' "$d/journal"
check "every journal line carries its level" bash -c "! grep -qv '^<[3-7]>' '$d/journal'"
check "no HTTP trace reaches the journal" bash -c "! grep -q 'Pyydetty' '$d/journal'"
# Each line of the log, after its time stamp, is a line of the journal (read
# in this order, since a message goes into the log first).
grep -E '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}: ' "$run/tavel.log" | cut -c22- >"$d/log-lines"
sed -E 's/^<[0-7]>//' "$d/journal" >"$d/journal-lines"
check "the log has lines" [ "$(wc -l <"$d/log-lines")" -gt 10 ]
check "the journal has every line of the log" [ -z "$(grep -Fxvf "$d/journal-lines" "$d/log-lines")" ]

echo quit >"$fifo"
wait_for 60 bash -c "! kill -0 $recorder 2>/dev/null"
wait "$recorder"
rc=$?
recorder=
check "quit from the FIFO ends the recorder with 0" [ $rc -eq 0 ]
check "it told the service manager that it stops" notified "STOPPING=1"
check "the control FIFO is gone with it" [ ! -e "$fifo" ]
check "the poll file says die" [ "$(cat "$run/__poll")" = die ]
echo "index rows: $(rows)"

finish
