#!/usr/bin/env python3
"""A plain-socket peer of the recorder's remote protocol server.

Used by the end-to-end tests and the benchmark, and by hand:

  tools/remote_peer.py HOST PORT USER PASSWORD [REQUEST ...]

logs in and prints the response of each request body (e.g. "listcameras",
"getvideo 0"), payloads shown as text when they are text.

The peer sends command lines ("ping\\r\\n") and requests ("\\r\\nrequest ID
INTERVAL LENGTH\\r\\n" and the body) and reads what comes back: status lines
("100 ...\\r\\n") and responses ("\\r\\nresponse ID LENGTH\\r\\n" and LENGTH bytes).
"""
import socket
import sys
import time


class Closed(Exception):
    pass


class Peer:
    def __init__(self, host, port, timeout=10.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""
        self.next_id = 1

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    # ---- sending ----
    def send_raw(self, data):
        self.sock.sendall(data)

    def line(self, text):
        self.send_raw(text.encode() + b"\r\n")

    def request(self, body, interval=-1, rid=None):
        if rid is None:
            rid = self.next_id
            self.next_id += 1
        data = body.encode() if isinstance(body, str) else body
        self.send_raw(b"\r\nrequest %d %d %d\r\n" % (rid, interval, len(data)) + data)
        return rid

    # ---- receiving ----
    def _fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("no answer in time")
        self.sock.settimeout(left)
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            raise TimeoutError("no answer in time")
        except ConnectionResetError:
            raise Closed()
        if not data:
            raise Closed()
        self.buffer += data

    def read_line(self, timeout=10.0):
        """The next CRLF-ended line (empty lines skipped), as bytes."""
        deadline = time.monotonic() + timeout
        while True:
            while b"\r\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\r\n", 1)
                if line:
                    return line
            self._fill(deadline)

    def read_exact(self, n, timeout=10.0):
        deadline = time.monotonic() + timeout
        while len(self.buffer) < n:
            self._fill(deadline)
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def response(self, timeout=10.0):
        """(id, payload) of the next response; a status line raises ValueError."""
        line = self.read_line(timeout)
        words = line.split()
        if len(words) != 3 or words[0] != b"response":
            raise ValueError("not a response: %r" % line)
        rid, length = int(words[1]), int(words[2])
        return rid, self.read_exact(length, timeout)

    def ask(self, body, timeout=10.0):
        """Runs a request once and answers its payload (skipping other ids)."""
        rid = self.request(body)
        deadline = time.monotonic() + timeout
        while True:
            got, payload = self.response(max(0.01, deadline - time.monotonic()))
            if got == rid:
                return payload

    def closed_within(self, timeout=5.0):
        """True when the server closes the connection within the time (data before it is dropped)."""
        deadline = time.monotonic() + timeout
        try:
            while True:
                self._fill(deadline)
                self.buffer = b""
        except Closed:
            return True
        except TimeoutError:
            return False

    def login(self, user, password, keyframes=25, quality=50):
        return self.ask("login %s %s %d %d" % (user, password, keyframes, quality), timeout=30.0)


def parse_camera_list(payload):
    """[(index, width, height, format, name, settings text)] of a listcameras payload."""
    count_line, rest = payload.split(b"\r\n", 1)
    cameras = []
    for _ in range(int(count_line)):
        head, rest = rest.split(b"\r\n", 1)
        index, width, height, fmt, name, length = head.split(b" ")
        length = int(length)
        text, rest = rest[:length], rest[length:]
        cameras.append((int(index), int(width), int(height), int(fmt), name.decode(), text.decode()))
    if rest:
        raise ValueError("bytes after the camera list: %r" % rest[:40])
    return cameras


def parse_frame(payload):
    """(fourcc, width, height, frame bytes, motion map) of a getvideo payload."""
    head, rest = payload.split(b"\r\n", 1)
    fourcc, width, height, length = head.split(b" ")
    length = int(length)
    if len(rest) != length or length < 198:
        raise ValueError("frame length %d, %d bytes follow" % (length, len(rest)))
    return fourcc.decode(), int(width), int(height), rest[:-198], rest[-198:]


def main():
    if len(sys.argv) < 5:
        print(__doc__)
        return 2
    host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    peer = Peer(host, port)
    print(peer.ask("versioninfo").decode(errors="replace").strip())
    print(peer.login(user, password).decode(errors="replace"))
    for body in sys.argv[5:]:
        payload = peer.ask(body)
        try:
            print(payload.decode())
        except UnicodeDecodeError:
            print("%d bytes: %r..." % (len(payload), payload[:60]))
    peer.line("quit")
    return 0


if __name__ == "__main__":
    sys.exit(main())
