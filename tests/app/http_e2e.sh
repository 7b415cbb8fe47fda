#!/usr/bin/env bash
# End-to-end: a headless recorder with the HTTP snapshot server board serves
# pictures of its simulated cameras at the requested sizes as JPEG and PNG,
# the files of its html folder and nothing outside it, the exact error
# replies, a 503 for a camera without a picture; silent clients do not keep
# others out; once the recorder has users, basic authentication, the live
# right and camera groups decide.
source "$(dirname "$0")/lib.sh"
TOP=${TOP:?path to the source tree}

on_exit() {
  for fd in 5 6 7 8; do eval "exec $fd>&-" 2>/dev/null; done
}
e2e_dir

port=$(free_port)
dead=$(free_port)  # nothing listens there: that camera never has a picture

printf 'D\n4\n#\n' >"$d/tavel.drv"
mkdir -p "$d/html/sub"
cp "$TOP/resources/html/index.html" "$d/html/"
echo "inner" >"$d/html/sub/inner.txt"
echo "outside the html folder" >"$d/secret.txt"
ln -s "$d/secret.txt" "$d/html/out.txt"
cat >"$d/settings.tvl" <<TVL
set global global firstrun int 0
addcard brisa Brisa1
addcamera Brisa1 0 Gate
set camera Gate framerate int 6
addcamera Brisa1 1 Yard
set camera Yard framerate int 6
set camera Yard group int 2
addcard Network Net1
addcamera Net1 0 Dead
set camera Dead ctype int 400001
set camera Dead host string 127.0.0.1
set camera Dead port string $dead
addcard httpserver Web
set board Web port int $port
TVL

start_headless 120

url=http://127.0.0.1:$port
# raw REQUEST: the exact bytes of the reply to a request sent as it is.
raw() {
  python3 - "$port" "$1" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30)
s.sendall(sys.argv[2].encode("latin-1"))
out = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    out += chunk
sys.stdout.buffer.write(out)
PY
}
# reply_is REQUEST EXPECTED (printf escapes in EXPECTED).
reply_is() { cmp -s <(raw "$1") <(printf "$2"); }
# image_is FILE FORMAT WIDTH HEIGHT
image_is() { [ "$(identify -format '%m %w %h' "$1" 2>/dev/null)" = "$2 $3 $4" ]; }
picture_served() { curl -sf -o "$d/shot.jpg" "$url/camera/1" && image_is "$d/shot.jpg" JPEG 352 288; }

check "a JPEG of camera 1 at 352 x 288 by default" wait_for 40 picture_served
curl -s -D "$d/head" -o "$d/big.png" "$url/camera/2?width=640&height=480&type=png"
check "a PNG of camera 2 at 640 x 480" image_is "$d/big.png" PNG 640 480
check "with the exact PNG header" cmp -s "$d/head" <(printf 'HTTP/1.0 200 OK\r\nServer: Tavel DVR\r\nContent-type: image/png\r\n\r\n')
check "ffprobe reads the PNG as 640 x 480" \
  bash -c "[ \"\$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 '$d/big.png')\" = '640,480' ]"
curl -s -D "$d/head" -o "$d/small.jpg" "$url/camera/1?width=160&height=120&quality=90"
check "a 160 x 120 JPEG" image_is "$d/small.jpg" JPEG 160 120
check "with the exact JPEG header" cmp -s "$d/head" <(printf 'HTTP/1.0 200 OK\r\nServer: Tavel DVR\r\nContent-type: image/jpeg\r\n\r\n')
curl -s -o "$d/wide.jpg" "$url/camera/1?width=99999999999&height=8"
check "an oversized width is cut to 4096" image_is "$d/wide.jpg" JPEG 4096 8

check "camera 0 is invalid" reply_is $'GET /camera/0 HTTP/1.0\r\n\r\n' '[HTTP] Error: Invalid camera.\r\n'
check "camera 4 is invalid" reply_is $'GET /camera/4 HTTP/1.0\r\n\r\n' '[HTTP] Error: Invalid camera.\r\n'
check "POST is refused" reply_is $'POST /camera/1 HTTP/1.0\r\n\r\n' '[HTTP] Error: Only GET method is supported.\r\n'
check "a camera without a picture answers 503" \
  reply_is $'GET /camera/3 HTTP/1.0\r\n\r\n' 'HTTP/1.0 503 Service Unavailable\r\nServer: Tavel DVR\r\n\r\nNo picture yet.\r\n'
check "/ serves index.html" \
  cmp -s <(raw $'GET / HTTP/1.0\r\n\r\n') <(printf 'HTTP/1.0 200 OK\r\nServer: Tavel DVR\r\n\r\n'; cat "$d/html/index.html")
