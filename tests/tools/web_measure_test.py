"""fanview-web's measuring endpoints end to end in the private namespace, fed
with crafted pairs (support.packets' cells pairs: every cell holds a code of
its own beam and sample, another code in each packet, so a wrong cell or a
wrong fan is caught): /probe on hand-worked cells of both fans, /profile.json, the
target's track as JSON and CSV, the range scale, and the refusals of bad
options and parameters."""
import csv
import io
import json
import math
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import packets  # noqa: E402
from support.processes import TempDirTest, run, tool  # noqa: E402
from support.packets import cell_code, parse_header, udp_frame, write_pcap  # noqa: E402
from support.web import Web, deliver, get, status  # noqa: E402

METRES = 0.25  # --metres-per-sample of the probe's server
NAN = float("nan")


def fan_a(row, col):
    """Mosaic (x, y) of fan canvas pixel (row, col) on fan A."""
    return 400 + col, 400 + row


def fan_b(row, col):
    """The same on fan B, turned a quarter turn clockwise."""
    return 399 - row, col


def deliver_cells(count, beams, samples, half_angle, first_index=0):
    """Sends `count` cells pairs one at a time (support.web.deliver: none is
    lost); the newest pair's number."""
    deliver(count, beams, samples, half_angle, first_index, cells=True)
    return probe(0, 0)["pair"]


def get_json(path):
    code, headers, body = get(path)
    assert code == 200, (path, code, body)
    return headers, json.loads(body)


def probe(x, y, pair=None):
    return get_json("/probe?x=%s&y=%s" % (x, y) + ("" if pair is None else "&pair=%d" % pair))[1]


# (beams, samples, half angle): the geometries sent, blocks a packet holds.
G64 = (64, 500, 45.0)
G60 = (64, 400, 60.0)
G90 = (78, 800, 90.0)
TWO = (2, 500, 45.0)
ONE = (1, 500, 45.0)
NARROW = (32, 600, 0.5)
NOT_A_NUMBER = (64, 500, NAN)

# Worked out by hand: r = hypot(row, col - 400), sample = samples r / 400,
# angle asin((col - 400) / r) right of the centre line, beam (half - angle) /
# (2 half / (beams - 1)) rounded (halves up), bearing half (1 - 2 beam / (beams - 1)).
# (geometry, mosaic pixel, fan, beam, sample, bearing); fan None: no cell.
PROBE_CASES = [
    # Centre line: sample 375, beam 31.5 -> 32.
    (G64, fan_a(300, 400), "A", 32, 375, -0.714286),
    (G64, fan_b(300, 400), "B", 32, 375, -0.714286),
    # Sample 499.64: nearer the sample after the last, which the block lacks.
    (G64, fan_a(301, 663), "A", 3, 499, 40.714286),
    # The right edge: 44.86 degrees (beam 0.10) inside, 45.14 outside.
    (G64, fan_a(201, 600), "A", 0, 354, 45.0),
    (G64, fan_a(199, 600), None, 0, 0, 0),
    (G64, fan_b(201, 600), "B", 0, 354, 45.0),
    (G64, fan_b(199, 600), None, 0, 0, 0),
    # The left edge, the last beam.
    (G64, fan_a(201, 200), "A", 63, 354, -45.0),
    (G64, fan_a(199, 200), None, 0, 0, 0),
    # The camera panel and the mosaic's corners.
    (G64, (800, 200), None, 0, 0, 0),
    (G64, (800, 399), None, 0, 0, 0),
    (G64, (0, 0), None, 0, 0, 0),
    (G64, (1199, 0), None, 0, 0, 0),
    (G64, (0, 799), None, 0, 0, 0),
    (G64, (1199, 799), None, 0, 0, 0),
    # A 3-4-5 triangle: (240, 720) lies on the rim of 400 samples, which shows 0.
    (G60, fan_a(240, 720), None, 0, 0, 0),
    (G60, fan_b(240, 720), None, 0, 0, 0),
    (G60, fan_a(239, 720), "A", 4, 399, 52.380952),
    (G60, fan_b(239, 720), "B", 4, 399, 52.380952),
    (G60, fan_a(241, 720), None, 0, 0, 0),
    # The near zone: sample 220 is kept, 219 blanked.
    (G60, fan_a(220, 400), "A", 32, 220, -0.952381),
    (G60, fan_b(220, 400), "B", 32, 220, -0.952381),
    (G60, fan_a(219, 400), None, 0, 0, 0),
    (G60, fan_b(219, 400), None, 0, 0, 0),
    # 90 degrees: the top row right of the apex is beam 0 (r 399, sample 798).
    (G90, fan_a(0, 799), "A", 0, 798, 90.0),
    (G90, fan_b(0, 799), "B", 0, 798, 90.0),
    (G90, fan_a(0, 100), None, 0, 0, 0),
    # Two beams: the centre line is beam 0.5 -> 1; 18.4 degrees right is 0.30 -> 0.
    (TWO, fan_a(300, 400), "A", 1, 375, -45.0),
    (TWO, fan_a(300, 500), "A", 0, 395, 45.0),
    (TWO, fan_b(300, 500), "B", 0, 395, 45.0),
    # One beam fills the half disc and has no bearing: sample 450.69.
    (ONE, fan_a(300, 600), "A", 0, 451, None),
    (ONE, fan_b(300, 600), "B", 0, 451, None),
    # Half a degree: 0.191 degrees right is beam 9.58; 0.573 lies outside.
    (NARROW, fan_a(300, 401), "A", 10, 450, 0.177419),
    (NARROW, fan_b(300, 401), "B", 10, 450, 0.177419),
    (NARROW, fan_a(300, 403), None, 0, 0, 0),
    # An angle that is not a number draws no fan.
    (NOT_A_NUMBER, fan_a(300, 400), None, 0, 0, 0),
    (NOT_A_NUMBER, fan_b(300, 400), None, 0, 0, 0),
]

