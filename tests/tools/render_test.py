"""fanview-render end to end, in the private namespace: the pictures of a
captured stream equal those rendered straight from the group; fragmented
and pcapng captures give the same pictures; a lost fragment costs one pair;
video output; bad files end with a message and no crash."""
import filecmp
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import packets  # noqa: E402
from support.processes import TempDirTest, build_path, run, tool  # noqa: E402
from support.packets import (FRAGMENTS, capture_sender, drop_records, pcap_records, record_fragmented,  # noqa: E402
                             udp_frame, write_bad_files, write_pcap)
from support.pictures import frame_digests, mean_psnr  # noqa: E402

PAIRS = 6
RATE = 10


def pictures(folder):
    return sorted(os.listdir(folder))


class RenderCase(TempDirTest):
    def render(self, source, out, status=0, options=()):
        result = run([tool("render")] + list(options) + [source, self.path(out)], timeout=120)
        self.assertEqual(result.returncode, status, result.stderr)
        return result.stderr

    def assertSamePictures(self, one, other):
        self.assertEqual(pictures(one), pictures(other))
        match, mismatch, errors = filecmp.cmpfiles(one, other, pictures(one), shallow=False)
        self.assertEqual((mismatch, errors), ([], []))


class RoundTrip(RenderCase):
    def test_capture_renders_as_the_stream_received_directly(self):
        direct = subprocess.Popen([build_path("tests", "tools", "group_render"), self.path("direct"),
                                   str(2 * PAIRS), "30"], stderr=subprocess.PIPE, text=True)
        self.assertEqual(direct.stderr.readline(), "Listening\n")
        capture_sender(self, self.path("stream.pcap"), PAIRS, RATE)
        self.assertEqual(direct.wait(30), 0)
        self.assertIn("rendered %d pairs" % PAIRS, direct.communicate()[1])

        log = self.render(self.path("stream.pcap"), "rendered")
        self.assertIn("Pairs rendered: %d\n" % PAIRS, log)
        self.assertEqual(pictures(self.path("rendered")),
                         ["pair-%06d-set-%03d.png" % (i, i) for i in range(PAIRS)])
        self.assertSamePictures(self.path("rendered"), self.path("direct"))
        # The pictures show the data: every pair's differs from the others'.
        contents = set()
        for name in pictures(self.path("rendered")):
            with open(os.path.join(self.path("rendered"), name), "rb") as f:
                contents.add(f.read())
        self.assertEqual(len(contents), PAIRS)

    def test_pcapng_renders_like_pcap(self):
        capture_sender(self, self.path("stream.pcap"), 2, RATE)
        self.assertEqual(run(["editcap", "-F", "pcapng", self.path("stream.pcap"), self.path("stream.pcapng")])
                         .returncode, 0)
        self.render(self.path("stream.pcap"), "from-pcap")
        self.render(self.path("stream.pcapng"), "from-pcapng")
        self.assertSamePictures(self.path("from-pcap"), self.path("from-pcapng"))

    def test_video_at_the_mean_pair_rate(self):
        capture_sender(self, self.path("stream.pcap"), PAIRS, RATE)
        log = self.render(self.path("stream.pcap"), "stream.avi")
        self.assertIn("Pairs rendered: %d\n" % PAIRS, log)
        probe = run(["ffprobe", "-v", "error", "-count_frames", "-of", "json", "-show_entries",
                     "stream=codec_name,width,height,nb_read_frames,avg_frame_rate", self.path("stream.avi")])
        stream = json.loads(probe.stdout)["streams"][0]
        self.assertEqual((stream["codec_name"], stream["width"], stream["height"], stream["nb_read_frames"]),
                         ("mjpeg", 1200, 800, str(PAIRS)))
        numerator, denominator = map(int, stream["avg_frame_rate"].split("/"))
        records = pcap_records(self.path("stream.pcap"))
        mean_rate = (PAIRS - 1) / (records[-1].time - records[1].time)
        self.assertAlmostEqual(numerator / denominator, mean_rate, delta=0.05)

    def test_one_thread_and_several_give_the_same_files(self):
        capture_sender(self, self.path("stream.pcap"), PAIRS, RATE)
        self.render(self.path("stream.pcap"), "one", options=["--threads", "1"])
        self.render(self.path("stream.pcap"), "three", options=["--threads", "3"])
        self.assertEqual(len(pictures(self.path("one"))), PAIRS)
        self.assertSamePictures(self.path("one"), self.path("three"))
        self.render(self.path("stream.pcap"), "one.avi", options=["--threads", "1"])
        self.render(self.path("stream.pcap"), "two.avi", options=["--threads", "2"])
        self.assertTrue(filecmp.cmp(self.path("one.avi"), self.path("two.avi"), shallow=False))
        digests = frame_digests(self.path("one.avi"))
        self.assertEqual(len(digests), PAIRS)
        self.assertEqual(frame_digests(self.path("two.avi")), digests)
        for refused in (["--threads", "0"], ["--threads"], ["--threads", "x"], ["--thread", "2"]):
            with self.subTest(refused):
                result = run([tool("render")] + refused + [self.path("stream.pcap"), self.path("refused")])
                self.assertEqual(result.returncode, 2)
                self.assertIn("Usage: fanview-render [OPTIONS] FILE OUT", result.stderr)

    def test_video_frames_are_closer_to_the_pictures_than_halved_colour_allows(self):
        # The mosaic's colours carry the data: a writer that halves their
        # resolution (4:2:0, as the image library's did) stays below a
        # 4:2:0 encoding of the same pictures at ffmpeg's best quality.
        capture_sender(self, self.path("stream.pcap"), PAIRS, RATE)
        self.render(self.path("stream.pcap"), "pictures")
        self.render(self.path("stream.pcap"), "stream.avi")
        halved = run(["ffmpeg", "-v", "error", "-pattern_type", "glob", "-i", self.path("pictures/*.png"),
                      "-c:v", "mjpeg", "-q:v", "1", "-pix_fmt", "yuvj420p", self.path("halved.avi")])
        self.assertEqual(halved.returncode, 0, halved.stderr)
        ours, best_halved = mean_psnr(self.path("stream.avi"), self.path("pictures")), \
            mean_psnr(self.path("halved.avi"), self.path("pictures"))
        print("mean PSNR: %.2f dB, 4:2:0 at best %.2f dB" % (ours, best_halved), file=sys.stderr)
        self.assertGreater(ours, best_halved + 1.0)
        self.assertGreater(ours, 30.0)

    def test_a_single_pair_makes_a_one_frame_a_second_video(self):
        capture_sender(self, self.path("one.pcap"), 1, RATE)
        self.render(self.path("one.pcap"), "one.avi")
        probe = run(["ffprobe", "-v", "error", "-of", "csv=p=0", "-show_entries", "stream=avg_frame_rate",
                     self.path("one.avi")])
        self.assertEqual(probe.stdout.strip(), "1/1")


