#!/usr/bin/env bash
# End-to-end: what a misbehaving peer does to the HTTP server of a headless
# recorder recording four simulated cameras.
# - Its port taken at start: the failure is logged, and "reset" brings the
#   server up once the port is free.
# - Sixteen parallel 4096 x 4096 snapshots raise the peak resident memory by
#   less than 128 MB.
# - Wrong passwords are answered after 2, 4, 8 s without holding a worker;
#   an address with four answers waiting is turned away; no password or
#   Authorization header reaches any output, log or file but the settings.
# - Two clients that never read (a 50 MB file, a 4096 x 4096 snapshot) do
#   not keep a third one out, and quit ends the recorder before a send
#   could have run out its 10 s wait: a close interrupts the blocked sends.
source "$(dirname "$0")/lib.sh"

d=$(fresh_dir)
cleanup() {
  exec 3>&- 2>/dev/null
  for p in ${helpers:-}; do kill "$p" 2>/dev/null; done
  [ -n "${recorder:-}" ] && kill "$recorder" 2>/dev/null
  wait 2>/dev/null
  [ -n "${KEEP:-}" ] && echo "kept $d" || rm -rf "$d"
}
trap cleanup EXIT
helpers=

port=$(free_port)
url=http://127.0.0.1:$port
password='Zq7-unusual-pw'
wrong='Kx4-mistyped-pw'

# The port is taken before the recorder starts.
python3 -c "import socket,time; s=socket.socket(); s.bind(('127.0.0.1',$port)); s.listen(); print('held',flush=True); time.sleep(300)" \
  >"$d/holder.out" &
holder=$!
helpers="$holder"
wait_for 10 grep -q held "$d/holder.out"

printf 'D\n4\n#\n' >"$d/tavel.drv"
mkdir -p "$d/html"
truncate -s 50M "$d/html/big.bin"
{
  echo "set global global firstrun int 0"
  echo "addcard brisa Brisa1"
  for i in 0 1 2 3; do
    echo "addcamera Brisa1 $i Cam$i"
    echo "set camera Cam$i framerate int 6"
  done
  echo "addcard httpserver Web"
  echo "set board Web port int $port"
} >"$d/settings.tvl"

start_headless 300
wait_for 20 log_has "$d" "[HTTP] The server could not listen on port $port"
check "a taken port is logged" log_has "$d" "Error: [HTTP] The server could not listen on port $port"
check "and told on standard output" grep -q "could not listen on port $port" "$d/stdout"
kill "$holder"
wait "$holder" 2>/dev/null
helpers=
echo "set board Web reset int 1" >&3
snapshot_ok() { curl -sf --max-time 5 -o "$d/shot.jpg" "$url/camera/1" && identify "$d/shot.jpg" >/dev/null 2>&1; }
check "reset after the port came free: the server answers" wait_for 30 snapshot_ok
check "and the recovery is logged" log_has "$d" "[HTTP] The server listens on port $port."

pid=$(pgrep -P "$recorder" tavel)
hwm() { awk '/^VmHWM:/ {print $2}' "/proc/$pid/status"; }
for i in 1 2 3 4 5; do snapshot_ok; done
before=$(hwm)
for i in $(seq 16); do
  curl -s --max-time 120 -o "$d/huge$i.jpg" "$url/camera/1?width=4096&height=4096&quality=100" &
done
wait $(jobs -p | grep -v "^$recorder$") 2>/dev/null
after=$(hwm)
huge_ok() {
  for i in $(seq 16); do [ "$(identify -format '%m %w %h' "$d/huge$i.jpg" 2>/dev/null)" = "JPEG 4096 4096" ] || return 1; done
}
check "sixteen 4096 x 4096 JPEGs" huge_ok
echo "peak resident memory: $before kB before, $after kB after sixteen 4096 x 4096 snapshots"
if [ -z "${SKIP_MEMORY_BOUND:-}" ]; then
  check "the sixteen raised the peak by less than 128 MB" [ $((after - before)) -lt $((128 * 1024)) ]
fi
rm -f "$d"/huge*.jpg

