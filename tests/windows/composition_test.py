"""The Windows build composes the same mosaics as the Linux build:
compose_pairs.exe under Wine against the Linux compose_pairs, over pairs from
the usual geometry to the sector's extremes. Run through scripts/netns-run.

The two C libraries' asinf (glibc's, MinGW-w64's) differ in the last bits
for a few per cent of the arguments, and so do the beam table's entries
there; a pixel whose fractional beam lies that close to one of the
resampling's 1/32 steps then takes the neighbouring intensity. Every other
step is an IEEE operation that rounds the same on both. So: the sample
tables (square root and divisions) must be equal; beam entries may differ
only in their last bits; and a mosaic pixel may differ only where its fan
canvas pixel has such an entry. Every differing pixel is printed.

FANVIEW_BUILD is the Windows build; FANVIEW_LINUX_BUILD the Linux build.
"""
import array
import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
from support.processes import build_path  # noqa: E402
from support.pictures import parse_ppm  # noqa: E402
import wine_run  # noqa: E402

WINDOWS_PROGRAM = build_path("tests", "windows", "compose_pairs.exe")
LINUX_PROGRAM = os.path.join(os.environ["FANVIEW_LINUX_BUILD"], "tests", "windows", "compose_pairs")


def compose(command, folder, env=None):
    """Runs one build's compose_pairs into `folder`; its lines (file name and pair)."""
    result = subprocess.run(command + [folder], env=env, capture_output=True, timeout=300)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (command[-1], result.returncode, result.stderr[-2000:]))
    return result.stdout.decode().splitlines()


CANVAS_ENTRIES = 400 * 800


def differing_pixels(linux, windows):
    """(x, y) of every mosaic pixel that differs."""
    found = []
    row_bytes = linux.width * 3
    for y in range(linux.height):
        a = linux.data[y * row_bytes:(y + 1) * row_bytes]
        b = windows.data[y * row_bytes:(y + 1) * row_bytes]
        if a != b:
            found.extend((x, y) for x in range(linux.width) if a[3 * x:3 * x + 3] != b[3 * x:3 * x + 3])
    return found


def canvas_of(x, y):
    """(i, j) of the fan canvas pixel behind mosaic pixel (x, y); None in the
    camera panel. Fan B is turned clockwise into columns 0-399, fan A lies
    below the panel."""
    if x < 400:
        return 399 - x, y
    if y >= 400:
        return y - 400, x - 400
    return None


def read_tables(path):
    """The sample table and the beam table, each as a list of 32-bit words."""
    words = array.array("I")
    with open(path, "rb") as f:
        words.frombytes(f.read())
    if sys.byteorder != "little":
        words.byteswap()
    return words[:CANVAS_ENTRIES], words[CANVAS_ENTRIES:2 * CANVAS_ENTRIES]


def as_float(word):
    return struct.unpack("<f", struct.pack("<I", word))[0]


class SameMosaicsOnBothPlatforms(unittest.TestCase):
    def test_mosaics_differ_only_where_the_arcsine_does(self):
        with tempfile.TemporaryDirectory() as linux_folder, tempfile.TemporaryDirectory() as windows_folder:
            linux_lines = compose([LINUX_PROGRAM], linux_folder)
            prefix = wine_run.WinePrefix()
            try:
                # Wine reads a Unix path as a path on its drive Z:.
                windows_lines = compose(["wine", WINDOWS_PROGRAM], windows_folder, env=prefix.env())
            finally:
                prefix.close()
            self.assertEqual(windows_lines, linux_lines)
            self.assertGreaterEqual(len(linux_lines), 16)

            arcsine_entries = {}  # tables file -> {(i, j): (Linux entry, Windows entry)}
            for tables in sorted(set(line.split()[1] for line in linux_lines)):
                linux_sample, linux_beam = read_tables(os.path.join(linux_folder, tables))
                windows_sample, windows_beam = read_tables(os.path.join(windows_folder, tables))
                self.assertTrue(linux_sample == windows_sample, "%s: the sample tables differ" % tables)
                entries = {}
                for k in range(CANVAS_ENTRIES):
                    if linux_beam[k] == windows_beam[k]:
                        continue
                    pair = as_float(linux_beam[k]), as_float(windows_beam[k])
                    if math.isnan(pair[0]) and math.isnan(pair[1]):
                        continue  # the apex, 0/0: not-a-number with other bits, outside all the same
                    # Last bits only: far below the resampling's 1/32-beam step.
                    self.assertLess(abs(pair[0] - pair[1]), 1e-4, "%s: beam entry %s" % (tables, divmod(k, 800)))
                    entries[divmod(k, 800)] = pair
                arcsine_entries[tables] = entries

            unexplained = []
            for line in linux_lines:
                name, tables = line.split()[:2]
                with open(os.path.join(linux_folder, name), "rb") as f:
                    linux = parse_ppm(f.read())
                with open(os.path.join(windows_folder, name), "rb") as f:
                    windows = parse_ppm(f.read())
                self.assertEqual((linux.width, linux.height, windows.width, windows.height), (1200, 800, 1200, 800))
                for x, y in differing_pixels(linux, windows):
                    canvas = canvas_of(x, y)
                    entry = arcsine_entries[tables].get(canvas) if canvas else None
                    report = "%s: pixel (x %d, y %d) Linux %s Windows %s, canvas %s" % (
                        line, x, y, linux.pixel(x, y), windows.pixel(x, y), canvas)
                    if entry is None:
                        unexplained.append(report)
                    else:
                        print("%s, beam entry Linux %r Windows %r" % (report, entry[0], entry[1]))
            self.assertEqual(unexplained, [], "\n".join(unexplained))


if __name__ == "__main__":
    unittest.main()
