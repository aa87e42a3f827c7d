"""The page's plots and what its picture says, in headless Chromium (Debian's
chromium, its own profile folder, driven over its DevTools pipe) with
fanview-sim feeding fanview-web, in the private namespace.

At a 1600 x 1000 and an 800 x 600 window: every chart's plot area is at
least 150 px tall with a legend of one line, no two bearing labels overlap
(fewer at the small window, the same size), and the fans' names and the
camera panel's note lie in their parts of the picture. Ring labels carry
their unit and the rings' line keeps to one; without a scale the page says
which option sets one. Fan B's track, equal to fan A's, stays visible. The
panel's sections fold and the panel hides, and the picture takes the room.

Boxes are read from the page: the charts' from Chart.js and their canvases,
the overlay's labels from the page's hook (fanview.labels()), checked
against a screenshot."""
import base64
import json
import re
import subprocess
import sys
import os
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import SANITIZED, TempDirTest, tool  # noqa: E402
from support.pictures import parse_ppm  # noqa: E402
from support.web import SERVED, Web, get, wait_for_status  # noqa: E402
from support.browser import CONTENT_BOX, Browser  # noqa: E402

RATE = 5 if SANITIZED else 10
CHARTS = ["profile-chart", "track-range-chart", "track-bearing-chart", "track-level-chart", "calibration-chart"]
SIZES = [(1600, 1000), (800, 600)]
# The simulator's default geometry: bearing lines every 20° from -60° to +60°.
BEARING_LINES = 7
METRES_PER_SAMPLE = 0.05
LABELS = "fanview.labels()"


def overlap(a, b):
    return a["left"] < b["right"] and b["left"] < a["right"] and a["top"] < b["bottom"] and b["top"] < a["bottom"]


def inside(label, part, box):
    """Whether a label's box lies inside a part {left, top, right, bottom} of
    the mosaic, shown in the picture's box [left, top, scale]."""
    left, top, scale = box
    return (label["left"] >= left + part["left"] * scale - 1 and label["right"] <= left + part["right"] * scale + 1
            and label["top"] >= top + part["top"] * scale - 1 and label["bottom"] <= top + part["bottom"] * scale + 1)


class PlotsPage(TempDirTest):
    def start(self, *options):
        self.web = Web(self, *options)
        sender = subprocess.Popen([tool("sim"), "--rate", str(RATE)], stderr=subprocess.DEVNULL)
        self.addCleanup(sender.wait)
        self.addCleanup(sender.kill)
        wait_for_status(lambda s: s["pairsShown"] > 0, timeout=60, what="the first mosaic")
        self.browser = Browser(self.path("profile"))
        self.addCleanup(self.browser.close)

    def open_page(self, width, height):
        """The page in a window of exactly width x height CSS pixels, once its
        overlay is drawn on a picture."""
        self.browser.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                          mobile=False)
        self.browser.call("Page.navigate", url="http://%s/" % SERVED)
        self.browser.wait_for("window.fanview && fanview.shown() && fanview.shown().sampleCount > 0 && "
                              "innerWidth === %d && innerHeight === %d && %s.some((l) => l.kind === 'bearing')"
                              % (width, height, LABELS))

    def screenshot(self):
        self.browser.wait_for_paint()
        png = base64.b64decode(self.browser.call("Page.captureScreenshot", format="png")["data"])
        ppm = subprocess.run(["convert", "png:-", "-depth", "8", "ppm:-"], input=png, capture_output=True,
                             check=True).stdout
        return parse_ppm(ppm)

    def labels(self, kind=None):
        return [l for l in self.browser.evaluate(LABELS) if kind is None or l["kind"] == kind]

    def no_script_errors(self):
        self.assertEqual(self.browser.evaluate("document.getElementById('script-errors').textContent"), "")
        self.assertEqual(self.browser.events("Runtime.exceptionThrown"), [])


