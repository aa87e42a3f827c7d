"""fanview-web's pairs for the page that draws them, end to end in the
private namespace: /pair.bin's datagrams against a capture's payloads read
by tshark, the plan beside them (geometry, markers) and /fan-tables.bin's map
against the server's own picture (/snapshot.png), /live.json and the wait on
the live edge, the cache headers and validators, the run and the gzip coding."""
import gzip
import json
import os
import re
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import packets  # noqa: E402
from support.packets import sensor_payloads, udp_frame, write_pcap  # noqa: E402
from support.pictures import parse_ppm  # noqa: E402
from support.processes import TempDirTest  # noqa: E402
from support.web import Web, deliver, get, status  # noqa: E402

IMMUTABLE = "public, max-age=31536000, immutable"
FAN_ROWS, FAN_COLS = 400, 800
WHITE = (255, 255, 255)


# --- The wire, read back --------------------------------------------------------

def fetch(path, coding="gzip", headers=None):
    """(status, headers, body decoded from its content coding) of a GET."""
    asked = dict(headers or {})
    if coding:
        asked["Accept-Encoding"] = coding
    code, answer_headers, body = get(path, asked)
    if answer_headers.get("Content-Encoding") == "gzip":
        body = gzip.decompress(body)
    return code, answer_headers, body


def read_envelope(body):
    """(facts, first datagram, second datagram) of a /pair.bin body."""
    assert body[:4] == b"FVP1", body[:16]
    length, = struct.unpack_from("<I", body, 4)
    facts = json.loads(body[8:8 + length])
    rest = body[8 + length:]
    assert len(rest) == facts["firstBytes"] + facts["secondBytes"], (len(rest), facts)
    return facts, rest[:facts["firstBytes"]], rest[facts["firstBytes"]:]


class Tables:
    """A /fan-tables.bin body: the map (x, y, fraction per canvas pixel), the
    weights of each fraction and the marker's square."""

    def __init__(self, body):
        assert body[:4] == b"FVT1", body[:16]
        rows, cols = struct.unpack_from("<II", body, 4)
        assert (rows, cols) == (FAN_ROWS, FAN_COLS), (rows, cols)
        at = 12
        count = rows * cols
        self.points = struct.unpack_from("<%dh" % (2 * count), body, at)
        at += 4 * count
        self.fractions = struct.unpack_from("<%dH" % count, body, at)
        at += 2 * count
        weights = struct.unpack_from("<%dh" % (4 * 1024), body, at)
        self.weights = [weights[4 * k:4 * k + 4] for k in range(1024)]
        at += 8 * 1024
        self.origin_row, self.origin_col, mask_rows, mask_cols = struct.unpack_from("<iiII", body, at)
        at += 16
        mask = body[at:at + mask_rows * mask_cols]
        assert at + mask_rows * mask_cols == len(body), (at, mask_rows, mask_cols, len(body))
        self.square = [(r, c) for r in range(mask_rows) for c in range(mask_cols) if mask[r * mask_cols + c]]

    def value(self, block, beams, samples, i, j):
        """Canvas pixel (i, j) resampled from a beams x samples block, as the
        wire describes it: four neighbours, those outside counting 0."""
        k = i * FAN_COLS + j
        x, y = self.points[2 * k], self.points[2 * k + 1]
        total = 0
        for weight, (nx, ny) in zip(self.weights[self.fractions[k]], ((x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1))):
            if 0 <= nx < samples and 0 <= ny < beams:
                total += block[ny * samples + nx] * weight
        return (total + 16384) >> 15

    def marker_pixels(self, marker):
        """Canvas pixels of a marker's square, clipped at the canvas's edges."""
        if not marker["drawn"]:
            return set()
        pixels = {(marker["row"] + self.origin_row + r, marker["col"] + self.origin_col + c) for r, c in self.square}
        return {(i, j) for i, j in pixels if 0 <= i < FAN_ROWS and 0 <= j < FAN_COLS}


def fan_a_at(i, j):
    """Mosaic (x, y) of fan A's canvas pixel (i, j)."""
    return 400 + j, 400 + i


def fan_b_at(i, j):
    """Mosaic (x, y) of fan B's canvas pixel (i, j): turned a quarter turn clockwise."""
    return 399 - i, j


def snapshot(number):
    code, _, png = get("/snapshot.png?pair=%d" % number)
    assert code == 200, (number, code, png)
    ppm = subprocess.run(["convert", "png:-", "-depth", "8", "ppm:-"], input=png, capture_output=True,
                         check=True, timeout=60).stdout
    return parse_ppm(ppm)


def geometry_key(beams, samples, half_angle):
    bits, = struct.unpack("<I", struct.pack("<f", half_angle))
    return "%d-%d-%08x" % (beams, samples, bits)


