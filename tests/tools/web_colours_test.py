"""Palettes and the gain window on the server, against an independent
computation: fanview-web's /snapshot.png of a capture with targets in grey
(the resampled values as shades) put through the window written out here and
the image library's own colour map must be /snapshot.png in that palette and
window, pixel for pixel, the squares white; fanview-render's PNG files and
video with --palette and --window are the same pictures; /palettes.json holds
the library's maps in RGB; and bad palettes and windows are refused by name."""
import json
import math
import os
import sys
import unittest
from fractions import Fraction

try:
    import cv2
    import numpy
except ImportError:
    # A Python of its own first on PATH (pyenv) lacks Debian's python3-opencv:
    # run under Debian's, which has it.
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    raise

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import packets  # noqa: E402
from support.packets import udp_frame, write_pcap  # noqa: E402
from support.processes import TempDirTest, run, tool  # noqa: E402
from support.web import Web, get  # noqa: E402

LIBRARY_MAPS = {"jet": cv2.COLORMAP_JET, "grey": None, "bone": cv2.COLORMAP_BONE, "viridis": cv2.COLORMAP_VIRIDIS,
                "inferno": cv2.COLORMAP_INFERNO, "turbo": cv2.COLORMAP_TURBO}
PAIRS = 8
# Palettes and windows: the identity, a wide window, a window of one step
# (everything at or below 100 the first colour, the rest the last) and one
# at the top.
CHOICES = [("viridis", 0, 255), ("inferno", 30, 200), ("bone", 100, 101), ("turbo", 3, 254), ("jet", 0, 2)]


def write_capture(path):
    """PAIRS deterministic pairs of 128 x 500 with targets that move
    (support.packets: every value 0-255 occurs), 0.1 s apart."""
    records = []
    when = 1796000000.0
    for index in range(PAIRS):
        for position in (0, 1):
            records.append((when + 0.01 * position, udp_frame(packets.packet(index, position, 128, 500, 65.0))))
        when += 0.1
    write_pcap(path, records)


def windowed(value, low, high):
    """The palette entry of a value: (v - low) x 255 / (high - low) to the
    nearest whole number, halves up, clamped to 0..255; exact in fractions."""
    scaled = Fraction((value - low) * 255, high - low)
    return min(255, max(0, math.floor(scaled + Fraction(1, 2))))


def colour(gray, palette, low, high):
    """A grey image through the window, then the library's map of the palette (BGR)."""
    lut = numpy.array([windowed(v, low, high) for v in range(256)], dtype=numpy.uint8)
    entries = cv2.LUT(gray, lut)
    if LIBRARY_MAPS[palette] is None:
        return cv2.merge([entries, entries, entries])
    return cv2.applyColorMap(entries, LIBRARY_MAPS[palette])


def decode(png):
    picture = cv2.imdecode(numpy.frombuffer(png, numpy.uint8), cv2.IMREAD_UNCHANGED)
    assert picture is not None and picture.shape == (800, 1200, 3), None if picture is None else picture.shape
    return picture


def snapshot(pair, query=""):
    code, headers, body = get("/snapshot.png?pair=%d%s" % (pair, query))
    assert code == 200, (pair, query, code, body[:200])
    assert headers["Content-Type"] == "image/png"
    return body


