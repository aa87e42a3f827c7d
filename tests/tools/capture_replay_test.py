"""fanview-capture and fanview-replay end to end, in the private namespace:
capture a sender, replay the capture into a second capture, replay tcpdump's
capture of fragmented traffic, and refuse bad files without crashing."""
import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import packets  # noqa: E402
from support.processes import TempDirTest, run, tool  # noqa: E402
from support.packets import (FRAGMENTS, SENSOR_GROUP, SENSOR_PORT, Capture, capture_sender, digest,  # noqa: E402
                             drop_records, payload_digests, pcap_records, record_fragmented, send_pairs,
                             write_bad_files)

PAIRS = 6
RATE = 10


def sent_datagrams(count=PAIRS):
    return [digest(packets.packet(i, p, 128, 500, 65.0)) for i in range(count) for p in (0, 1)]


class CaptureAndReplay(TempDirTest):
    def capture_sender(self, name="direct.pcap"):
        return self.path(name), capture_sender(self, self.path(name), PAIRS, RATE)

    def replay_into_capture(self, source, *options, count=2 * PAIRS, name="replayed.pcap"):
        capture = Capture(self.path(name), "--count", str(count), "--seconds", "20")
        replay = run([tool("replay"), *options, source])
        self.assertEqual(capture.wait(), 0, capture.log)
        return self.path(name), replay

    def test_capture_writes_every_datagram_as_udp_to_the_group(self):
        path = self.path("known.pcap")
        capture = Capture(path, "--count", str(2 * PAIRS))
        send_pairs(PAIRS, RATE)
        self.assertEqual(capture.wait(), 0, capture.log)
        log = capture.log
        self.assertEqual(payload_digests(path), sent_datagrams())
        self.assertIn("Captured 12 datagrams", log)
        self.assertIn("6 pairs", log)
        times = [record.time for record in pcap_records(path)]
        self.assertEqual(times, sorted(times))
        # tcpdump reads the file as the sensor's traffic, record for record.
        dump = run(["tcpdump", "-nr", path])
        self.assertEqual(dump.returncode, 0, dump.stderr)
        self.assertEqual(dump.stdout.count("> 239.0.0.1.6001: UDP, length 64019"), 2 * PAIRS, dump.stdout)

    def test_a_pair_cut_by_the_time_out_counts_as_in_the_renderer(self):
        # Set 0's second packet comes 3.3 s after its first: the receive
        # time-out drops the first, and the second is skipped. Set 1's comes
        # 2 s after its first: a pair.
        path = self.path("cut.pcap")
        capture = Capture(path, "--count", "4")
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
        for index, position, pause in ((0, 0, 3.3), (0, 1, 0), (1, 0, 2.0), (1, 1, 0)):
            sender.sendto(packets.packet(index, position, 16, 20, 60.0), (SENSOR_GROUP, SENSOR_PORT))
            time.sleep(pause)
        sender.close()
        self.assertEqual(capture.wait(), 0, capture.log)
        self.assertRegex(capture.log, r"Captured 4 datagrams, [^\n]*, 1 pairs\n$")
        render = run([tool("render"), path, self.path("cut")])
        self.assertEqual(render.returncode, 0, render.stderr)
        self.assertIn("Pairs rendered: 1\n", render.stderr)
        self.assertIn("first packet alone when the receive timed out (over 3 s without a datagram): 1\n", render.stderr)
        self.assertEqual(sorted(os.listdir(self.path("cut"))), ["pair-000000-set-001.png"])

    def test_ctrl_c_leaves_a_complete_file(self):
        capture = Capture(self.path("stopped.pcap"))
        send_pairs(3, RATE)
        capture.wait_for_datagrams(6)
        self.assertEqual(capture.interrupt(), 0, capture.log)
        self.assertEqual(payload_digests(self.path("stopped.pcap")), sent_datagrams(3))
        dump = run(["tcpdump", "-nr", self.path("stopped.pcap")])
        self.assertNotIn("truncated", dump.stderr)

    def test_seconds_end_a_quiet_capture(self):
        capture = Capture(self.path("quiet.pcap"), "--seconds", "0.5")
        self.assertEqual(capture.wait(timeout=10), 0, capture.log)
        self.assertEqual(pcap_records(self.path("quiet.pcap")), [])

    def test_replay_gives_the_same_datagrams_with_the_captured_timing(self):
        direct, _ = self.capture_sender()
        replayed, replay = self.replay_into_capture(direct)
        self.assertEqual(replay.returncode, 0, replay.stderr)
        self.assertIn("Datagrams sent: 12", replay.stderr)
        self.assertEqual(payload_digests(replayed), payload_digests(direct))
        span = lambda path: pcap_records(path)[-1].time - pcap_records(path)[0].time  # noqa: E731
        self.assertGreater(span(direct), 0.4)
        self.assertGreaterEqual(span(replayed), 0.9 * span(direct))

    def test_replay_speed_scales_the_timing(self):
        direct, _ = self.capture_sender()
        replayed, replay = self.replay_into_capture(direct, "--speed", "0.5")
        self.assertEqual(replay.returncode, 0, replay.stderr)
        span = lambda path: pcap_records(path)[-1].time - pcap_records(path)[0].time  # noqa: E731
        self.assertGreaterEqual(span(replayed), 1.8 * span(direct))

    def test_replay_loops_until_interrupted(self):
        direct, _ = self.capture_sender()
        capture = Capture(self.path("looped.pcap"), "--count", str(5 * PAIRS), "--seconds", "20")
        replay = subprocess.Popen([tool("replay"), "--loop", "--speed", "1", direct], stderr=subprocess.PIPE,
                                  text=True)
        self.assertEqual(capture.wait(), 0, capture.log)
        replay.send_signal(2)
        self.assertEqual(replay.wait(10), 0)
        self.assertEqual(payload_digests(self.path("looped.pcap")), (payload_digests(direct) * 3)[:5 * PAIRS])
        self.assertRegex(replay.communicate()[1], r"Datagrams sent: \d+ \([3-9] passes\)")
        # The seam keeps the pace: the next pass opens one pair period after
        # the last pair, not straight after it.
        times = [record.time for record in pcap_records(self.path("looped.pcap"))]
        period = 1.0 / RATE
        self.assertGreater(times[2 * PAIRS] - times[2 * PAIRS - 2], 0.5 * period)
        self.assertGreater(times[4 * PAIRS] - times[4 * PAIRS - 2], 0.5 * period)

    def test_pcapng_replays_like_pcap(self):
        direct, _ = self.capture_sender()
        converted = self.path("direct.pcapng")
        self.assertEqual(run(["editcap", "-F", "pcapng", direct, converted]).returncode, 0)
        with open(converted, "rb") as f:
            self.assertEqual(f.read(4), b"\x0a\x0d\x0d\x0a")
        replayed, replay = self.replay_into_capture(converted, "--speed", "1")
        self.assertEqual(replay.returncode, 0, replay.stderr)
        self.assertEqual(payload_digests(replayed), payload_digests(direct))