check "a file in a subfolder, the query cut off" reply_is $'GET /sub/inner.txt?x=1 HTTP/1.0\r\n\r\n' 'HTTP/1.0 200 OK\r\nServer: Tavel DVR\r\n\r\ninner\n'
check "the camera list names the cameras with their pictures' sizes" \
  bash -c "curl -s '$url/cameras.json' | grep -qF '[{\"number\":1,\"name\":\"Gate\",\"width\":352,\"height\":288},{\"number\":2,\"name\":\"Yard\",\"width\":352,\"height\":288},{\"number\":3,\"name\":\"Dead\",\"width\":0,\"height\":0}]'"
not_found='HTTP/1.0 404 Not found\r\n\r\nDie Seite wurde nicht gefunden!\r\n'
for path in /../secret.txt /sub/../../secret.txt /%2e%2e/secret.txt /sub%2f..%2f..%2fsecret.txt /out.txt /sub /missing.html \
  ../secret.txt; do
  check "$path is not served" reply_is "GET $path HTTP/1.0"$'\r\n\r\n' "$not_found"
done
check "a request head over 8 KiB is refused" \
  reply_is "GET / HTTP/1.0"$'\r\n'"X-Fill: $(head -c 9000 /dev/zero | tr '\0' x)"$'\r\n\r\n' \
  'HTTP/1.0 400 Bad Request\r\nServer: Tavel DVR\r\n\r\nRequest too large.\r\n'

# Four silent clients take every worker; a fifth client waits in the accept
# queue and is answered once their 10 s have run out.
for fd in 5 6 7 8; do eval "exec $fd<>/dev/tcp/127.0.0.1/$port"; done
start=$SECONDS
check "a client behind four silent ones is answered" \
  bash -c "curl -sf --max-time 30 -o '$d/late.jpg' '$url/camera/1' && identify '$d/late.jpg' >/dev/null"
echo "answered after $((SECONDS - start)) s behind four silent clients"
for fd in 5 6 7 8; do eval "exec $fd>&-"; done
check "a silent client is answered as an empty request" grep -qx 'Pyydetty URL: ' "$d/stdout"

# Users: from now on every reply asks for a user with the live right, and the
# cameras of group 2 for that group's right too.
echo "adduser boss bosspw" >&3
echo "adduser viewer viewpw" >&3
echo "set user viewer c_live int 1" >&3
echo "adduser clerk clerkpw" >&3
unauthorized='HTTP/1.0 401 Unauthorized\r\nServer: Tavel DVR\r\nWWW-Authenticate: Basic realm="Tavel DVR"\r\n\r\nUnauthorized.\r\n'
locked() { reply_is $'GET /camera/1 HTTP/1.0\r\n\r\n' "$unauthorized"; }
check "without credentials: 401" wait_for 10 locked
check "a file without credentials: 401" reply_is $'GET / HTTP/1.0\r\n\r\n' "$unauthorized"
code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
check "the administrator sees camera 2" [ "$(code -u boss:bosspw "$url/camera/2")" = 200 ]
check "a wrong password: 401" [ "$(code -u boss:nope "$url/camera/1")" = 401 ]
check "the viewer sees camera 1 (group 0)" [ "$(code -u viewer:viewpw "$url/camera/1")" = 200 ]
check "but not camera 2 of group 2" [ "$(code -u viewer:viewpw "$url/camera/2")" = 401 ]
check "and its list leaves camera 2 out" \
  bash -c "curl -s -u viewer:viewpw '$url/cameras.json' | grep -qF '[{\"number\":1,\"name\":\"Gate\",\"width\":352,\"height\":288},{\"number\":3,\"name\":\"Dead\",\"width\":0,\"height\":0}]'"
check "a user without the live right: 401" [ "$(code -u clerk:clerkpw "$url/camera/1")" = 401 ]
echo "set user viewer group2 int 1" >&3
group_granted() { [ "$(code -u viewer:viewpw "$url/camera/2")" = 200 ]; }
check "granted group 2, the viewer sees camera 2" wait_for 10 group_granted

echo quit >&3
exec 3>&-
wait "$recorder"
rc=$?
recorder=
check "quit ends the recorder with 0" [ $rc -eq 0 ]
check "the server's trace is on standard output" \
  bash -c "grep -qx 'accepter käynnistetty, init loppuu' '$d/stdout' && [ \$(grep -cx 'säie tuhottu' '$d/stdout') -eq 4 ]"
echo "workers ended: $(grep -cx 'säie tuhottu' "$d/stdout") of 4 lines"

finish