class Colours(TempDirTest):
    def setUp(self):
        super().setUp()
        self.capture = self.path("targets.pcap")
        write_capture(self.capture)
        self.web = Web(self, "--capture", self.capture)

    def expected(self, gray, squares, palette, low, high):
        """The mosaic of `gray` (the grey snapshot's values) in a palette and
        window: the fans coloured, the squares white, the black camera panel
        as it was."""
        picture = colour(gray, palette, low, high)
        picture[squares] = 255
        picture[0:400, 400:1200] = 0
        return picture

    def test_snapshots_in_a_palette_and_window_are_the_grey_snapshot_through_the_library(self):
        for pair in (3, PAIRS - 1):
            # The squares: JET, the viewer's colours, has no white of its own.
            jet = decode(snapshot(pair))
            squares = numpy.all(jet == 255, axis=2)
            self.assertGreater(int(squares.sum()), 2 * 30, "both squares are drawn on pair %d" % pair)
            grey = decode(snapshot(pair, "&palette=grey"))
            self.assertTrue(numpy.array_equal(grey[:, :, 0], grey[:, :, 1]) and
                            numpy.array_equal(grey[:, :, 0], grey[:, :, 2]), "grey is the value as a shade")
            gray = grey[:, :, 0].copy()
            # The viewer's picture is the grey values through JET.
            self.assertTrue(numpy.array_equal(jet, self.expected(gray, squares, "jet", 0, 255)))
            for palette, low, high in CHOICES:
                with self.subTest(pair=pair, palette=palette, low=low, high=high):
                    got = decode(snapshot(pair, "&palette=%s&low=%d&high=%d" % (palette, low, high)))
                    want = self.expected(gray, squares, palette, low, high)
                    differing = int(numpy.any(got != want, axis=2).sum())
                    self.assertEqual(differing, 0, "%d pixels differ" % differing)
                    self.assertTrue(numpy.all(got[squares] == 255), "the squares stay white")
            # Defaults named or not: the same picture.
            self.assertEqual(snapshot(pair, "&palette=jet&low=0&high=255"), snapshot(pair))

    def test_fanview_render_with_a_palette_and_window_writes_the_snapshots(self):
        palette, low, high = "inferno", 30, 200
        folder = self.path("pictures")
        result = run([tool("render"), "--threads", "2", "--palette", palette, "--window", "%d:%d" % (low, high),
                      self.capture, folder], timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        files = sorted(os.listdir(folder))
        self.assertEqual(len(files), PAIRS)
        for pair, name in enumerate(files):
            with open(os.path.join(folder, name), "rb") as file:
                self.assertEqual(file.read(), snapshot(pair, "&palette=%s&low=%d&high=%d" % (palette, low, high)),
                                 name)
        # The video's frames are the same pictures, JPEG-encoded: far nearer
        # them than the JET ones.
        video = self.path("clip.avi")
        result = run([tool("render"), "--palette=%s" % palette, "--window=%d:%d" % (low, high), self.capture, video],
                     timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        reader = cv2.VideoCapture(video)
        frames = []
        while True:
            ok, frame = reader.read()
            if not ok:
                break
            frames.append(frame)
        reader.release()
        self.assertEqual(len(frames), PAIRS)
        for pair in (2, PAIRS - 1):
            chosen = decode(snapshot(pair, "&palette=%s&low=%d&high=%d" % (palette, low, high)))
            jet = decode(snapshot(pair))
            near = cv2.PSNR(frames[pair], chosen)
            self.assertGreater(near, 30, "frame %d" % pair)
            self.assertGreater(near, cv2.PSNR(frames[pair], jet) + 10, "frame %d" % pair)

    def test_palettes_json_holds_the_librarys_maps_in_rgb_for_good(self):
        code, headers, body = get("/palettes.json")
        self.assertEqual(code, 200, body)
        self.assertEqual(headers["Content-Type"], "application/json")
        self.assertEqual(headers["Cache-Control"], "public, max-age=31536000, immutable")
        self.assertRegex(headers["ETag"], r'^"[^"]+"$')
        answer = json.loads(body)
        self.assertEqual(answer["default"], "jet")
        self.assertEqual(list(answer["palettes"]), list(LIBRARY_MAPS))
        ramp = numpy.arange(256, dtype=numpy.uint8).reshape(256, 1)
        for name, colours in answer["palettes"].items():
            with self.subTest(name):
                bgr = colour(ramp, name, 0, 255).reshape(256, 3)
                self.assertEqual(colours, [[int(b[2]), int(b[1]), int(b[0])] for b in bgr])
        again = get("/palettes.json")
        self.assertEqual((again[1]["ETag"], again[2]), (headers["ETag"], body))

    def test_bad_palettes_and_windows_are_refused_by_name(self):
        bad_palette = b"Bad palette: a palette (jet, grey, bone, viridis, inferno or turbo) is expected.\n"
        bad_low = b"Bad low: a whole number from 0 to 255 is expected.\n"
        bad_high = b"Bad high: a whole number from 0 to 255 is expected.\n"
        cases = [
            ("palette=nope", bad_palette),
            ("palette=Jet", bad_palette),
            ("palette=gray", bad_palette),
            ("palette=", bad_palette),
            ("palette=jet%00", bad_palette),
            ("palette=jet&palette=grey", b"Bad palette: one value is expected.\n"),
            ("low=-1", bad_low),
            ("low=256", bad_low),
            ("low=1.5", bad_low),
            ("low=", bad_low),
            ("low=x", bad_low),
            ("low=%2B3", bad_low),
            ("low=99999999999999999999999", bad_low),
            ("high=300", bad_high),
            ("high=0x10", bad_high),
            ("high=", bad_high),
            ("low=1&low=2", b"Bad low: one value is expected.\n"),
            ("high=9&high=9", b"Bad high: one value is expected.\n"),
            ("low=10&high=10", b"Bad high: a whole number above low is expected.\n"),
            ("low=20&high=10", b"Bad high: a whole number above low is expected.\n"),
            ("low=255", b"Bad low: a whole number below high is expected.\n"),
            ("high=0", b"Bad high: a whole number above low is expected.\n"),
        ]
        for query, text in cases:
            with self.subTest(query):
                # Refused before the pair is looked up, and without a pair too.
                for path in ("/snapshot.png?pair=1&" + query, "/snapshot.png?pair=%d&%s" % (10 ** 6, query),
                             "/snapshot.png?" + query):
                    code, _, body = get(path)
                    self.assertEqual((code, body), (400, text), path)
        # A bad pair is named first; the server goes on.
        self.assertEqual(get("/snapshot.png?pair=x&palette=nope")[2],
                         b"Bad pair: a whole decimal pair number is expected.\n")
        self.assertEqual(get("/snapshot.png?pair=1&palette=grey&low=0&high=255")[0], 200)
        self.assertEqual(self.web.stop(), 0)


class RenderCommandLine(TempDirTest):
    def test_bad_palettes_and_windows_end_with_status_2_naming_the_option(self):
        capture = self.path("targets.pcap")
        write_capture(capture)
        expected_palette = 'expected a palette: jet, grey, bone, viridis, inferno or turbo, got "%s"'
        expected_window = 'expected L:H, whole numbers from 0 to 255 with L below H, got "%s"'
        cases = [
            (["--palette", "nope"], "--palette: " + expected_palette % "nope"),
            (["--palette", "Jet"], "--palette: " + expected_palette % "Jet"),
            (["--palette="], "--palette: " + expected_palette % capture),  # "--palette=" takes the next word
            (["--palette", "jet", "--palette", "grey"], "--palette: At Most 1 required but received 2"),
            (["--window", "10:10"], "--window: " + expected_window % "10:10"),
            (["--window", "20:10"], "--window: " + expected_window % "20:10"),
            (["--window", "0:256"], "--window: " + expected_window % "0:256"),
            (["--window", "-1:5"], "--window: " + expected_window % "-1:5"),
            (["--window", "a:b"], "--window: " + expected_window % "a:b"),
            (["--window", "1.5:3"], "--window: " + expected_window % "1.5:3"),
            (["--window", "5"], "--window: " + expected_window % "5"),
            (["--window", "1:2:3"], "--window: " + expected_window % "1:2:3"),
            (["--window", ":"], "--window: " + expected_window % ":"),
            (["--window", "1:2", "--window", "3:4"], "--window: At Most 1 required but received 2"),
        ]
        for options, message in cases:
            with self.subTest(options):
                result = run([tool("render"), *options, capture, self.path("out")])
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr.splitlines()[0], "fanview-render: " + message)
                self.assertFalse(os.path.exists(self.path("out")), "nothing written")


if __name__ == "__main__":
    unittest.main(verbosity=2)
