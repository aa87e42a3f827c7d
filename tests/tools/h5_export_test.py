"""fanview-render's HDF5 output: a hand-made capture with a geometry change,
a lost and a lone packet, a short block, a trailing byte and a NaN angle
read back through h5py byte for byte and field by field against the
datagrams (decoded here with struct, not through fanview), numbered as the
PNG files are; the layout as h5dump lists it; one block read by Octave's
load; a
stretch; bad inputs that leave nothing under the asked-for name."""
import math
import os
import re
import shutil
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.hdf5 import h5py, numpy  # noqa: E402
from support import packets  # noqa: E402
from support.processes import TempDirTest, run, tool  # noqa: E402
from support.packets import udp_frame, write_pcap  # noqa: E402

# dataSetNumber, pairPosition, beamCount, sampleCount, halfAngleDeg, unused,
# targetValue, targetBeam, targetSample: the sensor's header, little-endian.
HEADER = struct.Struct("<BBHHfBIHH")


def datagram(number, position, beams, samples, angle, block, target=(0, 0, 0)):
    return HEADER.pack(number, position, beams, samples, angle, 0, target[2], target[0], target[1]) + bytes(block)


def block(number, position, beams, samples):
    return packets.image(number, position, beams, samples)


def fixture():
    """(time, datagram) records and the indices of the pairs the pair rules
    keep, in order."""
    nan = float("nan")
    records = []

    def add(t, d):
        records.append((t, d))
        return len(records) - 1

    kept = []
    # Two pairs of 4 x 6 at 30 degrees; the second packet names its own target.
    for n in range(2):
        a = add(1000.0 + n * 0.1, datagram(n, 0, 4, 6, 30.0, block(n, 0, 4, 6), (n, 2 * n, 900 + n)))
        b = add(1000.05 + n * 0.1, datagram(n, 1, 4, 6, 30.0, block(n, 1, 4, 6), (3 - n, 5 - n, 0)))
        kept.append((a, b))
    add(1000.2, datagram(2, 1, 4, 6, 30.0, block(2, 1, 4, 6)))          # lone second packet
    add(1000.3, datagram(3, 0, 4, 6, 30.0, block(3, 0, 4, 6)))          # its second is lost:
    add(1000.4, datagram(4, 0, 4, 6, 30.0, block(4, 0, 4, 6)))          # so this pairs with it, wrongly,
    add(1000.45, datagram(4, 1, 4, 6, 30.0, block(4, 1, 4, 6)))         # and this is skipped for sync
    add(1000.5, datagram(5, 0, 4, 6, 30.0, block(5, 0, 4, 6)[:10]))     # short block: both dropped
    add(1000.55, datagram(5, 1, 4, 6, 30.0, block(5, 1, 4, 6)))
    # The geometry changes to 3 x 5 with a NaN angle; the second packet
    # carries a trailing byte and header fields of its own.
    for n in range(6, 9):
        a = add(1000.0 + n * 0.1, datagram(n, 0, 3, 5, nan, block(n, 0, 3, 5), (2, 4, 70000 + n)))
        b = add(1000.05 + n * 0.1, datagram(n, 1, 9, 9, -1.5, block(n, 1, 3, 5) + b"\x7f", (1, 1, 5)))
        kept.append((a, b))
    # Back to 4 x 6; then a first packet alone at the end.
    a = add(1001.0, datagram(9, 0, 4, 6, 45.0, block(9, 0, 4, 6)))
    b = add(1001.05, datagram(9, 1, 4, 6, 45.0, block(9, 1, 4, 6)))
    kept.append((a, b))
    add(1001.1, datagram(10, 0, 4, 6, 45.0, block(10, 0, 4, 6)))
    return records, kept


def time_ns(seconds):
    """The capture time as write_pcap stores it: whole seconds and microseconds."""
    return int(seconds) * 1_000_000_000 + int(round(seconds % 1 * 1e6)) * 1000


def same_float(a, b):
    return (math.isnan(a) and math.isnan(b)) or a == b


class ExportCase(TempDirTest):
    def setUp(self):
        super().setUp()
        self.records, self.kept = fixture()
        write_pcap(self.path("run.pcap"), [(t, udp_frame(d)) for t, d in self.records])

    def export(self, out, *options, status=0, source=None):
        result = run([tool("render")] + list(options) + [source or self.path("run.pcap"), self.path(out)], timeout=60)
        self.assertEqual(result.returncode, status, result.stderr)
        return result.stderr

    def leftovers(self):
        return sorted(name for name in os.listdir(self.dir) if ".h5" in name)


