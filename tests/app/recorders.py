"""What the end-to-end tests with more than one recorder share: checks,
waits, free ports and a recorder run in a base directory of its own (with
its own HOME, where the single-instance lock lives) and driven through its
console."""
import os
import socket
import subprocess
import time
import urllib.request

TAVEL = os.environ["TAVEL"]
failures = []


def check(label, ok, detail=""):
    if not ok:
        failures.append(label)
        print("FAILED: %s %s" % (label, detail), flush=True)
    else:
        print("ok: %s" % label, flush=True)
    return ok


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_for(seconds, predicate):
    end = time.time() + seconds
    while time.time() < end:
        try:
            if predicate():
                return True
        except Exception:  # noqa: BLE001 - a file not there yet, a refused connection
            pass
        time.sleep(0.1)
    return False


def snapshot(port, number):
    """The JPEG the HTTP snapshot server on PORT serves for camera NUMBER, or None."""
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/camera/%d" % (port, number), timeout=5) as r:
            data = r.read()
            return data if data[:2] == b"\xff\xd8" else None
    except Exception:  # noqa: BLE001 - 503 while no picture has come
        return None


class Recorder:
    """A recorder in WORK/NAME; headless unless told otherwise (a windowed
    one needs a display)."""

    def __init__(self, work, name, settings, drive=True, headless=True):
        self.dir = os.path.join(work, name)
        self.headless = headless
        os.makedirs(os.path.join(self.dir, "home"), exist_ok=True)
        if drive:
            with open(os.path.join(self.dir, "tavel.drv"), "w") as f:
                f.write("D\n2\n#\n")
        with open(os.path.join(self.dir, "settings.tvl"), "w") as f:
            f.write(settings)
        self.process = None

    def start(self):
        env = dict(os.environ, HOME=os.path.join(self.dir, "home"))
        self.out = open(os.path.join(self.dir, "stdout"), "ab")
        self.err = open(os.path.join(self.dir, "stderr"), "ab")
        args = [TAVEL, "--headless"] if self.headless else [TAVEL]
        self.process = subprocess.Popen(args, cwd=self.dir, env=env, stdin=subprocess.PIPE, stdout=self.out,
                                        stderr=self.err)

    def type(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def log(self):
        try:
            with open(os.path.join(self.dir, "tavel.log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def file(self, name):
        with open(os.path.join(self.dir, name), encoding="utf-8", errors="replace") as f:
            return f.read()

    def quit(self):
        if self.process and self.process.poll() is None:
            try:
                self.type("quit")
                self.process.stdin.close()
            except BrokenPipeError:
                pass
            try:
                return self.process.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                return -9
        return self.process.returncode if self.process else None
