"""fanview-web with every thread at work at once, in its own process: the
network thread, the workers, the export thread and its encoders, the
receiver and the composition (live), the capture's watcher (a capture still
being written). Clients at once stream, fetch pictures by number, wait for
a newer pair, probe, read a beam's profile and the track, keep a stretch,
export a clip, read the status, start and stop a calibration run, and leave
half-way: in the middle of an answer, before it, or with half a request
head sent.

Live, two heads are served as two sensors (--sensor), each client asking
about one of them at random, so every thread of both sensors works at once
beside the watch on senders no sensor names.

Labelled "threads": the tsan stage runs it on the ThreadSanitizer build,
the other stages on theirs. It judges what arrived (pairs get lost on a
busy machine), and fails on any sanitizer report in the server's standard
error, a crash, or a stop on SIGTERM that is not clean with status 0."""
import http.client
import json
import os
import random
import re
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest
from collections import Counter

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import TempDirTest, tool  # noqa: E402
from support.packets import Capture  # noqa: E402
from support.web import StreamReader, Web  # noqa: E402

HOST = "127.0.0.1"
SANITIZED = bool(os.environ.get("FANVIEW_SANITIZE"))
RATE = 5 if SANITIZED else 15  # pairs/s from fanview-sim
LOAD_SECONDS = 10               # the clients' run, each run, at least
LOAD_LIMIT_S = 180              # and at most, while a kind of client has had no answer yet
ANSWER_TIMEOUT_S = 120          # one request's answer, a clip's on a slow build included

