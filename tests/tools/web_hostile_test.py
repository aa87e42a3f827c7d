"""fanview-web against hostile clients, in the private namespace, while
fanview-sim feeds it and one well-behaved client watches the stream: every
request of the table gets its refusal (or the connection closes), nothing
on disk is served, idle and stalled connections are closed after the
time-out, the 33rd client gets 503, the well-behaved client's stream keeps
going, and the program ends cleanly. Run against the ASan+UBSan build too:
there it must also stay free of sanitizer reports."""
import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import SANITIZED, TempDirTest, tool  # noqa: E402
from support.web import HOST, PORT, StreamReader, Web, get, status, wait_for_status  # noqa: E402

RATE = 5 if SANITIZED else 10
REQUEST_TIMEOUT_S = 5  # --head-deadline and --write-timeout by default
CLOSE_WITHIN_S = REQUEST_TIMEOUT_S + 10
MAX_CLIENTS = 32  # --max-clients by default


def exchange(data, timeout=CLOSE_WITHIN_S):
    """Sends `data` and reads until the server closes: (status or None, the
    whole answer, seconds until the close)."""
    start = time.monotonic()
    sock = socket.create_connection((HOST, PORT), timeout=timeout)
    try:
        sock.sendall(data)
        answer = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            answer += chunk
    finally:
        sock.close()
    code = int(answer.split()[1]) if answer.startswith(b"HTTP/") else None
    return code, answer, time.monotonic() - start