# --- A capture with every fault ------------------------------------------------------------

FIRST_GEOMETRY = (128, 500, 65.0)
SECOND_GEOMETRY = (64, 1000, 40.0)
NAN_SET = 24  # its angle is not a number; 25 goes back to SECOND_GEOMETRY
BROKEN_SET = 16  # its first packet's block is shorter than its header says


def write_faulty_capture(path):
    """30 deterministic data sets, 0.1 s apart: the geometry changes on data
    set 12, 5 loses its second packet (so 6's first closes a wrong pair), 16's
    first packet is cut short, 20 loses its first, 24's angle is not a number.
    Returns (data set, first payload's index, first time, second time) of
    every pair, in the server's numbering; indices among the capture's
    payloads."""
    records, pairs = [], []
    when = 1796000000.0
    for index in range(30):
        beams, samples, angle = FIRST_GEOMETRY if index < 12 else SECOND_GEOMETRY
        if index == NAN_SET:
            angle = float("nan")
        first = packets.packet(index, 0, beams, samples, angle)
        if index == BROKEN_SET:
            first = first[:-100]
        whole = index not in (5, 6, BROKEN_SET, 20)
        if whole:
            pairs.append((index, len(records), when, when + 0.01))
        if index != 20:
            records.append((when, udp_frame(first)))
        if index != 5:
            records.append((when + 0.01, udp_frame(packets.packet(index, 1, beams, samples, angle))))
        when += 0.1
    write_pcap(path, records)
    return pairs


def pcap_ns(seconds):
    """A time as write_pcap stores it (whole microseconds), in nanoseconds."""
    return int(seconds) * 1000000000 + int(round(seconds % 1 * 1e6)) * 1000


