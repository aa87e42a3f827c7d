"""The receiver on the platform's real sockets, fed from a Linux sender: on
Windows Sockets under Wine (the Windows build) or on Linux sockets (the
Linux build, which checks the test itself). Also the viewer's set-up
failures. Run through scripts/netns-run.

FANVIEW_BUILD is the build folder; FANVIEW_PLATFORM is "windows" or "linux".
"""
import os
import re
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
from support import packets  # noqa: E402
from support.processes import build_path, without_group_route  # noqa: E402
from support.packets import SENSOR_GROUP, SENSOR_PORT  # noqa: E402
from support.viewer import STARTUP_LINES  # noqa: E402
import wine_run  # noqa: E402

WINDOWS = os.environ.get("FANVIEW_PLATFORM") == "windows"
SUFFIX = ".exe" if WINDOWS else ""
PROBE = build_path("tests", "windows", "receiver_probe" + SUFFIX)
FANVIEW = build_path("app", "fanview" + SUFFIX)

# Error codes: Windows Sockets' WSAETIMEDOUT and WSAENOTSOCK; Linux's EAGAIN and EBADF.
TIMED_OUT_CODE = 10060 if WINDOWS else 11
NOT_A_SOCKET_CODE = 10038 if WINDOWS else 9

SET_UP_LINES = STARTUP_LINES[:6]  # the socket's steps
SKIP = "Skipping one packet to get sync"
WRONG = "Wrong data pair, skipping ... "
TOO_LARGE = "Image block larger than packet, skipping ... "
MARKER = 200  # a pair that ends each case's traffic


class Program:
    """A program of the build under test (under Wine for Windows), with its
    output lines collected."""

    def __init__(self, args, merge_streams=False, prefix_command=()):
        self.wine = wine_run.WinePrefix() if WINDOWS else None
        env = self.wine.env() if self.wine else dict(os.environ)
        env.pop("DISPLAY", None)
        command = list(prefix_command) + (["wine"] if WINDOWS else []) + list(args)
        self.popen = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT if merge_streams else subprocess.PIPE)

    def communicate(self, timeout):
        try:
            return self.popen.communicate(timeout=timeout)
        finally:
            self.close()

    def close(self):
        if self.popen.poll() is None:
            self.popen.kill()
            self.popen.wait()
        for stream in (self.popen.stdout, self.popen.stderr):
            if stream:
                stream.close()
        if self.wine:
            self.wine.close()
            self.wine = None


def packet(number, position, beams=4, samples=6):
    """One datagram: the header, then a ramp that differs per data set and packet."""
    block = bytes((i * 7 + number + 31 * position) & 0xFF for i in range(beams * samples))
    return packets.header(number, position, beams, samples, 45.0) + block


def fnv1a(*blobs):
    value = 2166136261
    for blob in blobs:
        for byte in blob:
            value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


def pair_line(first, second):
    return "pair %d %d %d %08x" % (first[0], len(first), len(second), fnv1a(first, second))


# name, datagrams, receiver messages, pairs published (first and second datagram)
CASES = [
    ("valid pairs across the number wrap",
     [packet(n % 256, p) for n in range(253, 259) for p in (0, 1)], [],
     [(packet(n % 256, 0), packet(n % 256, 1)) for n in range(253, 259)]),
    ("large pairs", [packet(9, 0, 128, 500), packet(9, 1, 128, 500)], [],
     [(packet(9, 0, 128, 500), packet(9, 1, 128, 500))]),
    ("lost first packet", [packet(1, 1), packet(2, 0), packet(2, 1)], [SKIP], [(packet(2, 0), packet(2, 1))]),
    ("lost second packet", [packet(1, 0), packet(2, 0), packet(2, 1), packet(3, 0), packet(3, 1)], [WRONG, SKIP],
     [(packet(3, 0), packet(3, 1))]),
    ("short first datagram", [packet(1, 0)[:10], packet(2, 0), packet(2, 1)], [SKIP],
     [(packet(2, 0), packet(2, 1))]),
    ("empty first datagram", [b"", packet(2, 0), packet(2, 1)], [SKIP], [(packet(2, 0), packet(2, 1))]),
    ("second shorter than a header", [packet(1, 0), packet(1, 1)[:18], packet(2, 0), packet(2, 1)], [WRONG],
     [(packet(2, 0), packet(2, 1))]),
    ("second's block short", [packet(1, 0), packet(1, 1)[:19 + 10], packet(2, 0), packet(2, 1)], [TOO_LARGE],
     [(packet(2, 0), packet(2, 1))]),
]