CELL_FIELDS = {"beam", "sample", "bearingDeg", "intensity", "metres"}


class Probe(TempDirTest):
    """One server with a range scale; each geometry sent once, then probed."""

    @classmethod
    def setUpClass(cls):
        cls.pairs = {}

    def setUp(self):
        super().setUp()
        self.web = Web(self, "--metres-per-sample", METRES)

    def test_cells_under_hand_worked_pixels_of_both_fans(self):
        geometries = []
        for case in PROBE_CASES:
            if case[0] not in geometries:
                geometries.append(case[0])
        for geometry in geometries:
            pair = deliver_cells(1, *geometry)
            for _, (x, y), fan, beam, sample, bearing in [c for c in PROBE_CASES if c[0] is geometry]:
                with self.subTest(geometry=geometry, x=x, y=y):
                    answer = probe(x, y, pair)
                    self.assertEqual(answer["pair"], pair)
                    self.assertEqual(answer["fan"], fan)
                    if fan is None:
                        self.assertEqual(CELL_FIELDS & set(answer), set())
                        continue
                    self.assertEqual((answer["beam"], answer["sample"]), (beam, sample))
                    position = 0 if fan == "A" else 1
                    self.assertEqual(answer["intensity"], cell_code(position, beam, sample))
                    self.assertEqual(answer["metres"], sample * METRES)
                    if bearing is None:
                        self.assertIsNone(answer["bearingDeg"])
                    else:
                        self.assertAlmostEqual(answer["bearingDeg"], bearing, places=5)
        # Without a pair: the newest, the last geometry sent.
        self.assertEqual(probe(*fan_a(300, 400)), {"pair": pair, "fan": None})
        self.assertEqual(status()["metresPerSample"], METRES)
        self.assertEqual(self.web.stop(), 0)
        self.assertEqual(self.web.sanitizer_reports(), [])

    def test_profile_holds_both_packets_along_the_beam(self):
        pair = deliver_cells(1, *G60)
        for beam in (0, 17, 63):
            with self.subTest(beam=beam):
                _, profile = get_json("/profile.json?beam=%d&pair=%d" % (beam, pair))
                self.assertEqual(profile, {
                    "pair": pair, "beam": beam, "beamCount": 64, "sampleCount": 400, "metresPerSample": METRES,
                    "first": [cell_code(0, beam, s) for s in range(400)],
                    "second": [cell_code(1, beam, s) for s in range(400)]})
        self.assertEqual(get_json("/profile.json?beam=1")[1]["pair"], pair)
        self.assertEqual(self.web.stop(), 0)
        self.assertEqual(self.web.sanitizer_reports(), [])

    def test_bad_parameters_are_refused_and_the_server_goes_on(self):
        pair = deliver_cells(2, *G64)  # pair >= 1: "from" may come after "to"
        cases = [
            ("/probe?y=10", 400, "x and y"),
            ("/probe?x=10", 400, "x and y"),
            ("/probe?x=abc&y=10", 400, "x and y"),
            ("/probe?x=&y=10", 400, "x and y"),
            ("/probe?x=1200&y=0", 400, "x and y"),
            ("/probe?x=0&y=800", 400, "x and y"),
            ("/probe?x=-1&y=0", 400, "x and y"),
            ("/probe?x=nan&y=0", 400, "x and y"),
            ("/probe?x=1e400&y=0", 400, "x and y"),
            ("/probe?x=5&y=5&pair=one", 400, "pair"),
            ("/probe?x=5&y=5&pair=-1", 400, "pair"),
            ("/probe?x=5&y=5&pair=1.5", 400, "pair"),
            ("/probe?x=5&y=5&pair=%d" % (pair + 1000), 404, "received yet"),
            ("/profile.json?pair=%d" % pair, 400, "beam"),
            ("/profile.json?beam=x&pair=%d" % pair, 400, "beam"),
            ("/profile.json?beam=64&pair=%d" % pair, 400, "beams 0-63"),
            ("/profile.json?beam=0&pair=%d" % (pair + 1000), 404, "received yet"),
            ("/track.json?from=x", 400, "Bad from: a whole decimal pair number is expected."),
            ("/track.json?to=1.0", 400, "Bad to: a whole decimal pair number is expected."),
            ("/track.csv?from=%d&to=0" % pair, 400, "from is after to"),
            ("/track.json?to=%d" % (pair + 1000), 404, "received yet"),
        ]
        for path, code, text in cases:
            with self.subTest(path=path):
                answer, _, body = get(path)
                self.assertEqual((answer, text in body.decode()), (code, True), body)
        # Fractions of a pixel fall in the pixel that holds them.
        self.assertEqual(probe("1100.9", "500.2", pair), probe(1100, 500, pair))
        self.assertEqual(self.web.stop(), 0)
        self.assertEqual(self.web.sanitizer_reports(), [])


