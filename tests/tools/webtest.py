"""Helpers for fanview-web's end-to-end tests (standard library only).

Run inside scripts/netns-run: fanview-web serves on 127.0.0.1:8080 of the
test's own namespace, and fanview-sim sends to the group there.

  Web(test, *options)        fanview-web, started and ready; stop() ends it
                             with SIGTERM and returns its exit status;
                             prefix=[...] runs it under another command
                             (prlimit), which must exec it; .port is the
                             port its Serving line names
  get(path, headers, port)   (status, headers, body) of one request
  post(path, host, origin)   the same for a POST with those headers
  wait_for_status(...)       /status once a condition holds
  StreamReader(path)         reads the multipart stream on a thread: parts
                             as (sequence, jpeg bytes)
  sim(count, rate, *faults)  runs fanview-sim to its end, started at the
                             beginning of a receive; its stderr
"""
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import threading
import time

from tooltest import tool

HOST = "127.0.0.1"
PORT = 8080
SERVED = "%s:%d" % (HOST, PORT)
SANITIZED = bool(os.environ.get("FANVIEW_SANITIZE"))
SERVING = re.compile(r"Serving http://[0-9.]+:(\d+)/")
SANITIZER_REPORT = re.compile(r"(ERROR|WARNING): (Address|Leak|Thread|Undefined)Sanitizer|runtime error:")


class Web:
    def __init__(self, test, *options, prefix=()):
        self.process = subprocess.Popen([*prefix, tool("web"), *map(str, options)], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.stderr = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        test.addCleanup(self.kill)
        deadline = time.monotonic() + 30
        # The receiver thread's lines may run into ours: look inside lines.
        while not any("Serving http" in line for line in list(self.stderr)):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.kill()
                raise AssertionError("fanview-web did not start:\n" + "\n".join(self.stderr))
            time.sleep(0.05)
        served = [SERVING.search(line) for line in list(self.stderr)]
        self.port = int([match for match in served if match][0].group(1))

    def _read(self):
        for line in self.process.stderr:
            self.stderr.append(line.rstrip("\n"))

    def running(self):
        return self.process.poll() is None

    def stop(self, signum=signal.SIGTERM, timeout=20):
        self.process.send_signal(signum)
        status = self.process.wait(timeout)
        self.reader.join(5)
        self.process.stderr.close()
        return status

    def sanitizer_reports(self):
        return [line for line in self.stderr if SANITIZER_REPORT.search(line)]

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(5)
        if not self.process.stderr.closed:
            self.process.stderr.close()


def request(method, path, headers=None, timeout=10, port=PORT):
    connection = http.client.HTTPConnection(HOST, port, timeout=timeout)
    try:
        connection.request(method, path, headers=headers or {})
        answer = connection.getresponse()
        return answer.status, dict(answer.getheaders()), answer.read()
    finally:
        connection.close()


def get(path, headers=None, port=PORT):
    return request("GET", path, headers, port=port)


def post(path, host=SERVED, origin="http://" + SERVED):
    # http.client sends its own Host unless one is given; None leaves it out.
    connection = http.client.HTTPConnection(HOST, PORT, timeout=10)
    try:
        connection.putrequest("POST", path, skip_host=True)
        if host is not None:
            connection.putheader("Host", host)
        if origin is not None:
            connection.putheader("Origin", origin)
        connection.putheader("Content-Length", "0")
        connection.endheaders()
        answer = connection.getresponse()
        return answer.status, dict(answer.getheaders()), answer.read()
    finally:
        connection.close()


def status():
    code, _, body = get("/status")
    assert code == 200, code
    return json.loads(body)


def wait_for_status(condition, timeout=30, what="status"):
    """/status once `condition` holds; a 503 (all clients busy) is asked again."""
    deadline = time.monotonic() + timeout
    current = None
    while True:
        code, _, body = get("/status")
        assert code in (200, 503), code
        current = json.loads(body) if code == 200 else current
        if current is not None and condition(current):
            return current
        if time.monotonic() > deadline:
            raise AssertionError("no %s within %.0f s; last: %s" % (what, timeout, current))
        time.sleep(0.1)


def wait_until_settled(timeout=30):
    """/status once pairsShown has stopped changing for half a second."""
    last = status()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        time.sleep(0.5)
        current = status()
        if current["pairsShown"] == last["pairsShown"]:
            return current
        last = current
    raise AssertionError("pairsShown still changing: %s" % last)


def wait_for_receive_window():
    """Returns shortly after a receive begins. The receiver sleeps 1 s after each
    3 s receive time-out; a sender that starts in that second loses what the
    socket's buffer cannot hold (about three 64 KB datagrams). Returning 1.2 s
    after a time-out leaves the sender nearly 3 s to begin."""
    seen = wait_for_status(lambda s: True)["receiveTimeouts"]
    wait_for_status(lambda s: s["receiveTimeouts"] > seen, timeout=10, what="a receive time-out")
    time.sleep(1.2)


def sim(count, rate, *options):
    wait_for_receive_window()
    result = subprocess.run([tool("sim"), "--count", str(count), "--rate", str(rate), *map(str, options)],
                            capture_output=True, text=True, timeout=count / rate + 60)
    assert result.returncode == 0, result.stderr
    return result.stderr


def start_sim(rate, *options):
    return subprocess.Popen([tool("sim"), "--rate", str(rate), *map(str, options)], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)


class StreamReader:
    """Reads /stream.mjpg on a thread of its own until stop(): every part as
    (X-Frame-Sequence, JPEG bytes), or only the sequences with keep=False."""

    def __init__(self, keep=True):
        self.keep = keep
        self.parts = []
        self.status = None
        self.content_type = None
        self.error = None
        self.stopping = threading.Event()
        self.sock = socket.create_connection((HOST, PORT), timeout=10)
        self.sock.sendall(b"GET /stream.mjpg HTTP/1.1\r\nHost: " + SERVED.encode() + b"\r\n\r\n")
        self.file = self.sock.makefile("rb")
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _headers(self):
        fields = {}
        while True:
            line = self.file.readline()
            if not line:
                raise EOFError("stream ended")
            line = line.rstrip(b"\r\n")
            if not line:
                return fields
            name, _, value = line.decode("latin-1").partition(":")
            fields[name.strip().lower()] = value.strip()

    def _run(self):
        try:
            status_line = self.file.readline().decode("latin-1")
            self.status = int(status_line.split()[1])
            self.content_type = self._headers().get("content-type")
            if self.status != 200:
                return
            while not self.stopping.is_set():
                boundary = self.file.readline()
                if not boundary:
                    return
                if not boundary.strip():
                    continue
                fields = self._headers()
                body = self.file.read(int(fields["content-length"]))
                sequence = int(fields["x-frame-sequence"])
                self.parts.append((sequence, body if self.keep else None))
        except (OSError, EOFError, ValueError, KeyError) as failure:
            if not self.stopping.is_set():
                self.error = failure

    def sequences(self):
        return [sequence for sequence, _ in list(self.parts)]

    def wait_for_parts(self, count, timeout=30):
        deadline = time.monotonic() + timeout
        while len(self.parts) < count:
            if time.monotonic() > deadline or not self.thread.is_alive():
                raise AssertionError("%d of %d parts (error %s)" % (len(self.parts), count, self.error))
            time.sleep(0.05)
        return list(self.parts)

    def stop(self):
        self.stopping.set()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(10)
        self.file.close()  # the socket's descriptor closes only with its file
        self.sock.close()