class Room(PlotsPage):
    def test_at_each_window_size_plots_have_room_and_labels_do_not_overlap(self):
        self.start()
        layout = json.loads(get("/layout.json")[2])
        self.assertEqual(layout["camera"], {"left": 400, "top": 0, "right": 1200, "bottom": 400, "on": False})
        widths = {}
        for width, height in SIZES:
            with self.subTest(window=(width, height)):
                self.open_page(width, height)
                # Chart.js follows its box's size once it has seen it: wait for
                # the sizes, then judge them.
                sizes = self.browser.wait_for(
                    "(() => { const s = %s.map((id) => { const c = Chart.getChart(id);"
                    " return [id, c.canvas.getBoundingClientRect().height, c.chartArea.bottom - c.chartArea.top,"
                    " new Set(c.legend.legendHitBoxes.map((b) => b.top)).size, c.legend.legendHitBoxes.length]; });"
                    " return s.every((x) => x[2] >= 150) && s; })()" % json.dumps(CHARTS), timeout=30)
                for chart, canvas, area, legend_lines, legend_items in sizes:
                    self.assertGreaterEqual(canvas, 150, chart)
                    self.assertGreaterEqual(area, 150, chart)
                    self.assertEqual(legend_lines, 1, "%s: its legend on one line" % chart)
                    self.assertEqual(legend_items, 2, chart)

                bearings = self.labels("bearing")
                for fan in ("A", "B"):
                    mine = [l for l in bearings if l["fan"] == fan]
                    self.assertGreaterEqual(len(mine), 3, "fan %s keeps labels at the centre and both sides" % fan)
                    self.assertLessEqual(len(mine), BEARING_LINES)
                    self.assertIn("0°", [l["text"] for l in mine])
                for i, a in enumerate(bearings):
                    for b in bearings[i + 1:]:
                        self.assertFalse(overlap(a, b), (a, b))
                widths[(width, height)] = {l["text"]: l["right"] - l["left"] for l in bearings}

                # Each label the hook names is drawn there: bright text pixels in its box.
                image = self.screenshot()
                for l in bearings:
                    bright = [image.pixel(x, y) for x in range(int(l["left"]) + 1, int(l["right"]) - 1)
                              for y in range(int(l["top"]) + 1, int(l["bottom"]) - 1)]
                    self.assertTrue(any(min(p) > 170 for p in bright), l)

                box = self.browser.evaluate(CONTENT_BOX)
                names = {l["fan"]: l for l in self.labels("fan")}
                self.assertEqual(sorted(names), ["A", "B"])
                self.assertTrue(names["A"]["text"].startswith("A") and "first packet" in names["A"]["text"])
                self.assertTrue(names["B"]["text"].startswith("B") and "second packet" in names["B"]["text"])
                for fan, name in names.items():
                    self.assertTrue(inside(name, layout["fans"][fan], box), (fan, name, box))
                camera = self.labels("camera")
                self.assertTrue(any(l["text"] == "No camera" for l in camera), camera)
                for l in camera:
                    self.assertTrue(inside(l, layout["camera"], box), (l, box))
        # Fewer labels at the small window, not smaller ones.
        large, small = widths[SIZES[0]], widths[SIZES[1]]
        self.assertEqual(len(large), BEARING_LINES, "every line labelled in the large window: %s" % large)
        self.assertLess(len([l for l in self.labels("bearing") if l["fan"] == "A"]), BEARING_LINES)
        for text in set(large) & set(small):
            self.assertAlmostEqual(large[text], small[text], delta=0.5, msg=text)
        self.no_script_errors()

    def test_folding_sections_and_hiding_the_panel_give_the_picture_room(self):
        self.start()
        self.open_page(1600, 1000)
        # Live, Measuring's readout and the beam profile start on the screen
        # without scrolling: the calibration chart is below them.
        boxes = self.browser.evaluate("['readout', 'profile-chart', 'calibration-chart'].map((id) =>"
                                      " document.getElementById(id).getBoundingClientRect().toJSON())")
        readout, profile, calibration = boxes
        self.assertLessEqual(readout["bottom"], 1000)
        self.assertLess(profile["top"], 1000 - 100, "the profile's plot starts on the screen")
        self.assertGreater(calibration["top"], profile["top"])

        # Folding a section moves the ones below it up by its height.
        self.browser.evaluate("document.querySelector('details[data-section=figures] summary').click()")
        moved = self.browser.wait_for("(() => { const r = document.getElementById('readout')"
                                      ".getBoundingClientRect(); return r.bottom < %r && r.toJSON(); })()"
                                      % (readout["bottom"] - 100))
        self.assertGreater(moved["height"], 100, "the readout itself still open")
        self.assertFalse(self.browser.evaluate("document.getElementById('pairs-shown').checkVisibility()"))

        # Hidden, the panel leaves a strip with its button, and the picture
        # and the overlay over it grow into the room.
        before = self.browser.evaluate(CONTENT_BOX)
        self.browser.evaluate("document.getElementById('panel-toggle').click()")
        after = self.browser.wait_for("(() => { const b = %s; return b[2] > %r && b; })()" % (CONTENT_BOX, before[2]))
        self.assertLess(self.browser.evaluate("document.querySelector('aside').getBoundingClientRect().width"), 80)
        self.assertFalse(self.browser.evaluate("document.getElementById('readout').checkVisibility()"))
        # The overlay covers the picture's grown room, the picture inside it,
        # and its labels follow it.
        self.browser.wait_for("(() => { const o = document.getElementById('overlay').getBoundingClientRect();"
                              " const v = document.getElementById('view').getBoundingClientRect();"
                              " const m = document.getElementById('mosaic').getBoundingClientRect();"
                              " return Math.abs(o.width - v.width) < 1 && Math.abs(o.height - v.height) < 1 &&"
                              " o.left <= m.left + 1 && o.top <= m.top + 1 && o.right >= m.right - 1 &&"
                              " o.bottom >= m.bottom - 1; })()")
        layout = json.loads(get("/layout.json")[2])
        fan_a = self.browser.wait_for("(() => { const l = %s.find((l) => l.kind === 'fan' && l.fan === 'A');"
                                      " return l && l.right > %r && l; })()"
                                      % (LABELS, before[0] + 1200 * before[2] + 1))
        after = self.browser.evaluate(CONTENT_BOX)
        self.assertTrue(inside(fan_a, layout["fans"]["A"], after), (fan_a, after))

        # Both choices last into the next visit; shown again, the panel is whole.
        self.open_page(1600, 1000)
        self.assertEqual(self.browser.evaluate("document.body.classList.contains('panel-hidden')"), True)
        self.browser.evaluate("document.getElementById('panel-toggle').click()")
        self.browser.wait_for("document.getElementById('readout').checkVisibility()")
        self.assertEqual(self.browser.evaluate("document.querySelector('details[data-section=figures]').open"),
                         False)
        self.assertAlmostEqual(self.browser.wait_for("(() => { const b = %s; return b[2] < %r && b; })()"
                                                     % (CONTENT_BOX, after[2]))[2], before[2], delta=0.01)
        self.no_script_errors()


