#!/usr/bin/env bash
# End-to-end: the interface language and the help pages of the windowed
# recorder (run under xvfb-run). "language" with Finnish's id, then the
# setup window in Finnish; "savesettings" writes the locale line and the
# next start comes up in Finnish; "help mainwindow" and F1 open the Finnish
# page, a page only in English opens the English one, a topic without a page
# shows the message box. With TAVEL_SCREENSHOT_DIR set, the screenshots are
# kept there.
source "$(dirname "$0")/lib.sh"
need_display

top=$(cd "$(dirname "$0")/../.." && pwd)
languages=$(dirname "$TAVEL")/languages
# Finnish ("fi") in the toolkit's language database.
finnish=299

visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l; }
has_window() { [ "$(visible "$1")" -gt 0 ]; }
windows_named() { [ "$(visible "$1")" -eq "$2" ]; }
shot() {
  import -window root "$d/$1" 2>/dev/null
  [ -n "${TAVEL_SCREENSHOT_DIR:-}" ] && cp "$d/$1" "$TAVEL_SCREENSHOT_DIR/$1"
  local colours
  colours=$(identify -format '%k' "$d/$1" 2>/dev/null || echo 0)
  check "screenshot $1 shows windows" [ "${colours:-0}" -gt 16 ]
}
start_windowed() {
  rm -f "$d/in"
  mkfifo "$d/in"
  (cd "$d" && HOME=$d/home exec timeout 120 "$TAVEL" <"$d/in" >>"$d/stdout" 2>>"$d/stderr") &
  recorder=$!
  exec 3>"$d/in"
}

check "the build made the catalogues" test -f "$languages/fi/tavel.mo" -a -f "$languages/de/tavel.mo"
e2e_dir
ln -s "$top/resources" "$d/resources"
ln -s "$languages" "$d/languages"
# The program's pages, and one that exists in English only.
cp -r "$top/resources/help" "$d/help"
printf '<html><body><h2>English only</h2></body></html>\n' >"$d/help/en_US/englishonly.html"
printf 'D\n1\n#\n' >"$d/tavel.drv"
printf 'set global global firstrun int 0\nset global global bgwindow int 0\nset global global mainmode int 1\n' \
  >"$d/settings.tvl"

start_windowed
check "starts in the system's language" wait_for 30 has_window '^Tavel DVR - Unnamed - Not logged in$'
echo "language $finnish" >&3
echo "openwindow setup" >&3
check "the setup window opens in Finnish" wait_for 20 has_window '^Asetukset - Unnamed - Ei kirjautunut$'
sleep 1 # the window draws its tree and editor
shot language-setup-fi.png
echo "savesettings settings.tvl" >&3
check "the locale line is the settings file's last" \
  wait_for 20 bash -c "tail -n 1 '$d/settings.tvl' | grep -qx 'set locale fi a b c'"
quit_recorder

start_windowed
check "the next start is in Finnish" wait_for 30 has_window '^Tavel DVR - Unnamed - Ei kirjautunut$'
check "the start message is logged in Finnish" wait_for 10 log_has "$d" ") käynnistetty."
echo "help mainwindow" >&3
check "help mainwindow opens a help frame titled in Finnish" wait_for 20 windows_named '^Ohje$' 1
sleep 1
shot language-help-fi.png
echo "help englishonly" >&3
check "a page in English only opens too" wait_for 20 windows_named '^Ohje$' 2
echo "help nowhere" >&3
check "a topic without a page: the message box" wait_for 20 has_window '^Tavel DVR$'
sleep 1
shot language-help-missing.png
for attempt in 1 2 3 4 5; do
  has_window '^Tavel DVR$' || break
  press_in '^Tavel DVR$' Return
  wait_for 3 bash -c "! xdotool search --onlyvisible --name '^Tavel DVR\$' >/dev/null 2>&1"
done
check "the message box is closed with OK" wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Tavel DVR\$' >/dev/null 2>&1"
# F1 in the main window, as a person asks for help.
for attempt in 1 2 3 4 5; do
  windows_named '^Ohje$' 3 && break
  press_in '^Tavel DVR - Unnamed - Ei kirjautunut$' F1
  wait_for 3 windows_named '^Ohje$' 3
done
check "F1 in the main window opens its help page" windows_named '^Ohje$' 3
quit_recorder
check "nothing logged as an error" bash -c "! grep -q ': Error: ' '$d/tavel.log'"
[ $failures -eq 0 ] || { cat "$d/stderr"; cat "$d/tavel.log"; }
finish