def expected_records(count, geometry, first_index, first_pair):
    """The header fields of the cells pairs sent, as /track.json gives them."""
    records = []
    for k in range(count):
        index = first_index + k
        first = parse_header(packets.packet(index, 0, *geometry, cells=True))
        second = parse_header(packets.packet(index, 1, *geometry, cells=True))
        half = None if math.isnan(first.half_angle) else first.half_angle
        records.append({"pair": first_pair + k, "dataSetNumber": first.number, "beamCount": first.beams,
                        "sampleCount": first.samples, "halfAngleDeg": half, "targetBeam": first.target_beam,
                        "targetSample": first.target_sample, "targetValue": first.target_value,
                        "secondTargetBeam": second.target_beam, "secondTargetSample": second.target_sample,
                        "secondTargetValue": second.target_value})
    return records


class Track(TempDirTest):
    def test_the_track_holds_the_header_fields_sent(self):
        web = Web(self)
        deliver_cells(12, 16, 300, 30.0, first_index=0)
        deliver_cells(3, 16, 300, NAN, first_index=12)
        sent = expected_records(12, (16, 300, 30.0), 0, 0) + expected_records(3, (16, 300, NAN), 12, 12)

        # A pair lost before composition (a busy machine) gets no number:
        # the track holds the others, numbered on.
        lost = status()["pairsLostRingFull"]
        _, track = get_json("/track.json")
        seconds = [record.pop("seconds") for record in track]
        times = [record.pop("timeMs") for record in track]
        self.assertEqual(times, sorted(times))
        # UTC milliseconds of the arrival, the same clock as the seconds.
        self.assertLess(abs(time.time() * 1000 - times[-1]), 60000)
        for when, value in zip(times, seconds):
            self.assertAlmostEqual((when - times[0]) / 1000, value - seconds[0], delta=1e-3)
        self.assertEqual(len(track), len(sent) - lost)
        self.assertEqual([r["pair"] for r in track], list(range(len(track))))
        self.assertEqual([r["dataSetNumber"] for r in track], sorted(r["dataSetNumber"] for r in track))
        by_data_set = {r["dataSetNumber"]: r for r in sent}
        sent = [dict(by_data_set[r["dataSetNumber"]], pair=r["pair"]) for r in track]
        self.assertEqual(track, sent)
        self.assertEqual(seconds, sorted(seconds))
        self.assertGreaterEqual(seconds[0], 0.0)

        _, stretch = get_json("/track.json?from=3&to=5")
        self.assertEqual([r["pair"] for r in stretch], [3, 4, 5])
        last = len(track) - 1
        self.assertEqual([r["pair"] for r in get_json("/track.json?from=%d" % (last - 1))[1]], [last - 1, last])
        self.assertEqual([r["pair"] for r in get_json("/track.json?to=1")[1]], [0, 1])
        # A poll for what came since the last record: none yet, no refusal.
        self.assertEqual(get_json("/track.json?from=%d" % (last + 1))[1], [])
        code, _, body = get("/track.json?from=%d" % (last + 2))
        self.assertEqual((code, "received yet" in body.decode()), (404, True))

        code, headers, body = get("/track.csv")
        self.assertEqual(code, 200)
        self.assertEqual(headers["Content-Type"], "text/csv")
        self.assertEqual(headers["Content-Disposition"], 'attachment; filename="track.csv"')
        rows = list(csv.DictReader(io.StringIO(body.decode())))
        self.assertEqual(list(rows[0]), ["pair", "seconds"] + [name for name in sent[0] if name != "pair"])
        self.assertEqual([float(row.pop("seconds")) for row in rows], seconds)
        as_numbers = [{name: (float(v) if name == "halfAngleDeg" and v else None if name == "halfAngleDeg"
                              else int(v)) for name, v in row.items()} for row in rows]
        self.assertEqual(as_numbers, sent)

        self.assertIsNone(status()["metresPerSample"])
        _, profile = get_json("/profile.json?beam=0")
        self.assertIsNone(profile["metresPerSample"])
        self.assertNotIn("metres", probe(*fan_a(300, 400)))
        self.assertEqual(web.stop(), 0)
        self.assertEqual(web.sanitizer_reports(), [])

    def test_no_pair_yet(self):
        web = Web(self)
        self.assertEqual(get_json("/track.json")[1], [])
        self.assertEqual(get("/track.csv")[2].decode().count("\n"), 1)
        self.assertEqual(get("/probe?x=5&y=5")[0], 404)
        # From the pair that comes next: nothing yet, an empty list; past it, 404.
        self.assertEqual(get_json("/track.json?from=0")[1], [])
        self.assertEqual(get("/track.json?from=1")[0], 404)
        self.assertEqual(web.stop(), 0)