class Units(PlotsPage):
    def rings_shown(self, unit):
        """(step, rim text, ring labels by fan) once the rings' line is in `unit`."""
        line = self.browser.wait_for("(() => { const t = document.getElementById('rings-step').textContent;"
                                     " return /^Rings every [0-9.]+ %s, / .test(t) && t; })()" % unit)
        shown = re.match(r"Rings every ([\d.]+) (samples|m), ([\d.]+) (samples|m) to the rim\.", line)
        self.assertIsNotNone(shown, line)
        self.assertEqual(shown.group(2), shown.group(4), "one unit in the rings' line: %s" % line)
        self.assertEqual(line.count(" samples"), 2 if unit == "samples" else 0, line)
        self.browser.wait_for("%s.every((l) => l.kind !== 'ring' || l.text.endsWith('%s'))"
                              % (LABELS, " smp" if unit == "samples" else " m"))
        rings = {}
        for l in self.labels("ring"):
            rings.setdefault(l["fan"], []).append(l["text"])
        return float(shown.group(1)), float(shown.group(3)), rings

    def check_ring_labels(self, unit, rim):
        step, rim_shown, rings = self.rings_shown(unit)
        self.assertAlmostEqual(rim_shown, rim, delta=1e-6)
        suffix = " smp" if unit == "samples" else " m"
        # The rings from the near zone's edge (220 samples) out to the rim, each labelled once per fan.
        near = 220 * (METRES_PER_SAMPLE if unit == "m" else 1)
        wanted = ["%g%s" % (k * step, suffix) for k in range(1, int(rim / step + 1e-9) + 1) if k * step >= near - 1e-9]
        self.assertGreater(len(wanted), 0)
        for fan in ("A", "B"):
            self.assertEqual(sorted(rings.get(fan, [])), sorted(wanted), fan)

    def test_without_a_scale_rings_are_in_samples_and_the_page_says_how_to_set_one(self):
        self.start()
        self.open_page(1600, 1000)
        self.assertTrue(self.browser.evaluate("document.getElementById('rings-metres').disabled"))
        note = self.browser.wait_for("document.getElementById('rings-metres-note').textContent")
        self.assertIn("--metres-per-sample", note)
        self.check_ring_labels("samples", 500)
        self.no_script_errors()

    def test_with_a_scale_rings_in_metres_carry_metres_throughout(self):
        self.start("--metres-per-sample", METRES_PER_SAMPLE)
        self.open_page(1600, 1000)
        self.browser.wait_for("!document.getElementById('rings-metres').disabled")
        self.assertEqual(self.browser.evaluate("document.getElementById('rings-metres-note').textContent"), "")
        self.check_ring_labels("samples", 500)
        self.browser.evaluate("document.getElementById('rings-metres').click()")
        self.check_ring_labels("m", 500 * METRES_PER_SAMPLE)
        self.no_script_errors()


