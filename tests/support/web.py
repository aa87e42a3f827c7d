"""fanview-web started, asked over HTTP, fed and flooded (standard library
only). Run inside scripts/netns-run: fanview-web serves on 127.0.0.1:8080 of
the test's own namespace, and fanview-sim sends to the group there.

The server
  Web(test, *options)        fanview-web, started and ready (START_LIMIT_S);
                             stop() ends it with SIGTERM and returns its
                             exit status; prefix=[...] runs it under another
                             command (prlimit), which must exec it; env=
                             its environment; .port is the port its Serving
                             line names. A sanitizer's report in its stderr
                             fails the test.
Requests
  request(method, path), get(path, headers, port), post(path, host, origin)
                             (status, headers, body) of one request
  status()                   /status, which must answer 200
  wait_for_status(...)       /status once a condition holds
  StreamReader(keep, port, timeout, path)
                             reads the multipart stream (/stream.mjpg, or
                             `path`) on a thread: parts as (sequence, jpeg
                             bytes)
Pairs fed to it
  sim(count, rate, *faults)  runs fanview-sim to its end, started at the
                             beginning of a receive; its stderr
  start_sim(rate, *options)  fanview-sim in the background
  Counted(), accounted(s)    the server's counts before a sender starts;
                             wait(count) for every data set sent since to
                             be dealt with; dropped() by the kernel since
  deliver(count, ...)        sends pairs one at a time, none lost; /status
                             after the last
  kernel_drops()             datagrams the kernel dropped on the sensor's port
  wait_until_settled()       /status once pairsShown stopped changing
The flood
  Flood(idle, slow, opener, source)
                             a connection flood from one loopback address
                             on a thread of its own; stop() closes every
                             socket
"""

import http.client
import json
import re
import selectors
import signal
import socket
import subprocess
import threading
import time

from .packets import send_pairs
from .processes import tool

HOST = "127.0.0.1"
PORT = 8080
SERVED = "%s:%d" % (HOST, PORT)
SERVING = re.compile(r"Serving http://[0-9.]+:(\d+)/")
SANITIZER_REPORT = re.compile(r"(ERROR|WARNING): (Address|Leak|Thread|Undefined)Sanitizer|runtime error:")
# Start-up, a capture's indexing included: a sanitizer build on a busy
# machine takes tens of seconds; one that never starts still fails.
START_LIMIT_S = 120


