"""fanview-web's transport in the private namespace: stream clients that
leave give their places back even when nothing was ever sent to them (a
capture, whose stream never gets a frame, and live before the first pair);
--listen with port 0 serves on the port its Serving line names; and the
endpoint list is written once: every path --help lists is routed and is in
docs/browser.md's table, and the table lists nothing else."""
import os
import re
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import TempDirTest, run, tool  # noqa: E402
from support.packets import packet, udp_frame, write_pcap  # noqa: E402
from support.web import HOST, PORT, Web, get, request  # noqa: E402

DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs")
MAX_CLIENTS = 4
# Generous against a busy machine: the places come back within the write
# time-out (5 s), the test only waits until they have.
SETTLE_S = 30


def write_capture(path, pairs=3):
    write_pcap(path, [(1796000000.0 + index / 10 + position / 100,
                       udp_frame(packet(index, position, 64, 500, 45.0)))
                      for index in range(pairs) for position in (0, 1)])


def open_stream(port):
    """A client that asks for the stream and then only waits."""
    sock = socket.create_connection((HOST, port), timeout=10)
    sock.sendall(b"GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    return sock


def status_code_and_body(port):
    code, _, body = get("/status", port=port)
    return code, body


class StreamClientsThatLeave(TempDirTest):
    """Five clients open /stream.mjpg against --max-clients 4 and leave after
    half a second; before the transport watched idle streams, their places
    were never given back and /status answered 503 until a restart."""

    def five_clients_come_and_go(self, web):
        clients = [open_stream(web.port) for _ in range(MAX_CLIENTS + 1)]
        try:
            # The five are taken in turn: four hold places, one is refused.
            deadline = time.monotonic() + SETTLE_S
            while True:
                code, _ = status_code_and_body(web.port)
                if code == 503:
                    break
                self.assertLess(time.monotonic(), deadline, "the stream clients never held every place")
                time.sleep(0.05)
            time.sleep(0.5)
        finally:
            for sock in clients:
                sock.close()
        deadline = time.monotonic() + SETTLE_S
        while True:
            code, body = status_code_and_body(web.port)
            if code == 200 and b'"streamClients":0' in body:
                return
            self.assertLess(time.monotonic(), deadline, "the places were not given back: %d %s" % (code, body[:200]))
            time.sleep(0.1)

    def test_on_a_capture(self):
        write_capture(self.path("run.pcap"))
        web = Web(self, "--capture", self.path("run.pcap"), "--max-clients", MAX_CLIENTS)
        for round in range(2):
            with self.subTest(round=round):
                self.five_clients_come_and_go(web)
        self.assertEqual(web.stop(), 0)
        self.assertEqual(web.sanitizer_reports(), [])

    def test_live_before_the_first_pair(self):
        web = Web(self, "--max-clients", MAX_CLIENTS)
        self.five_clients_come_and_go(web)
        code, _, body = get("/frame.jpg", port=web.port)
        self.assertEqual((code, body), (503, b"No mosaic yet: no pair has arrived.\n"), "a pair arrived meanwhile")
        self.assertEqual(web.stop(), 0)
        self.assertEqual(web.sanitizer_reports(), [])


class PortZero(TempDirTest):
    def test_the_serving_line_names_the_port_the_system_picked(self):
        write_capture(self.path("run.pcap"))
        web = Web(self, "--capture", self.path("run.pcap"), "--listen", "127.0.0.1:0")
        self.assertNotIn(web.port, (0, PORT))
        code, _, body = get("/status", port=web.port)
        self.assertEqual(code, 200, body)
        self.assertIn(b'"pairs":3', body)
        # The page's POSTs name the port in use, and are taken as its own.
        code, _, _ = request("POST", "/calibration/start", {"Host": "127.0.0.1:%d" % web.port,
                                                             "Origin": "http://127.0.0.1:%d" % web.port},
                             port=web.port)
        self.assertEqual(code, 200)
        self.assertEqual(web.stop(), 0)


def help_endpoints():
    """(path, method) of every endpoint --help lists."""
    result = run([tool("web"), "--help"])
    assert result.returncode == 0, result.stderr
    listed = []
    for line in result.stdout.split("\n"):
        match = re.match(r"  (/[^\s?]*)(\?\S*)?( \((POST)\))?  ", line)
        if match:
            listed.append((match.group(1), match.group(4) or "GET"))
    return listed


def docs_table():
    """(path, method) of every row of docs/browser.md's endpoint table."""
    with open(os.path.join(DOCS, "browser.md")) as f:
        text = f.read()
    table = text[text.index("\n## Endpoints\n"):]
    return [(path, method) for path, method in re.findall(r"^\| `(/[^`]*)` \| (GET|POST) \|", table, re.M)]


class EndpointList(TempDirTest):
    def test_help_the_routing_and_the_docs_agree(self):
        listed = help_endpoints()
        self.assertGreaterEqual(len(listed), 17, listed)
        self.assertEqual(sorted(listed), sorted(docs_table()))
        self.assertIn(("/calibration/start", "POST"), listed)
        write_capture(self.path("run.pcap"))
        web = Web(self, "--capture", self.path("run.pcap"), "--listen", "127.0.0.1:0")
        # A method no endpoint takes reaches the routing without running
        # anything: 405 and the path's own methods for every path listed.
        for path, method in listed:
            with self.subTest(path=path):
                code, headers, _ = request("DELETE", path, port=web.port)
                self.assertEqual((code, headers.get("Allow")), (405, method))
        code, _, body = request("DELETE", "/no-such-endpoint", port=web.port)
        self.assertEqual((code, body), (404, b"Not found.\n"))
        self.assertEqual(web.stop(), 0)


if __name__ == "__main__":
    unittest.main()