class Coincident(PlotsPage):
    def test_fan_bs_track_on_fan_as_stays_visible_and_says_so(self):
        # The simulator sends one target in both packets: fan B's track is fan A's.
        self.start()
        self.open_page(1600, 1000)
        self.browser.wait_for("Chart.getChart('track-range-chart').data.datasets[0].data.length >= 20", timeout=60)
        labels = self.browser.wait_for(
            "(() => { const l = Chart.getChart('track-range-chart').legend.legendItems.map((i) => i.text);"
            " return l[1].includes(\"on fan A's line\") && l; })()")
        self.assertEqual(labels[0], "fan A")
        same = self.browser.evaluate("(() => { const d = Chart.getChart('track-range-chart').data.datasets;"
                                     " return JSON.stringify(d[0].data) === JSON.stringify(d[1].data); })()")
        self.assertTrue(same, "the fixture: both packets carry one target")

        # Both colours show along the one line: count them in the plot area.
        self.browser.evaluate("document.getElementById('track-range-chart').scrollIntoView()")
        self.browser.wait_for_paint()
        area = self.browser.evaluate("(() => { const c = Chart.getChart('track-range-chart');"
                                     " const r = c.canvas.getBoundingClientRect(); const a = c.chartArea;"
                                     " return [r.left + a.left, r.top + a.top, r.left + a.right, r.top + a.bottom]; })()")
        image = self.screenshot()
        blue = red = 0
        for x in range(int(area[0]) + 2, int(area[2]) - 2):
            for y in range(int(area[1]) + 2, int(area[3]) - 2):
                r, g, b = image.pixel(x, y)
                if b > 120 and r < 110 and g < 170 and b - r > 60:
                    blue += 1
                elif r > 150 and g < 110 and b < 110:
                    red += 1
        self.assertGreater(blue, 20, "fan A's line")
        self.assertGreater(red, blue * 0.3, "fan B's line shows over fan A's (red %d, blue %d)" % (red, blue))
        self.no_script_errors()


if __name__ == "__main__":
    unittest.main()
