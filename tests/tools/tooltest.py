"""Helpers shared by the companion tools' end-to-end tests (standard library only).

The tests run inside scripts/netns-run: a private network namespace that
holds only loopback, where this process is root and may make more. Paths,
the packet header, the network guard, namespaces and reading captures come
from tests/support/fanview_test.py."""
import hashlib
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import fanview_test  # noqa: E402
from fanview_test import (VethPair, pcap_records, require_private_network, tool,  # noqa: E402
                          udp_payloads as sensor_payloads)


def run(args, timeout=60, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kwargs)


class Capture:
    """fanview-capture in the background, ready once it has joined the group."""

    def __init__(self, path, *options, netns_pid=None):
        command = [tool("capture"), *options, path]
        self.process = subprocess.Popen(fanview_test.in_namespace(netns_pid, command) if netns_pid else command,
                                        stderr=subprocess.PIPE, text=True)
        banner = self.process.stderr.readline()
        if not banner.startswith("Capturing"):
            self.process.kill()
            raise AssertionError("fanview-capture did not start: " + banner + self.process.communicate()[1])

    def wait(self, timeout=30):
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("fanview-capture did not stop in %s s" % timeout)
        self.log = self.process.communicate()[1]
        return self.process.returncode

    def interrupt(self):
        self.process.send_signal(signal.SIGINT)
        return self.wait()


def send_pairs(count, rate=20, *options, netns_pid=None):
    """Sends `count` deterministic pairs (tests/tools/pair_sender.py)."""
    command = [sys.executable, os.path.join(HERE, "pair_sender.py"), "--count", str(count), "--rate", str(rate),
               *options]
    result = run(fanview_test.in_namespace(netns_pid, command) if netns_pid else command)
    assert result.returncode == 0, result.stderr


def write_pcap(path, records, link_type=1):
    """A classic pcap file of (seconds, frame) records: hand-made fixtures."""
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, link_type))
        for seconds, frame in records:
            f.write(struct.pack("<IIII", int(seconds), int(round(seconds % 1 * 1e6)), len(frame), len(frame)))
            f.write(frame)


def udp_frame(payload, port=6001):
    """An Ethernet/IPv4/UDP frame to the sensor's group carrying `payload`."""
    udp = struct.pack(">HHHH", 5000, port, 8 + len(payload), 0) + payload
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 1, 17, 0, bytes(4), bytes([239, 0, 0, 1]))
    return bytes([1, 0, 0x5E, 0, 0, 1]) + bytes(6) + b"\x08\x00" + ip + udp


def udp_payloads(path):
    """Digests of the UDP payloads to the sensor's port in a capture (tshark);
    digests keep failure reports short."""
    return [digest(payload) for payload in sensor_payloads(path)]


def digest(data):
    return hashlib.sha1(data).hexdigest()[:12] + "/%d" % len(data)


SIM_SEED = 7  # the simulator's datagrams depend on nothing else


def send_sim(count, rate, *options):
    """Sends `count` pairs of fanview-sim's scene with a fixed seed."""
    result = run([tool("sim"), "--count", str(count), "--rate", str(rate),
                  "--seed", str(SIM_SEED), *options])
    assert result.returncode == 0, result.stderr


def capture_sender(test, path, pairs, rate):
    """Captures `pairs` pairs of fanview-sim into `path`; the capture's log."""
    capture = Capture(path, "--count", str(2 * pairs))
    send_sim(pairs, rate)
    test.assertEqual(capture.wait(), 0, capture.log)
    return capture.log


def mean_psnr(video, folder):
    """Mean over the frames of each frame's PSNR in dB (R, G and B together)
    against the PNG of its pair; ffmpeg decodes both to RGB and pairs them
    by order."""
    stats = os.path.normpath(folder) + "-psnr.txt"
    tick = "settb=1/25,setpts=N,format=rgb24"  # frame k against picture k, whatever the rates
    result = run(["ffmpeg", "-v", "error", "-i", video, "-pattern_type", "glob", "-i", os.path.join(folder, "*.png"),
                  "-lavfi", "[0:v]%s[v];[1:v]%s[p];[v][p]psnr=stats_file=%s" % (tick, tick, stats), "-f", "null", "-"],
                 timeout=1800)  # a second or so per 10 pairs, more on a busy machine
    assert result.returncode == 0, result.stderr
    with open(stats) as f:
        values = [float(field.split(":")[1]) for line in f for field in line.split() if field.startswith("psnr_avg:")]
    assert len(values) == len(os.listdir(folder)), (len(values), len(os.listdir(folder)))
    return sum(values) / len(values)


def write_bad_files(test):
    """Next to a good capture of two pairs, the bad files both readers must
    survive: cut inside the third record, text, empty, traffic to another
    port only, and a link type they do not read. Returns the folder's paths."""
    capture_sender(test, test.path("good.pcap"), 2, 10)
    with open(test.path("good.pcap"), "rb") as f:
        good = f.read()
    record = 16 + 14 + 28 + 64019
    with open(test.path("truncated.pcap"), "wb") as f:
        f.write(good[:24 + 2 * record + 1000])
    with open(test.path("text.pcap"), "w") as f:
        f.write("Data set 3 at FPS: 15.0\r\n" * 20)
    open(test.path("empty.pcap"), "wb").close()
    write_pcap(test.path("other-port.pcap"), [(1.0, udp_frame(bytes(19), port=6002))] * 3)
    write_pcap(test.path("radio.pcap"), [(1.0, bytes(40))], link_type=127)


FRAGMENTS = 44  # a 64019-byte datagram on a 1500-byte link: 43 x 1480 bytes and the rest


def record_fragmented(test, source, path):
    """Replays the capture `source` across a veth link at MTU 1500 between two
    namespaces of the test's own, and writes tcpdump's capture of the
    fragments on the receiving end to `path`."""
    link = VethPair()
    test.addCleanup(link.close)
    records = len(pcap_records(source))
    dump = subprocess.Popen(link.in_namespace(link.receiver, ["tcpdump", "-Z", "root", "-U", "-i", link.receiver_link,
                                                              "-w", path, "dst", "host", "239.0.0.1"]),
                            stderr=subprocess.PIPE, text=True)
    test.assertIn("listening on", dump.stderr.readline())
    replay = run(link.in_namespace(link.sender, [tool("replay"), "--ttl", "1", source]))
    test.assertEqual(replay.returncode, 0, replay.stderr)
    deadline = time.monotonic() + 10
    while captured(path) < records * FRAGMENTS and time.monotonic() < deadline:
        time.sleep(0.1)
    dump.send_signal(signal.SIGINT)
    dump.communicate(timeout=10)


def captured(path):
    """Records tcpdump has written to `path` so far (0 before its header)."""
    try:
        return len(pcap_records(path))
    except AssertionError:
        return 0


class TempDirTest(unittest.TestCase):
    """A test case with a fresh folder, removed afterwards."""

    def setUp(self):
        require_private_network(self)
        self.dir = tempfile.mkdtemp(prefix="fanview-tools-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)