class CapturedPairs(TempDirTest):
    def setUp(self):
        super().setUp()
        self.capture = self.path("run.pcap")
        self.pairs = write_faulty_capture(self.capture)
        self.web = Web(self, "--capture", self.capture)
        self.run_name = status()["run"]

    def tearDown(self):
        self.assertEqual(self.web.stop(), 0)
        super().tearDown()

    def pair(self, number, coding="gzip"):
        code, headers, body = fetch("/pair.bin?pair=%d&run=%s" % (number, self.run_name), coding)
        self.assertEqual(code, 200, body)
        return headers, read_envelope(body)

    def tables(self, key):
        code, headers, body = fetch("/fan-tables.bin?geometry=" + key)
        self.assertEqual(code, 200, body)
        self.assertEqual(headers["Cache-Control"], IMMUTABLE)
        return Tables(body)

    def test_each_pair_is_the_captured_datagrams_with_the_composers_plan(self):
        self.assertRegex(self.run_name, r"^[0-9a-f]{16}$")
        code, headers, body = fetch("/live.json")
        self.assertEqual((code, headers["Cache-Control"]), (200, "no-store"))
        self.assertEqual(json.loads(body), {"run": self.run_name, "newest": len(self.pairs) - 1, "first": 0})

        payloads = sensor_payloads(self.capture)
        origin = self.pairs[0][3]
        for number, (data_set, at, first_time, second_time) in enumerate(self.pairs):
            with self.subTest(pair=number):
                headers, (facts, first, second) = self.pair(number)
                self.assertEqual((headers["Content-Type"], headers["Content-Encoding"], headers["Vary"]),
                                 ("application/octet-stream", "gzip", "Accept-Encoding"))
                self.assertEqual(headers["Cache-Control"], IMMUTABLE)
                self.assertTrue(first == payloads[at], "first datagram of data set %d differs" % data_set)
                self.assertTrue(second == payloads[at + 1], "second datagram of data set %d differs" % data_set)
                beams, samples, angle = FIRST_GEOMETRY if data_set < 12 else SECOND_GEOMETRY
                key = geometry_key(beams, samples, float("nan") if data_set == NAN_SET else angle)
                self.assertEqual((facts["pair"], facts["run"], facts["geometry"], facts["blocksRead"]),
                                 (number, self.run_name, key, True))
                self.assertEqual((facts["firstTimeNs"], facts["secondTimeNs"]), (pcap_ns(first_time),
                                                                                pcap_ns(second_time)))
                self.assertAlmostEqual(facts["seconds"], second_time - origin, delta=2e-6)
                # The NaN angle places no square; every other pair's lie on the canvas.
                drawn = data_set != NAN_SET
                self.assertEqual((facts["markerA"]["drawn"], facts["markerB"]["drawn"]), (drawn, drawn))

    def test_the_tables_and_the_markers_give_the_servers_picture(self):
        # Data sets 3 and 13 (one per geometry), 12 (the change: squares
        # placed with the old sample count), 24 (NaN) and 25 (after it).
        chosen = {3: 3, 10: 12, 11: 13, 20: NAN_SET, 21: 25}
        tables = {}
        for number, data_set in chosen.items():
            with self.subTest(pair=number):
                self.assertEqual(self.pairs[number][0], data_set)
                _, (facts, first, second) = self.pair(number)
                key = facts["geometry"]
                if key not in tables:
                    tables[key] = self.tables(key)
                table = tables[key]
                picture = snapshot(number)
                beams, samples = struct.unpack_from("<HH", first, 2)

                # Every white pixel of the fans is a square's, and every
                # pixel of the squares is white (no colour of the map is).
                for fan, at, marker in (("A", fan_a_at, facts["markerA"]), ("B", fan_b_at, facts["markerB"])):
                    white = {(i, j) for i in range(FAN_ROWS) for j in range(FAN_COLS)
                             if picture.pixel(*at(i, j)) == WHITE}
                    self.assertEqual(white, table.marker_pixels(marker), "fan %s's square" % fan)
                if data_set == NAN_SET:
                    self.assertFalse(white)

                # The map resamples the blocks into the picture's values: one
                # colour per value over a grid of both fans, the outside's the
                # colour of 0, and many values seen.
                colour_of = {}
                outside = picture.pixel(*fan_a_at(0, 0))
                squares = table.marker_pixels(facts["markerA"]) | table.marker_pixels(facts["markerB"])
                for fan, at, datagram in (("A", fan_a_at, first), ("B", fan_b_at, second)):
                    block = datagram[packets.HEADER_SIZE:]
                    for i in range(0, FAN_ROWS, 3):
                        for j in range(0, FAN_COLS, 3):
                            if (i, j) in squares:
                                continue
                            value = table.value(block, beams, samples, i, j)
                            colour = picture.pixel(*at(i, j))
                            self.assertEqual(colour_of.setdefault(value, colour), colour,
                                             "fan %s (%d, %d): value %d" % (fan, i, j, value))
                self.assertEqual(colour_of.get(0, outside), outside)
                if data_set == NAN_SET:
                    self.assertEqual(list(colour_of), [0])
                else:
                    self.assertGreater(len(colour_of), 100)

                code, _, body = get("/palettes.json")
                if code == 200:
                    jet = json.loads(body)["palettes"]["jet"]
                    for value, colour in colour_of.items():
                        self.assertEqual(tuple(jet[value]), colour, "value %d" % value)

    def test_cache_headers_validators_and_codings(self):
        path = "/pair.bin?pair=4&run=" + self.run_name
        code, zipped, raw = get(path, {"Accept-Encoding": "gzip"})
        self.assertEqual((code, zipped["Content-Encoding"]), (200, "gzip"))
        code, plain, body = get(path)
        self.assertEqual(code, 200)
        self.assertNotIn("Content-Encoding", plain)
        self.assertEqual(gzip.decompress(raw), body)
        self.assertLess(len(raw), len(body))
        self.assertNotEqual(zipped["ETag"], plain["ETag"])

        # Gzip only where the request allows it.
        for accepted, coded in (("deflate, gzip;q=0.5", True), ("*", True), ("GZIP", True), ("gzip;q=0", False),
                                ("gzip;q=0.000, identity", False), ("br, deflate", False), ("", False)):
            with self.subTest(accept=accepted):
                code, headers, _ = get(path, {"Accept-Encoding": accepted})
                self.assertEqual((code, headers.get("Content-Encoding") == "gzip"), (200, coded))
                self.assertEqual(headers["ETag"], zipped["ETag"] if coded else plain["ETag"])

        # The tag held: 304 with the validators and no body, for either coding.
        for coding, tag in (("gzip", zipped["ETag"]), ("identity", plain["ETag"])):
            for held in (tag, '"other", W/%s' % tag, "*"):
                with self.subTest(coding=coding, held=held):
                    code, headers, body = get(path, {"Accept-Encoding": coding, "If-None-Match": held})
                    self.assertEqual((code, body), (304, b""))
                    self.assertEqual((headers["ETag"], headers["Cache-Control"]), (tag, IMMUTABLE))
        code, _, _ = get(path, {"Accept-Encoding": "gzip", "If-None-Match": plain["ETag"]})
        self.assertEqual(code, 200)

        # Without the run: served, but revalidated.
        code, headers, body = fetch("/pair.bin?pair=4")
        self.assertEqual((code, headers["Cache-Control"], headers["ETag"]), (200, "no-cache", zipped["ETag"]))
        self.assertEqual(read_envelope(body)[0]["pair"], 4)

        # Another run's pair, and what is not there: 404, never stored.
        for asked, text in (("/pair.bin?pair=4&run=0123456789abcdef",
                             "That pair is from another run of the server; reload the page.\n"),
                            ("/pair.bin?pair=4&run=", "That pair is from another run of the server; reload the page.\n"),
                            ("/pair.bin?pair=%d&run=%s" % (len(self.pairs), self.run_name),
                             "Pair %d is beyond the capture.\n" % len(self.pairs))):
            with self.subTest(path=asked):
                start = time.monotonic()
                code, headers, body = get(asked, {"Accept-Encoding": "gzip"})
                self.assertEqual((code, body.decode(), headers["Cache-Control"]), (404, text, "no-store"))
                self.assertLess(time.monotonic() - start, 1.5)  # a capture never waits
        for asked, text in (("/pair.bin", "Bad pair: a whole decimal pair number is expected.\n"),
                            ("/pair.bin?pair=x&run=" + self.run_name,
                             "Bad pair: a whole decimal pair number is expected.\n"),
                            ("/fan-tables.bin?geometry=128-500-4282000",
                             "Bad geometry: a geometry B-S-HHHHHHHH (beams, samples, the half angle's float bits) "
                             "is expected.\n")):
            with self.subTest(path=asked):
                code, _, body = get(asked)
                self.assertEqual((code, body.decode()), (400, text))

        # The tables: immutable in every run, validated the same way.
        key = geometry_key(*SECOND_GEOMETRY)
        code, headers, body = get("/fan-tables.bin?geometry=" + key, {"Accept-Encoding": "gzip"})
        self.assertEqual((code, headers["Content-Encoding"], headers["Cache-Control"]), (200, "gzip", IMMUTABLE))
        self.assertLess(len(body), 400 * 800 * 6 // 4)
        code, _, body = get("/fan-tables.bin?geometry=" + key, {"Accept-Encoding": "gzip",
                                                                 "If-None-Match": headers["ETag"]})
        self.assertEqual((code, body), (304, b""))


class LiveEdge(TempDirTest):
    def test_live_pairs_by_number_and_the_wait_for_the_next(self):
        web = Web(self)
        run_name = status()["run"]
        code, _, body = fetch("/live.json")
        self.assertEqual(json.loads(body), {"run": run_name, "newest": None, "first": None})
        newest = deliver(3)["pairs"] - 1
        self.assertEqual(newest, 2)
        self.assertEqual(json.loads(fetch("/live.json")[2]), {"run": run_name, "newest": 2, "first": 0})
        for number in range(3):
            code, headers, body = fetch("/pair.bin?pair=%d&run=%s" % (number, run_name))
            self.assertEqual((code, headers["Cache-Control"]), (200, IMMUTABLE))
            facts, first, second = read_envelope(body)
            self.assertEqual((first, second), (packets.packet(number, 0, 128, 500, 65.0),
                                               packets.packet(number, 1, 128, 500, 65.0)))
            # The first pair's squares are placed with no geometry yet.
            self.assertEqual(facts["geometry"], geometry_key(128, 500, 65.0))
            self.assertEqual(facts["markerA"] == {"row": 0, "col": 0, "drawn": True}, number == 0)

        # Nothing comes: the next pair is waited for about 2 s, then 404, not
        # stored; a number beyond it is refused at once.
        start = time.monotonic()
        code, headers, body = get("/pair.bin?pair=3&run=" + run_name)
        self.assertGreaterEqual(time.monotonic() - start, 1.5)
        self.assertEqual((code, body, headers["Cache-Control"]), (404, b"Pair 3 has not arrived yet.\n", "no-store"))
        code, _, body = get("/pair.bin?pair=4&run=" + run_name)
        self.assertEqual((code, body), (404, b"Pair 4 has not been received yet.\n"))

        # Three pages wait on the live edge, more than the server's two
        # workers, which answer the status meanwhile. A pair comes and each gets
        # it. On a busy machine a wait may end before the pair comes: then
        # the pages wait again for the next one.
        for attempt in range(5):
            number = newest + 1
            answers = []
            waits = [threading.Thread(target=lambda: answers.append(
                fetch("/pair.bin?pair=%d&run=%s" % (number, run_name)))) for _ in range(3)]
            for wait in waits:
                wait.start()
            self.assertEqual(status()["pairs"], number)
            newest = deliver(1, first_index=number)["pairs"] - 1
            for wait in waits:
                wait.join(30)
            if all(code == 200 for code, _, _ in answers):
                break
        self.assertEqual([code for code, _, _ in answers], [200] * 3, "attempts: %d" % (attempt + 1))
        for _, headers, body in answers:
            self.assertEqual(headers["Cache-Control"], IMMUTABLE)
            facts, first, _ = read_envelope(body)
            self.assertEqual((facts["pair"], first), (number, packets.packet(number, 0, 128, 500, 65.0)))
        self.assertEqual(web.stop(), 0)


if __name__ == "__main__":
    unittest.main()
