#!/usr/bin/env bash
# End-to-end: a hostile RTSP camera cannot size the recorder's memory. Its
# DESCRIBE reply announces a body of 1,000,000,000 bytes (the RTSP library
# would allocate that much at once, at every retry) and then sends slowly.
# The recorder refuses the reply, says so once per outage, keeps trying, and
# its peak resident memory does not grow by more than a few MB.
source "$(dirname "$0")/lib.sh"

helpers=()
on_exit() { for pid in "${helpers[@]}"; do kill -9 "$pid" 2>/dev/null; done; }
e2e_dir
python3 - "$d/hostile.port" "$d/hostile.log" <<'PY' &
import socket, sys, threading, time
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(8)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write("%d\n" % listener.getsockname()[1])
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
log = open(sys.argv[2], "a", buffering=1)

def serve(conn):
    data = b""
    try:
        while True:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
            while b"\r\n\r\n" in data:
                head, data = data.split(b"\r\n\r\n", 1)
                method = head.split(b" ", 1)[0].decode()
                cseq = [l.split(b":", 1)[1].strip() for l in head.split(b"\r\n") if l.lower().startswith(b"cseq")]
                cseq = cseq[0].decode() if cseq else "1"
                log.write(method + "\n")
                if method == "OPTIONS":
                    conn.sendall(("RTSP/1.0 200 OK\r\nCSeq: %s\r\nPublic: OPTIONS, DESCRIBE\r\n\r\n" % cseq).encode())
                else:
                    conn.sendall(("RTSP/1.0 200 OK\r\nCSeq: %s\r\nContent-Type: application/sdp\r\n"
                                  "Content-Length: 1000000000\r\n\r\n" % cseq).encode())
                    for _ in range(100):
                        conn.sendall(b"v" * 65536)
                        time.sleep(0.05)
                    return
    except OSError:
        pass
    finally:
        conn.close()

while True:
    c, _ = listener.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
PY
helpers+=($!)
wait_for 30 test -s "$d/hostile.port" || { echo "the hostile camera did not start"; exit 1; }
port=$(cat "$d/hostile.port")

printf 'D\n2\n#\n' >"$d/tavel.drv"
closed=$(free_port)
cat >"$d/settings.tvl" <<TVL
set global global firstrun int 0
addcard rtsp R1
addcamera R1 0 Hostile
set camera Hostile url string rtsp://127.0.0.1:$closed/live
TVL
start_headless 120
# The recorder: the child of the timeout that start_headless runs.
check "the recorder runs" wait_for 20 bash -c "[ -n \"\$(pgrep -P $recorder)\" ]"
rpid=$(pgrep -P "$recorder" | head -1)
check "the camera tries its first address" wait_for 20 log_has "$d" "no stream from rtsp://127.0.0.1:$closed/live"
start_peak=$(awk '/VmHWM/ {print $2}' "/proc/$rpid/status")
# Pointed at the hostile camera while it runs.
echo "set camera Hostile url string rtsp://127.0.0.1:$port/live" >&3
check "the camera asks for the stream" wait_for 20 grep -q DESCRIBE "$d/hostile.log"
check "and asks again after the refusal" wait_for 30 bash -c "[ \$(grep -c DESCRIBE '$d/hostile.log') -ge 3 ]"
end_peak=$(awk '/VmHWM/ {print $2}' "/proc/$rpid/status")
echo "peak resident memory: $start_peak KiB before, $end_peak KiB after $(grep -c DESCRIBE "$d/hostile.log") replies"
check "the peak grew by less than 64 MB" [ $((end_peak - start_peak)) -lt 65536 ]
check "the refusal is said" log_has "$d" "a reply of the camera announced more than 65536 bytes; refused"
check "once for the outage" [ "$(grep -c "announced more than" "$d/tavel.log")" -eq 1 ]
quit_recorder
finish