class FragmentedTraffic(TempDirTest):
    """tcpdump on a 1500-byte veth link between two namespaces of the test's
    own: every 64 KB datagram arrives in 44 fragments."""

    def setUp(self):
        super().setUp()
        self.direct = self.path("direct.pcap")
        self.fragmented = self.path("fragmented.pcap")
        capture_sender(self, self.direct, PAIRS, RATE)
        record_fragmented(self, self.direct, self.fragmented)
        self.assertEqual(len(pcap_records(self.fragmented)), 2 * PAIRS * FRAGMENTS)

    def replay_into_capture(self, source, count):
        capture = Capture(self.path("replayed.pcap"), "--count", str(count), "--seconds", "20")
        replay = run([tool("replay"), "--speed", "2", source])
        self.assertEqual(capture.wait(), 0, capture.log)
        return payload_digests(self.path("replayed.pcap")), replay

    def test_fragments_are_reassembled(self):
        self.assertTrue(all(record.length <= 1514 for record in pcap_records(self.fragmented)))
        payloads, replay = self.replay_into_capture(self.fragmented, 2 * PAIRS)
        self.assertEqual(replay.returncode, 0, replay.stderr)
        self.assertIn("Datagrams sent: 12\n", replay.stderr)
        self.assertIn("Fragments reassembled: %d (into 12 datagrams)\n" % (12 * FRAGMENTS), replay.stderr)
        self.assertIn("Incomplete datagrams dropped: 0\n", replay.stderr)
        self.assertEqual(payloads, payload_digests(self.direct))

    def test_a_datagram_missing_a_fragment_is_dropped_and_counted(self):
        # The 10th fragment of the fifth datagram (data set 2, first packet).
        damaged = self.path("missing.pcap")
        drop_records(self.fragmented, damaged, [4 * FRAGMENTS + 9])
        payloads, replay = self.replay_into_capture(damaged, 2 * PAIRS - 1)
        self.assertEqual(replay.returncode, 0, replay.stderr)
        self.assertIn("Datagrams sent: 11\n", replay.stderr)
        self.assertIn("Incomplete datagrams dropped: 1\n", replay.stderr)
        expected = payload_digests(self.direct)
        del expected[4]
        self.assertEqual(payloads, expected)


class BadFiles(TempDirTest):
    def test_bad_files_give_a_clear_message_and_no_crash(self):
        write_bad_files(self)
        cases = [
            # file, exit status, what standard error must say
            ("truncated.pcap", 0, "is damaged after 2 records"),
            ("text.pcap", 1, "cannot read"),
            ("empty.pcap", 1, "cannot read"),
            ("missing.pcap", 1, "No such file"),
            ("other-port.pcap", 1, "no UDP datagrams to port 6001"),
            ("radio.pcap", 1, "readable are Ethernet"),
        ]
        for name, status, message in cases:
            with self.subTest(name):
                result = run([tool("replay"), "--speed", "0", self.path(name)])
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
        truncated = run([tool("replay"), "--speed", "0", self.path("truncated.pcap")])
        self.assertIn("Datagrams sent: 2\n", truncated.stderr)

    def test_bad_options_are_refused(self):
        for options in (["--speed", "0.05"], ["--speed", "101"], ["--ttl", "256"], ["--bogus"], []):
            with self.subTest(options):
                self.assertEqual(run([tool("replay"), *options, "x.pcap"][:len(options) + 1 + bool(options)]).returncode, 2)
        self.assertEqual(run([tool("capture"), "--count", "0", "x.pcap"]).returncode, 2)
        unwritable = run([tool("capture"), "--count", "1", os.path.join(self.dir, "no", "such", "x.pcap")])
        self.assertEqual(unwritable.returncode, 1)
        self.assertIn("cannot write", unwritable.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
