#!/usr/bin/env bash
# End-to-end: other recorders' side of the remote protocol server, played by
# plain sockets (remote_server_e2e.py) against a headless recorder that
# records two simulated cameras, with a gap where its cameras were stopped,
# and has four users: an administrator, "watcher" (remote, live and
# recordings, camera adjustment, no group 2), "viewer" (remote and
# recordings only) and "local" (no remote access).
# The exact replies of every message, live MPEG-4 frames that ffprobe
# decodes, the doors (nothing but version, login and ping before a login,
# delayed answers to wrong passwords, rights per request and per console
# command, no secrets in the camera list, malformed lines and numbers, the
# login deadline, the connection limit), and a served view over the gap:
# seek snapping both ways, speed, the minute list and the day list.
source "$(dirname "$0")/lib.sh"
TOP=${TOP:?path to the source tree}

e2e_dir
port=$(free_port)
nothing=$(free_port)  # the network camera's, where nothing listens

printf 'D\n4\n#\n' >"$d/tavel.drv"
cat >"$d/settings.tvl" <<TVL
set global global firstrun int 0
set global global view_snap int 1
addcard brisa Brisa1
addcamera Brisa1 0 Gate
set camera Gate framerate int 25
addcamera Brisa1 1 Yard
set camera Yard framerate int 5
set camera Yard group int 2
addcard Network Net1
addcamera Net1 0 Door
set camera Door host string 127.0.0.1
set camera Door port string $nothing
set camera Door username string camuser-secret
set camera Door password string campw-secret
set camera Door framerate int 1
addcard server Srv
set board Srv port int $port
set board Srv maxconns int 32
adduser admin Adm1n-pw
adduser watcher Watch-pw
set user watcher c_remote int 1
set user watcher c_live int 1
set user watcher c_rec int 1
set user watcher group1 int 1
set user watcher c_camadjust int 1
adduser viewer View-pw
set user viewer c_remote int 1
set user viewer c_rec int 1
adduser local Local-pw
set user local c_live int 1
TVL

start_headless 300
check "the server listens" wait_for 20 log_has "$d" "[SERVER] Listening on port $port."

python3 "$(dirname "$0")/remote_server_e2e.py" "$d" "$port" "$TOP"
status=$?
check "the peer's checks pass" [ $status -eq 0 ]
check "the recorder is still running" kill -0 "$recorder"
quit_recorder
check "the log names no password" bash -c "! grep -qE 'Adm1n-pw|Watch-pw|View-pw|wrong-pw' '$d/tavel.log' '$d/stdout'"
finish