class Contents(ExportCase):
    def assertPacketFields(self, row, data):
        fields = HEADER.unpack_from(data)
        expected = {"dataSetNumber": fields[0], "pairPosition": fields[1], "beamCount": fields[2],
                    "sampleCount": fields[3], "targetValue": fields[6], "targetBeam": fields[7],
                    "targetSample": fields[8], "blockBytes": len(data) - HEADER.size}
        self.assertEqual({name: int(row[name]) for name in expected}, expected)
        self.assertTrue(same_float(float(row["halfAngleDeg"]), fields[4]), (row["halfAngleDeg"], fields[4]))

    def test_every_pair_equals_its_datagrams_and_is_numbered_as_the_pictures(self):
        log = self.export("run.h5")
        self.assertIn("Pairs exported: %d\n" % len(self.kept), log)
        self.export("pictures")
        names = sorted(os.listdir(self.path("pictures")))
        numbered = [tuple(map(int, re.match(r"pair-(\d+)-set-(\d+)\.png", n).groups())) for n in names]

        with h5py.File(self.path("run.h5"), "r") as f:
            self.assertEqual(f.attrs["source"], "run.pcap")
            self.assertRegex(f.attrs["version"], r"^fanview \d+\.\d+")
            pairs = f["pairs"][:]
            self.assertEqual([(int(r["pair"]), int(r["first"]["dataSetNumber"])) for r in pairs], numbered)
            self.assertEqual(list(pairs["pair"]), list(range(len(self.kept))))
            rows_by_shape = {}
            for row, (a, b) in zip(pairs, self.kept):
                (ta, first), (tb, second) = self.records[a], self.records[b]
                with self.subTest(pair=int(row["pair"])):
                    self.assertEqual((int(row["firstTimeNs"]), int(row["secondTimeNs"])), (time_ns(ta), time_ns(tb)))
                    self.assertPacketFields(row["first"], first)
                    self.assertPacketFields(row["second"], second)
                    # Both blocks read with the first packet's geometry.
                    beams, samples = HEADER.unpack_from(first)[2:4]
                    group = f["images/%dx%d" % (beams, samples)]
                    rows = list(group["pair"][:])
                    index = rows.index(row["pair"])
                    rows_by_shape.setdefault(group.name, []).append(int(row["pair"]))
                    size = beams * samples
                    for name, data in (("first", first), ("second", second)):
                        stored = group[name][index]
                        self.assertEqual((stored.dtype, stored.shape), (numpy.uint8, (beams, samples)))
                        self.assertEqual(stored.tobytes(), data[HEADER.size:HEADER.size + size])
            # Each group's rows in pair order, and every row a pair of that shape.
            self.assertEqual({name: list(f[name]["pair"][:]) for name in rows_by_shape}, rows_by_shape)
            self.assertEqual(sorted(f["images"].keys()), ["3x5", "4x6"])
            for shape in f["images"].values():
                for name in ("first", "second"):
                    self.assertEqual(shape[name].shape[0], len(shape["pair"]))
                    self.assertEqual([d.label for d in shape[name].dims], ["pair", "beam", "sample"])
                    self.assertEqual(list(shape[name].dims[1][0][:]), list(range(shape[name].shape[1])))

    def test_a_stretch_is_those_rows_of_the_whole(self):
        self.export("whole.h5")
        self.export("stretch.h5", "--from", "1", "--to", "3")
        with h5py.File(self.path("whole.h5"), "r") as whole, h5py.File(self.path("stretch.h5"), "r") as part:
            self.assertEqual(part["pairs"][:].tobytes(), whole["pairs"][1:4].tobytes())
            self.assertEqual(list(part["images/4x6/pair"][:]), [1])
            self.assertEqual(list(part["images/3x5/pair"][:]), [2, 3])
            self.assertEqual(part["images/3x5/second"][:].tobytes(), whole["images/3x5/second"][:2].tobytes())
        self.export("to-end.h5", "--from", "4")
        with h5py.File(self.path("to-end.h5"), "r") as f:
            self.assertEqual(list(f["pairs"]["pair"]), [4, 5])

    def test_empty_blocks_have_groups_of_their_own(self):
        shapes = [(0, 5), (3, 0), (0, 0), (2, 2)]
        records = []
        for n, (beams, samples) in enumerate(shapes):
            for position in (0, 1):
                data = datagram(n, position, beams, samples, 1.0, block(n, position, beams, samples))
                records.append((10 + n * 0.1 + position * 0.01, udp_frame(data)))
        write_pcap(self.path("empty.pcap"), records)
        self.export("empty.h5", source=self.path("empty.pcap"))
        with h5py.File(self.path("empty.h5"), "r") as f:
            found = {name: (group["first"].shape, list(group["pair"][:])) for name, group in f["images"].items()}
            self.assertEqual(found, {"%dx%d" % (b, s): ((1, b, s), [n]) for n, (b, s) in enumerate(shapes)})
            self.assertEqual(f["images/2x2/second"][0].tobytes(), block(3, 1, 2, 2))

    def test_h5dump_lists_the_layout_and_octave_reads_a_block(self):
        self.export("run.h5")
        self.export("plain.h5", "--no-compress")
        dump = run(["h5dump", "-H", "-p", "-A", self.path("run.h5")]).stdout
        for part in ['GROUP "images"', 'GROUP "3x5"', 'DATASET "first"', 'DATASET "second"', 'DATASET "pair"',
                     'DATASET "beam"', 'DATASET "sample"', 'DATASET "pairs"', 'ATTRIBUTE "source"',
                     'ATTRIBUTE "version"', 'ATTRIBUTE "DIMENSION_LIST"', 'ATTRIBUTE "DIMENSION_LABELS"',
                     'H5T_STD_U64LE "pair"', 'H5T_STD_I64LE "firstTimeNs"', 'H5T_COMPOUND {',
                     'H5T_STD_U32LE "blockBytes"', 'H5T_IEEE_F32LE "halfAngleDeg"',
                     'DATASPACE  SIMPLE { ( 3, 3, 5 ) / ( H5S_UNLIMITED, 3, 5 ) }', 'CHUNKED ( 1, 3, 5 )',
                     'COMPRESSION DEFLATE { LEVEL 1 }']:
            self.assertIn(part, dump)
        plain = run(["h5dump", "-H", "-p", self.path("plain.h5")]).stdout
        self.assertIn("CHUNKED ( 1, 4, 6 )", plain)
        self.assertNotIn("DEFLATE", plain)
        # The same values either way.
        with h5py.File(self.path("run.h5"), "r") as a, h5py.File(self.path("plain.h5"), "r") as b:
            for name in ("pairs", "images/4x6/first", "images/3x5/second", "images/3x5/pair"):
                self.assertEqual(a[name][:].tobytes(), b[name][:].tobytes(), name)

        if shutil.which("octave-cli") is None:
            self.fail("octave-cli is missing: scripts/deps installs octave")
        _, second = self.records[self.kept[3][1]]
        # Octave 7 has no h5read; its load takes the groups as structs (a
        # name starting with a digit gets an underscore) and passes over the
        # compound /pairs with a warning.
        script = ("s = load('%s'); x = s.images.('_3x5').second; disp(class(x)); disp(size(x)); "
                  "disp(sprintf('%%d ', x(:, :, 2)))") % self.path("run.h5")
        result = run(["octave-cli", "--no-gui", "--norc", "--eval", script], timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        # Octave shows the array column-major: (samples, beams, pairs); column b is beam b.
        self.assertEqual(lines[0].strip(), "uint8")
        self.assertEqual(lines[1].split(), ["5", "3", "3"])
        self.assertEqual(bytes(map(int, lines[2].split())), second[HEADER.size:HEADER.size + 15])


class BadInputs(ExportCase):
    def test_refusals_leave_nothing_behind(self):
        with open(self.path("text.pcap"), "w") as f:
            f.write("not a capture\n" * 20)
        os.mkdir(self.path("folder.h5"))
        cases = [
            ("not a capture", [], self.path("text.pcap"), "out.h5", 1, "cannot read"),
            ("no such folder", [], None, "no/such/out.h5", 1, "cannot write"),
            ("a folder in the way", [], None, "folder.h5", 1, "cannot write"),
            ("a stretch past the end", ["--from", "6"], None, "out.h5", 1, "outside"),
            ("a stretch ending past the end", ["--from", "2", "--to", "6"], None, "out.h5", 1, "outside"),
            ("from after to", ["--from", "3", "--to", "2"], None, "out.h5", 2, "is after --to"),
            ("a stretch for pictures", ["--from", "1"], None, "pictures", 2, "for an OUT ending in .h5"),
            ("colours for raw values", ["--palette", "grey"], None, "out.h5", 2, "are for pictures"),
        ]
        for name, options, source, out, status, message in cases:
            with self.subTest(name):
                log = self.export(out, *options, status=status, source=source)
                self.assertIn(message, log)
                self.assertEqual(self.leftovers(), ["folder.h5"])
                self.assertEqual(os.listdir(self.path("folder.h5")), [])

    def test_a_cut_short_capture_exports_the_pairs_it_holds(self):
        with open(self.path("run.pcap"), "rb") as f:
            whole = f.read()
        # Cut inside the record of pair 3's first packet (the 13th record).
        offset = 24
        for _, d in self.records[:12]:
            offset += 16 + len(udp_frame(d))
        with open(self.path("cut.pcap"), "wb") as f:
            f.write(whole[:offset + 30])
        log = self.export("cut.h5", source=self.path("cut.pcap"))
        self.assertIn("damaged", log)
        self.assertIn("Pairs exported: 3\n", log)
        with h5py.File(self.path("cut.h5"), "r") as f:
            self.assertEqual(list(f["pairs"]["pair"]), [0, 1, 2])
        self.export("cut-past.h5", "--to", "3", source=self.path("cut.pcap"), status=1)
        self.assertEqual(self.leftovers(), ["cut.h5"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
