"""The Wireshark dissector (tools/wireshark/fanview.lua) through tshark: the
header fields of a known capture, the pair positions by the viewer's pair
rules, malformed datagrams flagged, and the documented installing copy."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import SOURCE, TempDirTest, run  # noqa: E402
from support.packets import header, udp_frame, write_pcap  # noqa: E402

DISSECTOR = os.path.join(SOURCE, "tools", "wireshark", "fanview.lua")
FIELDS = ["frame.number", "fanview.dataSetNumber", "fanview.pairPosition", "fanview.beamCount",
          "fanview.sampleCount", "fanview.halfAngleDeg", "fanview.unused", "fanview.targetValue",
          "fanview.targetBeam", "fanview.targetSample", "fanview.imageBlockSize", "fanview.datagramLength",
          "fanview.pairFrame", "fanview.pair"]


def datagram(number, position, beams=3, samples=5, half_angle=42.5, target=(0x01020304, 2, 4), unused=0xAB,
             block=None):
    value, beam, sample = target
    image = bytes((7 * i + number) & 0xFF for i in range(beams * samples if block is None else block))
    return header(number, position, beams, samples, half_angle, beam, sample, value, unused) + image


# (frame, what it shows): a pair, a lost first packet, a block larger than the
# packet, a short datagram, and a pair whose numbers differ.
KNOWN = [
    datagram(200, 0, target=(0x01020304, 2, 4)),               # 1 first of data set 200
    datagram(200, 1, beams=9, samples=9, target=(0, 1, 3)),      # 2 second: read with frame 1's geometry
    datagram(201, 1),                                            # 3 skipped: not a first packet
    datagram(202, 0, beams=4, samples=5, block=10),              # 4 announces 20 bytes, holds 10
    datagram(202, 1),                                            # 5 its second
    datagram(203, 0)[:12],                                       # 6 shorter than the header
    datagram(204, 0),                                            # 7 first of 204
    datagram(205, 1),                                            # 8 ... closed by 205: wrong pair
]


class Dissector(TempDirTest):
    def setUp(self):
        super().setUp()
        self.capture = self.path("known.pcap")
        write_pcap(self.capture, [(1000.0 + i * 0.01, udp_frame(d)) for i, d in enumerate(KNOWN)])

    def tshark(self, *args, home=None):
        env = dict(os.environ, HOME=home or self.dir)
        plugin = [] if home else ["-X", "lua_script:" + DISSECTOR]
        result = run(["tshark", "-2", *plugin, "-r", self.capture, *args], env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def fields(self, *names, home=None, where=None):
        options = ["-Y", where] if where else []
        out = self.tshark("-T", "fields", "-E", "separator=|", *[a for n in names for a in ("-e", n)], *options,
                          home=home)
        return [line.split("|") for line in out.splitlines()]

    def test_every_header_field_by_its_name(self):
        rows = self.fields(*FIELDS)
        self.assertEqual(rows[0], ["1", "200", "0", "3", "5", "42.5", "0xab", "16909060", "2", "4", "15", "34", "2",
                                   "first packet of a data set"])
        self.assertEqual(rows[1], ["2", "200", "1", "9", "9", "42.5", "0xab", "0", "1", "3", "15", "100", "1",
                                   "second packet of a data set"])

    def test_pair_positions_follow_the_viewers_pair_rules(self):
        pairs = [row[1] for row in self.fields("frame.number", "fanview.pair")]
        self.assertEqual(pairs, [
            "first packet of a data set", "second packet of a data set",
            "not a first packet: Skipping one packet to get sync",
            "Image block larger than packet, skipping ... ", "Image block larger than packet, skipping ... ",
            "not a first packet: Skipping one packet to get sync",
            "Wrong data pair, skipping ... ", "Wrong data pair, skipping ... "])
        summary = self.tshark()
        self.assertIn("Data set 200, first packet\n", summary)
        self.assertIn("Data set 201, second packet [not a first packet: Skipping one packet to get sync]", summary)

    def test_malformed_datagrams_are_flagged(self):
        flagged = self.fields("frame.number", "fanview.datagramLength", "fanview.imageBlockSize",
                              where="fanview.imageBlockTooLarge || fanview.shortDatagram")
        # Frame 5 holds 15 bytes of image, short of the 20 its first packet announces.
        self.assertEqual(flagged, [["4", "29", "20"], ["5", "34", "20"], ["6", "12", ""]])
        detail = self.tshark("-V", "-Y", "frame.number == 4")
        self.assertIn("Image block larger than packet: 19 + 20 bytes announced, 29 received", detail)
        self.assertIn("Malformed", detail)
        self.assertEqual(self.fields("frame.number", where="_ws.expert.group == 0x07000000"), [["4"], ["5"], ["6"]])

    def test_the_documented_copy_installs_it(self):
        home = self.path("home")
        plugins = os.path.join(home, ".local", "lib", "wireshark", "plugins")
        os.makedirs(plugins)
        shutil.copy(DISSECTOR, plugins)
        self.assertEqual(self.fields("fanview.dataSetNumber", home=home)[6], ["204"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