class Fragments(RenderCase):
    def setUp(self):
        super().setUp()
        capture_sender(self, self.path("whole.pcap"), PAIRS, RATE)
        record_fragmented(self, self.path("whole.pcap"), self.path("fragmented.pcap"))
        self.render(self.path("whole.pcap"), "whole")

    def test_fragmented_capture_renders_as_the_whole_datagrams(self):
        log = self.render(self.path("fragmented.pcap"), "fragmented")
        self.assertIn("Fragments reassembled: %d (into %d datagrams)\n" % (2 * PAIRS * FRAGMENTS, 2 * PAIRS), log)
        self.assertSamePictures(self.path("fragmented"), self.path("whole"))

    def test_a_lost_fragment_costs_its_pair_only(self):
        # inside the first packet of data set 2
        drop_records(self.path("fragmented.pcap"), self.path("missing.pcap"), [4 * FRAGMENTS + 20])
        log = self.render(self.path("missing.pcap"), "missing")
        self.assertIn("Incomplete datagrams dropped: 1\n", log)
        self.assertIn("Skipping one packet to get sync\n", log)
        self.assertIn("Pairs rendered: %d\n" % (PAIRS - 1), log)
        # The same pictures but for data set 2's, numbered on without it.
        whole = [name for name in pictures(self.path("whole")) if not name.endswith("-set-002.png")]
        kept = pictures(self.path("missing"))
        self.assertEqual([name[-11:] for name in kept], [name[-11:] for name in whole])
        for mine, theirs in zip(kept, whole):
            self.assertTrue(filecmp.cmp(self.path("missing/" + mine), self.path("whole/" + theirs), shallow=False),
                            mine)