HOSTILE_REQUESTS = [
    # (what, bytes, answers allowed; None: closed without an answer)
    ("a malformed request line", b"GARBAGE\r\n\r\n", {400}),
    ("a request line without a version", b"GET /\r\n\r\n", {400}),
    ("an unknown version", b"GET / HTTP/9.9\r\n\r\n", {400, 505}),
    ("an unknown method", b"BREW /status HTTP/1.1\r\n\r\n", {400, 405, 501}),
    ("DELETE on a page", b"DELETE /status HTTP/1.1\r\n\r\n", {405}),
    ("PUT on the calibration", b"PUT /calibration/start HTTP/1.1\r\nContent-Length: 0\r\n\r\n", {405}),
    ("OPTIONS", b"OPTIONS / HTTP/1.1\r\n\r\n", {405}),
    ("a header of 100 KB", b"GET /status HTTP/1.1\r\nX: " + b"a" * 100000 + b"\r\n\r\n", {400, 413, 431}),
    ("300 headers", b"GET /status HTTP/1.1\r\n" + b"".join(b"X-%d: %s\r\n" % (i, b"b" * 50) for i in range(300))
     + b"\r\n", {400, 413, 431}),
    ("a request line of 20 KB", b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\n\r\n", {400, 413, 414}),
    ("a header without a colon", b"GET /status HTTP/1.1\r\nNoColon\r\n\r\n", {400}),
    ("a NUL in the path", b"GET /st\x00atus HTTP/1.1\r\n\r\n", {400, 404}),
    ("a path up and out", b"GET /../../../../etc/passwd HTTP/1.1\r\n\r\n", {400, 404}),
    ("a path up and out, encoded", b"GET /%2e%2e/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n\r\n", {400, 404}),
    ("encoded slashes", b"GET /..%2f..%2f..%2fetc%2fpasswd HTTP/1.1\r\n\r\n", {400, 404}),
    ("a path past an asset", b"GET /app.js/../../../etc/passwd HTTP/1.1\r\n\r\n", {400, 404}),
    ("an absolute path", b"GET //etc/passwd HTTP/1.1\r\n\r\n", {400, 404}),
    ("the source folder", b"GET /tools/web/main.cpp HTTP/1.1\r\n\r\n", {404}),
    ("an absolute URI", b"GET http://attacker.example/status HTTP/1.1\r\n\r\n", {None, 400, 404}),
    ("a negative length", b"POST /calibration/start HTTP/1.1\r\nContent-Length: -1\r\n\r\n", {400, 403, 411}),
    ("a length never sent", b"POST /calibration/start HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
     {400, 403, 413}),
    ("a broken chunk", b"POST /calibration/start HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nZZZ\r\n", {400, 403}),
    # The pairs by number and the tables: words that are not numbers, other
    # runs, geometries the header cannot hold or that cannot be read, and
    # validators and codings out of shape.
    ("a pair that is not a number", b"GET /pair.bin?pair=%2D1&run=x HTTP/1.1\r\n\r\n", {400}),
    ("a pair without a number", b"GET /pair.bin?run=0123456789abcdef HTTP/1.1\r\n\r\n", {400}),
    ("a pair past 64 bits", b"GET /pair.bin?pair=18446744073709551616 HTTP/1.1\r\n\r\n", {400}),
    ("the last pair number", b"GET /pair.bin?pair=18446744073709551615 HTTP/1.1\r\n\r\n", {404}),
    ("a run with a NUL", b"GET /pair.bin?pair=0&run=%00 HTTP/1.1\r\n\r\n", {404}),
    ("a run of 4 KB", b"GET /pair.bin?pair=0&run=" + b"f" * 4096 + b" HTTP/1.1\r\n\r\n", {404}),
    ("two runs", b"GET /pair.bin?pair=0&run=a&run=b HTTP/1.1\r\n\r\n", {404}),
    ("an If-None-Match of commas", b"GET /pair.bin?pair=0 HTTP/1.1\r\nIf-None-Match: " + b", " * 3000
     + b"\r\n\r\n", {200, 404}),
    ("an Accept-Encoding out of shape", b"GET /pair.bin?pair=0 HTTP/1.1\r\nAccept-Encoding: gzip;q=nan;;=,,*;q=\r\n\r\n",
     {200, 404}),
    ("a geometry of 65536 beams", b"GET /fan-tables.bin?geometry=65536-1-00000000 HTTP/1.1\r\n\r\n", {400}),
    ("a geometry of 2^32 + 1 samples", b"GET /fan-tables.bin?geometry=1-4294967297-00000000 HTTP/1.1\r\n\r\n",
     {400}),
    ("a geometry with a sign", b"GET /fan-tables.bin?geometry=%2B1-1-00000000 HTTP/1.1\r\n\r\n", {400}),
    ("a geometry of 7 hex digits", b"GET /fan-tables.bin?geometry=1-1-0000000 HTTP/1.1\r\n\r\n", {400}),
    ("a geometry in capitals", b"GET /fan-tables.bin?geometry=1-1-7FC00000 HTTP/1.1\r\n\r\n", {400}),
    ("a geometry of dashes", b"GET /fan-tables.bin?geometry=-- HTTP/1.1\r\n\r\n", {400}),
    ("a geometry of one more part", b"GET /fan-tables.bin?geometry=1-1-00000000-1 HTTP/1.1\r\n\r\n", {400}),
    ("a geometry not UTF-8", b"GET /fan-tables.bin?geometry=%FF%FE HTTP/1.1\r\n\r\n", {400}),
    ("the largest geometry, infinite", b"GET /fan-tables.bin?geometry=65535-65535-7f800000 HTTP/1.1\r\n\r\n",
     {200}),
    ("a geometry with a NaN angle", b"GET /fan-tables.bin?geometry=32767-2-ffffffff HTTP/1.1\r\n\r\n", {200}),
    ("a geometry with a tiny angle", b"GET /fan-tables.bin?geometry=65535-3-00000001 HTTP/1.1\r\n\r\n", {200}),
    ("a client that sends nothing", b"", {None, 408}),
    ("a request head that never ends", b"GET /status HTTP/1.1\r\nX: y", {None, 400, 408}),
    # The colours of a snapshot: refused before any pair is looked up.
    ("an unknown palette", b"GET /snapshot.png?pair=0&palette=nope HTTP/1.1\r\n\r\n", {400}),
    ("an empty palette", b"GET /snapshot.png?pair=0&palette= HTTP/1.1\r\n\r\n", {400}),
    ("a palette with a NUL", b"GET /snapshot.png?pair=0&palette=jet%00 HTTP/1.1\r\n\r\n", {400}),
    ("a palette of 4 KB", b"GET /snapshot.png?pair=0&palette=" + b"j" * 4000 + b" HTTP/1.1\r\n\r\n", {400}),
    ("a palette twice", b"GET /snapshot.png?pair=0&palette=jet&palette=grey HTTP/1.1\r\n\r\n", {400}),
    ("low not below high", b"GET /snapshot.png?pair=0&low=200&high=100 HTTP/1.1\r\n\r\n", {400}),
    ("low equal to high", b"GET /snapshot.png?pair=0&low=7&high=7 HTTP/1.1\r\n\r\n", {400}),
    ("a window past 255", b"GET /snapshot.png?pair=0&low=0&high=256 HTTP/1.1\r\n\r\n", {400}),
    ("a window past 64 bits", b"GET /snapshot.png?pair=0&high=18446744073709551617 HTTP/1.1\r\n\r\n", {400}),
    ("a negative low", b"GET /snapshot.png?pair=0&low=-1 HTTP/1.1\r\n\r\n", {400}),
    ("a window not of numbers", b"GET /snapshot.png?pair=0&low=a&high=1e2 HTTP/1.1\r\n\r\n", {400}),
    ("an empty window", b"GET /snapshot.png?pair=0&low=&high= HTTP/1.1\r\n\r\n", {400}),
    ("a window twice", b"GET /snapshot.png?pair=0&low=1&low=2&high=9 HTTP/1.1\r\n\r\n", {400}),
    ("the palettes with a query", b"GET /palettes.json?palette=%00%00 HTTP/1.1\r\n\r\n", {200}),
]


class HostileClients(TempDirTest):
    def setUp(self):
        super().setUp()
        self.web = Web(self)
        self.sender = subprocess.Popen([tool("sim"), "--rate", str(RATE)], stderr=subprocess.DEVNULL)
        self.addCleanup(self.sender.kill)
        self.watcher = StreamReader(keep=False)
        self.addCleanup(self.watcher.stop)
        self.watcher.wait_for_parts(3)

    def tearDown(self):
        # The well-behaved client saw the stream go on throughout: at most a
        # few frames missed, and frames still coming at the end.
        seen = self.watcher.sequences()
        self.assertIsNone(self.watcher.error)
        self.assertGreaterEqual(len(seen), 0.8 * (seen[-1] - seen[0] + 1), seen)
        count = len(seen)
        self.watcher.wait_for_parts(count + 3, timeout=10)
        self.sender.kill()
        self.sender.wait()
        self.watcher.stop()
        self.assertEqual(self.web.stop(), 0)
        self.assertEqual(self.web.sanitizer_reports(), [])
        super().tearDown()

    def test_a_table_of_hostile_requests(self):
        for what, data, allowed in HOSTILE_REQUESTS:
            with self.subTest(what):
                code, answer, seconds = exchange(data)
                self.assertIn(code, allowed, answer[:200])
                self.assertNotIn(b"root:", answer)
                self.assertLess(seconds, CLOSE_WITHIN_S)
                self.assertTrue(self.web.running())
        self.assertEqual(status()["pairsShown"] > 0, True)

    def test_a_slow_request_head_is_cut_off_after_the_time_out(self):
        # One byte every half second: each read is quick, the head never ends.
        sock = socket.create_connection((HOST, PORT), timeout=2)
        start = time.monotonic()
        closed = False
        try:
            for byte in b"GET /status HTTP/1.1\r\n" + b"X-Slow: " + b"z" * 100:
                sock.sendall(bytes([byte]))
                time.sleep(0.5)
                if time.monotonic() - start > CLOSE_WITHIN_S:
                    break
        except (BrokenPipeError, ConnectionResetError):
            closed = True
        finally:
            sock.close()
        self.assertTrue(closed, "the server kept a head open for %.0f s" % (time.monotonic() - start))

    def test_a_stream_client_that_stops_reading_is_dropped_and_the_others_go_on(self):
        stalled = socket.socket()
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.connect((HOST, PORT))
        stalled.sendall(b"GET /stream.mjpg HTTP/1.1\r\n\r\n")
        wait_for_status(lambda s: s["streamClients"] == 2, timeout=10, what="two stream clients")
        # Past the write time-out the server gives the stalled client up.
        wait_for_status(lambda s: s["streamClients"] == 1, timeout=CLOSE_WITHIN_S + 10, what="the stalled client dropped")
        stalled.close()

    def test_the_client_beyond_the_limit_gets_503_and_the_next_one_after_gets_in(self):
        others = [StreamReader(keep=False) for _ in range(MAX_CLIENTS - 1)]
        try:
            # Once each has a frame, 32 requests are in progress: the watcher and the 31.
            for reader in others:
                reader.wait_for_parts(1, timeout=30)
            code, _, body = get("/status")
            self.assertEqual(code, 503, body)
            code, answer, _ = exchange(b"GET /stream.mjpg HTTP/1.1\r\n\r\n")
            self.assertEqual(code, 503, answer[:200])
        finally:
            for reader in others:
                reader.stop()
        wait_for_status(lambda s: s["streamClients"] == 1, timeout=20, what="the 31 gone")


if __name__ == "__main__":
    unittest.main()