class CaptureTrack(TempDirTest):
    def test_a_captures_track_is_the_whole_run_and_its_cells_are_probed(self):
        geometry = (16, 300, 30.0)
        start = 1765846800.0  # capture times, seconds since 1970
        records = [(start + 0.1 * i + 0.001 * position,
                    udp_frame(packets.packet(i, position, *geometry, cells=True)))
                   for i in range(20) for position in (0, 1)]
        path = self.path("run.pcap")
        write_pcap(path, records)
        web = Web(self, "--capture", path, "--metres-per-sample", METRES)
        _, track = get_json("/track.json")
        seconds = [record.pop("seconds") for record in track]
        times = [record.pop("timeMs") for record in track]
        self.assertEqual(track, expected_records(20, geometry, 0, 0))
        for i, value in enumerate(times):  # each pair's second datagram, as captured
            self.assertAlmostEqual(value, (start + 0.1 * i + 0.001) * 1000, delta=0.01)
        for i, value in enumerate(seconds):
            self.assertAlmostEqual(value - seconds[0], 0.1 * i, delta=1e-5)
        self.assertEqual([r["pair"] for r in get_json("/track.json?from=18")[1]], [18, 19])
        self.assertEqual(get_json("/track.json?from=20")[1], [], "what came after the last pair: none yet")
        code, _, body = get("/track.json?from=21")
        self.assertEqual((code, "beyond the capture" in body.decode()), (404, True))
        code, _, body = get("/track.json?from=20&to=20")
        self.assertEqual((code, "beyond the capture" in body.decode()), (404, True))
        # The centre line at row 360: sample 270, beam 7.5 -> 8.
        answer = probe(*fan_b(360, 400), pair=5)
        self.assertEqual(answer, {"pair": 5, "fan": "B", "beam": 8, "sample": 270, "bearingDeg": -2.0,
                                  "intensity": cell_code(1, 8, 270), "metres": 270 * METRES})
        self.assertEqual(web.stop(), 0)
        self.assertEqual(web.sanitizer_reports(), [])


class CommandLine(TempDirTest):
    def test_help_says_the_header_carries_no_range_scale(self):
        result = run([tool("web"), "--help"])
        self.assertEqual(result.returncode, 0)
        self.assertIn("--metres-per-sample M", result.stdout)
        self.assertIn("no range scale", " ".join(result.stdout.split()))
        self.assertIn("--track-minutes N", result.stdout)

    def test_bad_values_end_with_status_2_and_name_the_option(self):
        positive = "--metres-per-sample: expected a positive number"
        minutes = "--track-minutes: expected a whole number of minutes 1-1440"
        cases = [
            (["--metres-per-sample"], "--metres-per-sample needs a value"),
            (["--metres-per-sample", "0"], positive),
            (["--metres-per-sample", "-0.5"], positive),
            (["--metres-per-sample", "abc"], positive),
            (["--metres-per-sample", "nan"], positive),
            (["--metres-per-sample", "inf"], positive),
            (["--track-minutes", "0"], minutes),
            (["--track-minutes", "1441"], minutes),
            (["--track-minutes", "1.5"], minutes),
            (["--track-minutes", "ten"], minutes),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run([tool("web"), *args])
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("fanview-web: " + message, result.stderr)


if __name__ == "__main__":
    unittest.main()