class Sender:
    """Datagrams to the sensor's group from a Linux socket, host-local."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)

    def send(self, datagrams):
        for datagram in datagrams:
            self.sock.sendto(datagram, (SENSOR_GROUP, SENSOR_PORT))
            time.sleep(0.005)  # the receiver drains one datagram at a time

    def close(self):
        self.sock.close()


class LineReader:
    """Lines of one merged output pipe, read as they come."""

    def __init__(self, stream):
        self.stream = stream
        self.lines = []

    def until(self, predicate, timeout):
        """Reads lines until one satisfies `predicate`; returns the lines read
        in this call. Raises on time-out or end of output."""
        deadline = time.monotonic() + timeout
        read = []
        while True:
            # The probe ends at its own deadline, so a blocking read cannot hang for long.
            if time.monotonic() > deadline:
                raise AssertionError("timed out; lines so far: %r" % (self.lines[-10:],))
            raw = self.stream.readline()
            if not raw:
                raise AssertionError("the program ended; lines so far: %r" % (self.lines[-10:],))
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.lines.append(line)
            read.append(line)
            if predicate(line):
                return read


class ReceiverOnRealSockets(unittest.TestCase):
    def test_pair_rules_over_the_socket(self):
        probe = Program([PROBE, "pairs", "25"], merge_streams=True)
        self.addCleanup(probe.close)
        sender = Sender()
        self.addCleanup(sender.close)
        reader = LineReader(probe.popen.stdout)
        start = reader.until(lambda line: line == "Starting packet capture from ethernet", 60)
        self.assertEqual(start, SET_UP_LINES + ["Starting packet capture from ethernet"])

        marker = (packet(MARKER, 0), packet(MARKER, 1))
        totals = {"published": 0, SKIP: 0, WRONG: 0, TOO_LARGE: 0}
        for name, datagrams, messages, published in CASES:
            with self.subTest(name):
                sender.send(datagrams + list(marker))
                lines = reader.until(lambda line: line.startswith("pair %d " % MARKER), 10)
                self.assertEqual(lines[-1], pair_line(*marker))
                self.assertEqual([line for line in lines[:-1] if not line.startswith("pair ")], messages)
                self.assertEqual([line for line in lines if line.startswith("pair ")][:-1],
                                 [pair_line(first, second) for first, second in published])
            totals["published"] += len(published) + 1
            for message in messages:
                totals[message] += 1

        # Silence: the receive times out, is reported, and the thread goes on.
        lines = reader.until(lambda line: line.startswith("counts "), 40)
        timeouts = [line for line in lines if line.startswith("recvfrom:")]
        self.assertTrue(timeouts, lines)
        for line in timeouts:
            self.assertRegex(line, r"^recvfrom: timed out: \S")
        counts = dict(field.split("=") for field in lines[-1].split()[1:])
        self.assertEqual(int(counts["complete"]), totals["published"])
        self.assertEqual(int(counts["lostRingFull"]), 0)
        self.assertEqual(int(counts["skippedForSync"]), totals[SKIP])
        self.assertEqual(int(counts["mismatched"]), totals[WRONG])
        self.assertEqual(int(counts["imageBlockTooLarge"]), totals[TOO_LARGE])
        self.assertEqual(int(counts["receiveTimeouts"]), len(timeouts))
        self.assertEqual(int(counts["receiveErrors"]), 0)
        self.assertEqual(probe.popen.wait(timeout=20), 0)

    def test_datagrams_queued_before_the_start_are_dropped(self):
        # A sensor already sending while the program starts up: a complete
        # pair and a torn one wait on the joined socket; the first pair
        # published is the first one sent after the start, with no message.
        probe = Program([PROBE, "pairs", "8", "2"], merge_streams=True)
        self.addCleanup(probe.close)
        sender = Sender()
        self.addCleanup(sender.close)
        reader = LineReader(probe.popen.stdout)
        reader.until(lambda line: line == "holding", 60)
        sender.send([packet(7, 0), packet(7, 1), packet(8, 0)])
        reader.until(lambda line: line == "Starting packet capture from ethernet", 30)
        marker = (packet(MARKER, 0), packet(MARKER, 1))
        sender.send([packet(9, 0), packet(9, 1)] + list(marker))
        lines = reader.until(lambda line: line.startswith("pair %d " % MARKER), 10)
        self.assertEqual(lines, [pair_line(packet(9, 0), packet(9, 1)), pair_line(*marker)])

    def test_time_out_and_other_errors_are_reported_with_their_codes(self):
        probe = Program([PROBE, "timeout"])
        stdout, stderr = probe.communicate(timeout=60)
        self.assertEqual(probe.popen.returncode, 0, stderr)
        match = re.fullmatch(rb"timedOut (\d+) (\d+)\nfailed (\d+)\n(\d+)\r\n", stdout)
        self.assertIsNotNone(match, stdout)
        self.assertEqual(int(match.group(1)), TIMED_OUT_CODE)
        self.assertGreaterEqual(int(match.group(2)), 2900)  # the 3000 ms time-out, not less
        self.assertLess(int(match.group(2)), 6000)
        self.assertEqual(int(match.group(3)), NOT_A_SOCKET_CODE)
        self.assertEqual(int(match.group(4)), NOT_A_SOCKET_CODE)  # the code on standard output, "\r\n" kept
        lines = stderr.decode("utf-8", "replace").split("\n")
        self.assertEqual(lines[-1], "")  # every line ended, with "\n" alone
        self.assertEqual(len(lines), 3, lines)
        self.assertRegex(lines[0], r"^recvfrom: timed out: [^\r]+$")
        self.assertRegex(lines[1], r"^recvfrom: other error: code : [^\r]+$")


class ViewerSetUpFailures(unittest.TestCase):
    """The viewer ends with status 1 and the same lines on both platforms."""

    def run_viewer(self, prefix_command=()):
        viewer = Program([FANVIEW], prefix_command=prefix_command)
        stdout, stderr = viewer.communicate(timeout=120)
        return viewer.popen.returncode, stdout, stderr.decode("utf-8", "replace").split("\n")

    def test_bind_refused_when_the_port_is_held_without_address_reuse(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        holder.bind(("0.0.0.0", SENSOR_PORT))
        try:
            status, stdout, lines = self.run_viewer()
        finally:
            holder.close()
        self.assertEqual(status, 1)
        self.assertEqual(stdout, b"")
        self.assertEqual(lines[:4], SET_UP_LINES[:4])
        self.assertRegex(lines[4], r"^bind: [^\r]+$")
        self.assertEqual(lines[5:], [""])

    def test_join_refused_without_a_route_for_the_group(self):
        # Under Wine its server starts in that namespace too.
        status, stdout, lines = self.run_viewer(without_group_route([]))
        self.assertEqual(status, 1)
        self.assertEqual(stdout, b"")
        self.assertEqual(lines[:5], SET_UP_LINES[:5])
        self.assertRegex(lines[5], r"^setsockopt: [^\r]+$")
        self.assertEqual(lines[6:], [""])


if __name__ == "__main__":
    unittest.main()