class Web:
    def __init__(self, test, *options, prefix=(), env=None):
        self.process = subprocess.Popen([*prefix, tool("web"), *map(str, options)], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
        self.stderr = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        # Cleanups run last first: the server is ended and its lines all read
        # before they are searched for a sanitizer's report.
        test.addCleanup(self._assert_no_sanitizer_report, test)
        test.addCleanup(self.kill)
        deadline = time.monotonic() + START_LIMIT_S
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

    def _assert_no_sanitizer_report(self, test):
        test.assertEqual(self.sanitizer_reports(), [], "\n".join(self.stderr))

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


def kernel_drops():
    """Datagrams the kernel dropped for want of room in the sockets on the
    sensor's port 6001 (the last column of /proc/net/udp): a receiver starved
    of the processor, not a pair rule."""
    with open("/proc/net/udp") as table:
        rows = [line.split() for line in table.read().splitlines()[1:]]
    return sum(int(row[-1]) for row in rows if row[1].endswith(":1771"))


def accounted(s):
    """Data sets the server has dealt with, from a /status: shown, lost to a
    full ring (composition fell behind), or set aside by the pair rules."""
    return (s["pairsShown"] + s["pairsLostRingFull"] + s["skippedForSync"] + s["wrongPairs"]
            + s["imageBlockTooLarge"])


class Counted:
    """The server's counts before a sender starts. wait(count) returns
    /status once the `count` data sets sent since are dealt with (see
    accounted): a pair is counted as shown only after its picture is
    published, so the pairs not lost are then in the history and the
    stream, and the ring is empty. A datagram the kernel dropped (a receiver
    starved of the processor) lowers the count waited for by one, and a pair
    or two may then still wait in the ring."""

    def __init__(self):
        self.before = wait_for_status(lambda s: True)
        self.drops = kernel_drops()

    def dropped(self):
        """Datagrams the kernel dropped since."""
        return kernel_drops() - self.drops

    def wait(self, count, timeout=60):
        def dealt_with(s):
            return accounted(s) - accounted(self.before) >= count - self.dropped()
        return wait_for_status(dealt_with, timeout=timeout, what="%d data sets dealt with" % count)


def deliver(count, beams=128, samples=500, half_angle=65.0, first_index=0, cells=False):
    """Sends `count` of support.packets' deterministic pairs from
    `first_index` on, each once the server has dealt with the one before,
    and returns /status after the last. One pair at a time is never lost:
    the ring has room for it, and the socket's buffer holds both datagrams
    while the receiver pauses after a receive time-out. So every pair is
    shown and in the history, however slow the build or busy the machine."""
    shown = None
    for index in range(first_index, first_index + count):
        counted = Counted()
        send_pairs(1, 10, beams, samples, half_angle, index, cells)
        shown = counted.wait(1)
    return shown


class StreamReader:
    """Reads /stream.mjpg on a thread of its own until stop(): every part as
    (X-Frame-Sequence, JPEG bytes), or only the sequences with keep=False."""

    def __init__(self, keep=True, port=PORT, timeout=10, path="/stream.mjpg"):
        self.keep = keep
        self.parts = []
        self.status = None
        self.content_type = None
        self.error = None
        self.stopping = threading.Event()
        self.sock = socket.create_connection((HOST, port), timeout=timeout)
        self.sock.sendall(b"GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (path.encode(), HOST.encode(), port))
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

    def wait_for_sequence(self, sequence, timeout=30):
        """Until the part of `sequence` or a newer one came: the stream sends
        every client the newest picture, however slow."""
        deadline = time.monotonic() + timeout
        while not any(seen >= sequence for seen in self.sequences()):
            if time.monotonic() > deadline or not self.thread.is_alive():
                raise AssertionError("no part %d within %.0f s; the last %s (error %s)"
                                     % (sequence, timeout, self.sequences()[-1:], self.error))
            time.sleep(0.05)

    def stop(self):
        self.stopping.set()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(10)
        self.file.close()  # the socket's descriptor closes only with its file
        self.sock.close()


# --- The flood ------------------------------------------------------------------

# Connections from `source` (the server's clients come from 127.0.0.1):
#   idle     connections that send nothing; one the server closes is opened
#            again, as an attacker keeps them up
#   slow     connections that send an endless request head, one byte each
#            per second
#   opener   when true, one more client opens connections and holds them,
#            ten at a time, until the server refuses one, then again a
#            second later
# Non-blocking sockets on one selector, so a flood of a thousand costs the
# test one thread.
SLOW_HEAD = b"GET /status HTTP/1.1\r\nX-Slow: "
TICK_S = 0.05
REOPEN_PER_TICK = 20  # at most 400 reconnects a second: a flood, not a busy loop


class Flood:
    def __init__(self, idle=300, slow=50, opener=True, source="127.0.0.2", target=("127.0.0.1", 8080)):
        self.want = {"idle": idle, "slow": slow}
        self.opener = opener
        self.source = source
        self.target = target
        self.selector = selectors.DefaultSelector()
        self.sockets = {}  # socket -> [kind, bytes sent, next send time]
        self.closed_by_server = 0
        self.refused_opens = 0
        self.opened = 0
        self.opener_pause_until = 0.0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def counts(self):
        kinds = [entry[0] for entry in list(self.sockets.values())]
        return {kind: kinds.count(kind) for kind in ("idle", "slow", "opener")}

    def _open(self, kind):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        try:
            sock.bind((self.source, 0))
            sock.connect_ex(self.target)
        except OSError:
            sock.close()
            self.refused_opens += 1
            return False
        self.selector.register(sock, selectors.EVENT_READ)
        self.sockets[sock] = [kind, 0, time.monotonic() + 1.0]
        self.opened += 1
        return True

    def _close(self, sock):
        self.selector.unregister(sock)
        del self.sockets[sock]
        sock.close()

    def _run(self):
        while not self.stopping.is_set():
            now = time.monotonic()
            counts = self.counts()
            for kind in ("idle", "slow"):
                for _ in range(min(REOPEN_PER_TICK, self.want[kind] - counts[kind])):
                    self._open(kind)
            if self.opener and now >= self.opener_pause_until:
                for _ in range(10):
                    if not self._open("opener"):
                        self.opener_pause_until = now + 1.0
                        break
            for sock, entry in list(self.sockets.items()):
                if entry[0] == "slow" and now >= entry[2]:
                    byte = SLOW_HEAD[entry[1]:entry[1] + 1] or b"z"
                    try:
                        sock.send(byte)
                        entry[1] += 1
                    except (BlockingIOError, InterruptedError):
                        pass
                    except OSError:
                        self.closed_by_server += 1
                        self._close(sock)
                        continue
                    entry[2] = now + 1.0
            for key, _ in self.selector.select(TICK_S):
                sock = key.fileobj
                try:
                    data = sock.recv(4096)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                if data:
                    continue  # an answer (a refusal); the close follows
                if self.sockets[sock][0] == "opener":
                    self.opener_pause_until = time.monotonic() + 1.0
                self.closed_by_server += 1
                self._close(sock)

    def stop(self):
        self.stopping.set()
        self.thread.join(10)
        for sock in list(self.sockets):
            self._close(sock)
        self.selector.close()