def frame(index, position, **changes):
    """A datagram of the deterministic sender, small, with header bytes changed."""
    data = bytearray(packets.packet(index, position, 16, 20, 60.0))
    for offset, value in changes.get("bytes", {}).items():
        data[offset] = value
    return bytes(data[:changes.get("length", len(data))])


class Faults(RenderCase):
    def test_the_receivers_messages_and_a_summary_by_reason(self):
        datagrams = [
            (0.0, frame(0, 0)), (0.1, frame(0, 1)),            # rendered
            (0.2, frame(1, 1)),                                # Skipping one packet to get sync
            (0.3, frame(2, 0)), (0.4, frame(3, 1)),            # Wrong data pair
            (0.5, frame(4, 0, length=100)), (0.6, frame(4, 1)),  # Image block larger than packet
            (0.7, frame(5, 0)), (4.0, frame(5, 1)),            # time-out, then its second is skipped
            (4.1, frame(6, 0)), (4.2, frame(6, 1)),            # rendered
            (4.3, frame(7, 0)),                                # alone at the end
        ]
        write_pcap(self.path("faults.pcap"), [(1000 + t, udp_frame(d)) for t, d in datagrams])
        log = self.render(self.path("faults.pcap"), "faults")
        messages = [line for line in log.splitlines() if "skipping" in line.lower() and not line.startswith(" ")]
        self.assertEqual(messages, ["Skipping one packet to get sync", "Wrong data pair, skipping ... ",
                                    "Image block larger than packet, skipping ... ", "Skipping one packet to get sync"])
        self.assertIn("Pairs rendered: 2\nPairs skipped: 4\n"
                      "  Wrong data pair, skipping ... : 1\n"
                      "  Image block larger than packet, skipping ... : 1\n"
                      "  first packet alone when the receive timed out (over 3 s without a datagram): 1\n"
                      "  first packet alone at the end of the capture: 1\n"
                      "Datagrams skipped: 2\n", log)
        self.assertEqual(pictures(self.path("faults")), ["pair-000000-set-000.png", "pair-000001-set-006.png"])

    def test_bad_files(self):
        write_bad_files(self)
        cases = [
            ("truncated.pcap", 0, "is damaged after 2 records", 1),
            ("text.pcap", 1, "cannot read", None),
            ("empty.pcap", 1, "cannot read", None),
            ("other-port.pcap", 1, "no UDP datagrams to port 6001", 0),
            ("radio.pcap", 1, "readable are Ethernet", None),
        ]
        for name, status, message, count in cases:
            with self.subTest(name):
                out = name + ".out"
                log = self.render(self.path(name), out, status)
                self.assertIn(message, log)
                if count is not None:
                    self.assertEqual(len(pictures(self.path(out))), count)
                    self.assertIn("Pairs rendered: %d\n" % count, log)
        self.assertIn("cannot write", self.render(self.path("good.pcap"), "no/such/folder/x.avi", 1))
        self.assertEqual(run([tool("render"), self.path("good.pcap")]).returncode, 2)
        with open(self.path("a-file"), "w") as f:
            f.write("x")
        self.assertIn("cannot write", self.render(self.path("good.pcap"), "a-file", 1))


if __name__ == "__main__":
    unittest.main(verbosity=2)