PCAP_MAGICS = (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1")


def start_server(test, *options):
    """fanview-web on a port of its own choosing: (the Web, its port)."""
    web = Web(test, "--listen", "%s:0" % HOST, "--max-clients", 64, *options)
    return web, web.port


# The two heads of the live run: sensor name, sender, simulator options.
HEADS = [("ahead", "127.0.0.2", []), ("down", "127.0.0.3", ["--seed", "9", "--beams", "64", "--samples", "300"])]


class Clients:
    """The clients of one run, each kind on a thread of its own, repeating
    until stopped, each request about one of `sensors` (None: the server's
    only one) at random. Every answer is counted by kind and status; an
    answer no rule allows is kept in `wrong`."""

    def __init__(self, port, live, sensors=(None,)):
        self.port = port
        self.live = live
        self.sensors = list(sensors)
        self.served = "%s:%d" % (HOST, port)
        self.counts = Counter()
        self.wrong = []
        self.statuses = {sensor: [] for sensor in self.sensors}  # every /status answer, in order, by sensor
        self.stopping = threading.Event()
        self.random = random.Random(11)
        self.lock = threading.Lock()
        self.threads = []

    # --- requests ---------------------------------------------------------

    def request(self, method, path, headers=None):
        connection = http.client.HTTPConnection(HOST, self.port, timeout=ANSWER_TIMEOUT_S)
        try:
            connection.request(method, path, headers=headers or {})
            answer = connection.getresponse()
            return answer.status, {k.lower(): v for k, v in answer.getheaders()}, answer.read()
        finally:
            connection.close()

    def unanswered(self, kinds):
        """Those of `kinds` that have had no answer (or left) yet."""
        with self.lock:
            return kinds - {kind for kind, code in self.counts if code in (200, "left")}

    def note(self, kind, code, problem=None):
        with self.lock:
            self.counts[kind, code] += 1
            if problem:
                self.wrong.append("%s: %s" % (kind, problem))

    def pair_range(self, sensor=None):
        """(first, count) of the pairs the last status of `sensor` offered."""
        with self.lock:
            kept = self.statuses[sensor]
            last = kept[-1] if kept else {"firstPair": 0, "pairs": 0}
        return last["firstPair"], last["pairs"]

    def some_sensor(self):
        with self.lock:
            return self.random.choice(self.sensors)

    def about(self, path, sensor):
        """`path` asking about `sensor` (as it is without one)."""
        if sensor is None:
            return path
        return path + ("&" if "?" in path else "?") + "sensor=" + sensor

    def some_pair(self, sensor, stretch=1):
        """A pair number `sensor` held a moment ago, with `stretch` - 1 more
        after it; None before there are enough."""
        first, count = self.pair_range(sensor)
        if count < stretch:
            return None
        with self.lock:
            return first + self.random.randrange(count - stretch + 1)

    # --- the kinds of client ----------------------------------------------

    def status(self):
        for sensor in self.sensors:
            code, _, body = self.request("GET", self.about("/status", sensor))
            if code != 200:
                return self.note("status", code, "status %d: %r" % (code, body[:200]))
            current = json.loads(body)
            with self.lock:
                self.statuses[sensor].append(current)
        self.note("status", code)

    def picture(self, kind, path, magic):
        sensor = self.some_sensor()
        number = self.some_pair(sensor)
        if number is None:
            return
        code, headers, body = self.request("GET", self.about("%s?pair=%d" % (path, number), sensor))
        if code == 200 and (headers.get("x-pair") != str(number) or not body.startswith(magic)):
            return self.note(kind, code, "pair %d answered as %s, %r" % (number, headers.get("x-pair"), body[:8]))
        # Live, the pair may have left the history since the status was read.
        self.note(kind, code, None if code == 200 or (code == 404 and self.live) else "pair %d: %d %r"
                  % (number, code, body[:200]))

    def frames(self):
        self.picture("frame", "/frame.jpg", b"\xff\xd8")

    def snapshots(self):
        self.picture("snapshot", "/snapshot.png", b"\x89PNG")

    def newer(self):
        """/frame.jpg?after=N: a pair newer than N, or N itself after the wait."""
        sensor = self.some_sensor()
        code, headers, _ = self.request("GET", self.about("/frame.jpg", sensor))
        if code != 200:
            return self.note("newest", code, None if code == 503 else "status %d" % code)
        newest = int(headers["x-pair"])
        code, headers, body = self.request("GET", self.about("/frame.jpg?after=%d" % newest, sensor))
        problem = None
        if code != 200 or not body.startswith(b"\xff\xd8") or int(headers.get("x-pair", -1)) < newest:
            problem = "after %d: %d, pair %s" % (newest, code, headers.get("x-pair"))
        self.note("newer", code, problem)
        if code == 200 and int(headers["x-pair"]) > newest:
            self.note("newer came", code)

    def measures(self):
        sensor = self.some_sensor()
        number = self.some_pair(sensor)
        if number is None:
            return
        with self.lock:
            x, y = self.random.randrange(1200), self.random.randrange(800)
        for kind, path in (("probe", "/probe?x=%d&y=%d&pair=%d" % (x, y, number)),
                           ("profile", "/profile.json?beam=0&pair=%d" % number), ("track", "/track.json")):
            code, _, body = self.request("GET", self.about(path, sensor))
            fine = code == 200 and json.loads(body) is not None or (code == 404 and self.live and kind != "track")
            self.note(kind, code, None if fine else "%s: %d %r" % (path, code, body[:200]))

    def exports(self):
        sensor = self.some_sensor()
        number = self.some_pair(sensor, 3)
        if number is None:
            return
        stretch = "from=%d&to=%d" % (number, number + 2) + ("" if sensor is None else "&sensor=" + sensor)
        code, _, body = self.request("GET", "/keep.pcap?" + stretch)
        fine = (code == 200 and body[:4] in PCAP_MAGICS) or (code == 404 and self.live)
        self.note("keep", code, None if fine else "%s: %d %r" % (stretch, code, body[:200]))
        code, _, body = self.request("GET", "/clip.avi?" + stretch)
        # 503: another clip is being exported (a client that left one, below).
        fine = (code == 200 and body[:4] == b"RIFF" and body[8:12] == b"AVI ") or code == 503 or \
            (code == 404 and self.live)
        self.note("clip", code, None if fine else "%s: %d %r" % (stretch, code, body[:200]))

    def calibration(self):
        headers = {"Host": self.served, "Origin": "http://" + self.served, "Content-Length": "0"}
        sensor = self.some_sensor()
        for kind in ("start", "stop"):
            code, _, body = self.request("POST", self.about("/calibration/" + kind, sensor), headers)
            fine = code == 200 and "pointCount" in json.loads(body)
            self.note("calibration " + kind, code, None if fine else "%d %r" % (code, body[:200]))

    def leavers(self):
        """Clients that go half-way: with half a head sent, before the answer
        comes (a clip's once the clip client has had one, so they do not keep
        the export to themselves), and in the middle of an answer. Live, a
        stream client that goes after its first bytes too (on a capture the
        stream sends nothing to notice the close by, and its slot stays taken
        until the transport watches for it)."""
        sensor = self.some_sensor()
        number = self.some_pair(sensor, 2)
        if number is None:
            return
        exported = "clip.avi" if self.counts["clip", 200] > 0 else "keep.pcap"
        stretch = self.about("/%s?from=%d&to=%d" % (exported, number, number + 1), sensor)
        leaving = [("half a head", b"GET /status HTTP/1.1\r\nHost: " + self.served.encode(), 0),
                   ("gone before the answer", self.head(stretch), 0),
                   ("gone mid-answer", self.head(self.about("/snapshot.png?pair=%d" % number, sensor)), 200)]
        if self.live:
            leaving.append(("stream left", self.head(self.about("/stream.mjpg", sensor)), 200))
        for kind, data, read in leaving:
            with socket.create_connection((HOST, self.port), timeout=ANSWER_TIMEOUT_S) as sock:
                sock.sendall(data)
                if read:
                    sock.recv(read)
                # A reset, not a gentle close, for the server's next write.
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.note(kind, "left")

    def head(self, path):
        return ("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (path, self.served)).encode()

    # --- running ------------------------------------------------------------

    def _repeat(self, action):
        while not self.stopping.is_set():
            try:
                action()
            except Exception as failure:  # noqa: BLE001 (kept and reported, the run goes on)
                with self.lock:
                    self.wrong.append("%s: %r" % (action.__name__, failure))
                time.sleep(0.2)
            time.sleep(0.05)

    def start(self):
        actions = [self.status, self.frames, self.snapshots, self.newer, self.measures, self.exports,
                   self.calibration, self.leavers]
        self.threads = [threading.Thread(target=self._repeat, args=(action,), daemon=True) for action in actions]
        for thread in self.threads:
            thread.start()

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join(ANSWER_TIMEOUT_S + 10)
        return [thread.name for thread in self.threads if thread.is_alive()]


def wait_for(condition, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("no %s within %d s" % (what, timeout))
        time.sleep(0.1)


class EveryThreadAtOnce(TempDirTest):
    def load(self, server, port, live, sensors=(None,)):
        """The clients' run, until every kind of client has had its answer
        (on a slow build, a busy machine, that takes longer); then what came
        of it."""
        expected = {"status", "frame", "snapshot", "newer", "probe", "profile", "track", "keep", "clip",
                    "calibration start", "calibration stop", "half a head", "gone before the answer",
                    "gone mid-answer"} | ({"stream left"} if live else set())
        clients = Clients(port, live, sensors)
        # Read for the whole run, and still connected when the server stops.
        watcher = StreamReader(keep=False, port=port, timeout=ANSWER_TIMEOUT_S,
                               path=clients.about("/stream.mjpg", sensors[0]))
        self.addCleanup(watcher.stop)
        clients.start()
        start = time.monotonic()
        while time.monotonic() - start < LOAD_SECONDS or (
                clients.unanswered(expected) and not clients.wrong and server.running()
                and time.monotonic() - start < LOAD_LIMIT_S):
            time.sleep(0.2)
        stuck = clients.stop()
        print("%s, %.0f s: %s" % ("live" if live else "capture", time.monotonic() - start,
                                  sorted(clients.counts.items(), key=str)), file=sys.stderr)
        self.assertEqual(stuck, [], "clients still waiting for an answer")
        self.assertTrue(server.running(), "fanview-web ended:\n" + "\n".join(server.stderr[-40:]))
        self.assertEqual(clients.wrong, [])
        self.assertEqual(clients.unanswered(expected), set(), "kinds of client never answered: %s" % dict(clients.counts))
        return clients, watcher

    def finish(self, server, watcher):
        """SIGTERM with the stream watcher still connected: a clean stop, no report."""
        status = server.stop(timeout=60)
        watcher.stop()
        self.assertEqual(server.sanitizer_reports(), [], "\n".join(server.stderr))
        self.assertEqual(status, 0, "\n".join(server.stderr[-40:]))

    def test_live_pairs_of_two_sensors_while_every_kind_of_client_comes_and_goes(self):
        sensors = [name for name, _, _ in HEADS]
        server, port = start_server(self, "--history", 30,
                                    *[word for name, address, _ in HEADS for word in ("--sensor", name + "=" + address)])
        senders = [subprocess.Popen([tool("sim"), "--source", address, "--rate", str(RATE), *options],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                   for _, address, options in HEADS]
        # A sender no sensor names: the watch on strangers works too.
        senders.append(subprocess.Popen([tool("sim"), "--source", "127.0.0.4", "--rate", "3"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for sender in senders:
            self.addCleanup(sender.kill)
        probe = Clients(port, True, sensors)
        wait_for(lambda: probe.status() or all(probe.pair_range(sensor)[1] >= 3 for sensor in sensors),
                 "three pairs shown of each sensor")
        clients, watcher = self.load(server, port, live=True, sensors=sensors)
        for sender in senders:
            sender.terminate()
            sender.wait(10)
        # The stream went on throughout; some waits ended with a newer pair.
        self.assertGreater(len(watcher.sequences()), 0, watcher.status)
        self.assertEqual(watcher.sequences(), sorted(set(watcher.sequences())))
        self.assertGreater(clients.counts["newer came", 200], 0, dict(clients.counts))
        for sensor in sensors:
            shown = [status["pairsShown"] for status in clients.statuses[sensor]]
            self.assertGreater(shown[-1], shown[0], "no pair of %s shown during the run" % sensor)
            self.assertEqual(clients.statuses[sensor][-1]["wrongPairs"], 0)
        self.assertIn("127.0.0.4", clients.statuses[sensors[0]][-1]["unknownSources"])
        self.finish(server, watcher)

    def test_a_capture_served_while_it_is_written(self):
        path = self.path("growing.pcap")
        capture = Capture(path)
        self.addCleanup(lambda: capture.process.poll() is None and capture.process.kill())
        sender = subprocess.Popen([tool("sim"), "--rate", str(RATE)], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(sender.kill)
        # fanview-capture flushes its file now and then: an empty file is no capture yet.
        wait_for(lambda: os.path.getsize(path) > 24, "the capture's first datagrams on disk")
        server, port = start_server(self, "--capture", path)
        probe = Clients(port, False)
        wait_for(lambda: probe.status() or probe.pair_range()[1] >= 3, "three pairs indexed")
        clients, watcher = self.load(server, port, live=False)
        captured = [status["capture"]["pairs"] for status in clients.statuses[None]]
        self.assertGreater(captured[-1], captured[0], "the index did not follow the file")
        self.assertIn(True, [status["capture"]["growing"] for status in clients.statuses[None]])

        # The writer ends: the index ends with the pairs it wrote, every one fetched.
        sender.terminate()
        sender.wait(10)
        self.assertEqual(capture.interrupt(), 0, capture.log)
        written = int(re.findall(r"(\d+) pairs", capture.log)[-1])
        wait_for(lambda: probe.status() or probe.pair_range()[1] == written,
                 "the index at the %d pairs written (at %d)" % (written, probe.pair_range()[1]), timeout=30)
        code, headers, _ = probe.request("GET", "/frame.jpg?pair=%d" % (written - 1))
        self.assertEqual((code, headers.get("x-pair")), (200, str(written - 1)))
        self.finish(server, watcher)


if __name__ == "__main__":
    unittest.main()