# Users: wrong passwords wait, the right one does not.
echo "adduser boss $password" >&3
code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
locked() { [ "$(code "$url/camera/1")" = 401 ]; }
check "with a user, a request without credentials: 401" wait_for 10 locked
check "the right password: 200" [ "$(code -u "boss:$password" "$url/camera/1")" = 200 ]
ms() { date +%s%3N; }
wrong_started=$(ms)
for i in 1 2 3; do
  (code -u "boss:$wrong" "$url/camera/1" >"$d/wrong$i"; echo $(($(ms) - wrong_started)) >"$d/wrong$i.ms") &
  sleep 0.1
done
sleep 0.3
t=$(ms)
check "meanwhile the right password is answered at once" [ "$(code -u "boss:$password" --max-time 1.5 "$url/camera/1")" = 200 ]
check "and so is a file" [ "$(code --max-time 1.5 -u "boss:$password" "$url/big.bin" -r 0-9)" = 200 ]
echo "answered in $(($(ms) - t)) ms while three wrong passwords wait"
code -u "boss:$wrong" "$url/camera/1" >"$d/wrong4" &
sleep 0.3
t=$(ms)
check "four answers waiting: even the right password is turned away" \
  [ "$(code -u "boss:$password" --max-time 1.5 "$url/camera/1")" = 401 ]
echo "turned away in $(($(ms) - t)) ms"
wait $(jobs -p | grep -v "^$recorder$") 2>/dev/null
for i in 1 2 3; do check "wrong password $i: 401" [ "$(cat "$d/wrong$i")" = 401 ]; done
echo "wrong passwords answered after $(cat "$d/wrong1.ms") $(cat "$d/wrong2.ms") $(cat "$d/wrong3.ms") ms"
sorted=$(cat "$d"/wrong[123].ms | sort -n | tr '\n' ' ')
read -r w1 w2 w3 <<<"$sorted"
check "the answers waited at least 2, 4, 8 s" [ "$w1" -ge 1900 ] && [ "$w2" -ge 3900 ] && [ "$w3" -ge 7900 ]
check "once answered, the right password works again" [ "$(code -u "boss:$password" "$url/camera/1")" = 200 ]
echo "savesettings settings.tvl" >&3
wait_for 10 grep -q "adduser boss" "$d/settings.tvl"
check "the settings file is for its owner only" [ "$(stat -c %a "$d/settings.tvl")" = 600 ]

# Two clients that never read, with small receive buffers.
silent() {
  python3 - "$port" "$1" "$password" <<'PY' &
import base64, socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.connect(("127.0.0.1", int(sys.argv[1])))
auth = base64.b64encode(("boss:" + sys.argv[3]).encode()).decode()
s.sendall(("GET %s HTTP/1.0\r\nAuthorization: Basic %s\r\n\r\n" % (sys.argv[2], auth)).encode())
time.sleep(300)
PY
  helpers="$helpers $!"
}
silent /big.bin
silent "/camera/2?width=4096&height=4096&quality=100&type=png"
check "the large file is being sent" wait_for 20 grep -q "^bytes: " "$d/stdout"
check "the large picture is asked for" wait_for 20 grep -qF "Pyydetty URL: GET /camera/2?width=4096" "$d/stdout"
sleep 1
check "a third client gets its snapshot meanwhile" \
  bash -c "curl -sf --max-time 10 -u 'boss:$password' -o '$d/third.jpg' '$url/camera/1' && identify '$d/third.jpg' >/dev/null"
t=$(ms)
echo quit >&3
exec 3>&-
ended() { ! kill -0 "$recorder" 2>/dev/null; }
wait_for 30 ended
elapsed=$(($(ms) - t))
echo "quit took $elapsed ms with two clients that never read"
check "quit ends before a blocked send could time out" [ "$elapsed" -lt 8000 ]
wait "$recorder"
rc=$?
recorder=
check "and ends the recorder with 0" [ $rc -eq 0 ]

# No password anywhere but the settings file (scrambled there).
for secret in "$password" "$wrong" "$(printf 'boss:%s' "$password" | base64)" "$(printf 'boss:%s' "$wrong" | base64)"; do
  check "'$secret' in no output, log or file" \
    bash -c "! grep -rlF --exclude=settings.tvl --exclude=holder.out -- '$secret' '$d'"
done
check "no Authorization header in the trace" bash -c "! grep -i '^authorization: basic' '$d/stdout'"
check "the trace shows it masked" grep -q '^Authorization: \*\*\*\*$' "$d/stdout"

finish
