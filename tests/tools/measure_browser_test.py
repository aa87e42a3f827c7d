"""Measuring on fanview-web's page in headless Chromium (Debian's chromium,
its own profile folder, driven over its DevTools pipe), in the private
namespace: the readout under the pointer against /probe, the ruler's
distance, the range rings' radii on a screenshot, and the target track's
points against the header fields sent.

Mosaic pixels are worked out here from the picture's box on the page
(object-fit: contain) and the fans' places in the 1200 x 800 mosaic: fan A's
apex at column 800, row 400, opening downwards; fan B's at column 399, row
400, opening to the left."""
import base64
import json
import math
import os
import re
import socket
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import SANITIZED, TempDirTest, tool  # noqa: E402
from support import packets  # noqa: E402
from support.packets import SENSOR_GROUP, SENSOR_PORT, header, udp_frame, write_pcap  # noqa: E402
from support.pictures import parse_ppm  # noqa: E402
from support.web import SERVED, Web, get, status, wait_for_receive_window, wait_for_status  # noqa: E402
from support.browser import Browser  # noqa: E402

RATE = 5 if SANITIZED else 10
# The page's hook for tests (window.fanview): the detail of the picture shown.
SHOWN = "(window.fanview && fanview.shown())"
METRES_PER_SAMPLE = 0.05
FAN_RADIUS = 400  # mosaic pixels from the apex to the last sample
NEAR_BLANK = 220  # samples

# The picture's box on the page: left, top, CSS pixels per mosaic pixel.
CONTENT_BOX = """(() => {
  const r = document.getElementById('mosaic').getBoundingClientRect();
  const scale = Math.min(r.width / 1200, r.height / 800);
  return [r.left + (r.width - 1200 * scale) / 2, r.top + (r.height - 800 * scale) / 2, scale];
})()"""


def fan_point(fan, radius, bearing_deg):
    """Mosaic point (x, y) `radius` pixels from the fan's apex at the bearing."""
    t = math.radians(bearing_deg)
    along, across = radius * math.cos(t), radius * math.sin(t)
    if fan == "A":
        return 800 + across, 400 + along
    return 399 - along, 400 + across  # fan B: turned a quarter turn clockwise


def read_number(text):
    return float(text.replace("−", "-").replace("°", "").replace("+", ""))


class MeasurePage(TempDirTest):
    def start(self, *options):
        self.web = Web(self, "--metres-per-sample", METRES_PER_SAMPLE, *options)
        self.browser = Browser(self.path("profile"))
        self.addCleanup(self.browser.close)
        self.browser.call("Page.navigate", url="http://%s/" % SERVED)

    def feed(self, *options):
        sender = subprocess.Popen([tool("sim"), "--rate", str(RATE), *map(str, options)], stderr=subprocess.DEVNULL)
        self.addCleanup(sender.wait)
        self.addCleanup(sender.kill)
        return sender

    def shown(self):
        return self.browser.wait_for("%s && fanview.shown().sampleCount > 0 && "
                                     "document.getElementById('overlay').dataset.drawn && fanview.shown()" % SHOWN)

    def client(self, x, y):
        """The page point over the centre of mosaic pixel (x, y)."""
        left, top, scale = self.browser.evaluate(CONTENT_BOX)
        return left + (x + 0.5) * scale, top + (y + 0.5) * scale

    def mouse(self, kind, x, y, **fields):
        cx, cy = self.client(x, y)
        self.browser.call("Input.dispatchMouseEvent", type=kind, x=cx, y=cy, **fields)

    def text(self, element_id):
        return self.browser.evaluate("document.getElementById('%s').textContent" % element_id)

    def readout_at(self, x, y):
        """Moves the pointer over mosaic pixel (x, y); the readout once it
        names that pixel: (pair, {cell name: text})."""
        self.mouse("mouseMoved", x, y)
        # One evaluation: the readout changes with every picture.
        where, cells = self.browser.wait_for(
            "(() => { const t = document.getElementById('readout-where').textContent;"
            " return t.includes('mosaic pixel (%d, %d)') && [t, Object.fromEntries(['fan', 'beam', 'sample',"
            " 'bearing', 'intensity', 'metres'].map((n) => [n, document.getElementById('readout-' + n)"
            ".textContent]))]; })()" % (x, y))
        return int(re.match(r"Pair (\d+)", where).group(1)), cells

    def drag(self, start, end):
        self.mouse("mousePressed", *start, button="left", buttons=1, clickCount=1)
        for k in range(1, 9):
            self.mouse("mouseMoved", start[0] + (end[0] - start[0]) * k / 8, start[1] + (end[1] - start[1]) * k / 8,
                       button="left", buttons=1)
        self.mouse("mouseReleased", *end, button="left", buttons=0, clickCount=1)

    def no_script_errors(self):
        self.assertEqual(self.text("script-errors"), "")
        self.assertEqual(self.browser.events("Runtime.exceptionThrown"), [])


class Readout(MeasurePage):
    def test_the_readout_shows_what_probe_says_of_the_pixel_under_the_pointer(self):
        self.start()
        self.feed()
        self.shown()
        points = [fan_point("A", 300, 0), fan_point("A", 399, 64.5), fan_point("A", 180, -30),
                  fan_point("B", 250, 40), fan_point("B", 399, -64.5), fan_point("B", 330, 10),
                  (600, 100), (1199, 799), (0, 0), (420, 420), fan_point("A", 150, 0)]
        for x, y in ((round(x), round(y)) for x, y in points):
            with self.subTest(pixel=(x, y)):
                pair, cells = self.readout_at(x, y)
                code, _, body = get("/probe?x=%d&y=%d&pair=%d" % (x, y, pair))
                self.assertEqual(code, 200, body)
                cell = json.loads(body)
                if cell["fan"] is None:
                    self.assertEqual(cells["fan"], "no cell")
                    self.assertEqual({cells[n] for n in cells if n != "fan"}, {"–"})
                    continue
                self.assertEqual(cells["fan"], cell["fan"])
                self.assertEqual(int(cells["beam"]), cell["beam"])
                self.assertEqual(int(cells["sample"]), cell["sample"])
                self.assertAlmostEqual(read_number(cells["bearing"]), cell["bearingDeg"], delta=0.006)
                self.assertEqual(int(cells["intensity"]), cell["intensity"])
                self.assertAlmostEqual(float(cells["metres"]), cell["metres"], delta=0.006)
        # Fan B's mirror of a fan A point, and a point outside both sectors.
        self.assertNotEqual(self.readout_at(*map(round, fan_point("B", 300, 20)))[1]["fan"], "no cell")
        self.assertEqual(self.readout_at(*map(round, fan_point("A", 390, 80)))[1]["fan"], "no cell")
        self.no_script_errors()

    def test_a_still_pointer_follows_the_pictures_and_the_profile_is_its_beam(self):
        self.start()
        self.feed()
        self.shown()
        x, y = map(round, fan_point("A", 320, -20))
        first, cells = self.readout_at(x, y)
        beam = int(cells["beam"])
        later = self.browser.wait_for("(() => { const m = /^Pair (\\d+)/.exec(document.getElementById("
                                      "'readout-where').textContent); return m && Number(m[1]) > %d && "
                                      "Number(m[1]); })()" % first)
        self.assertGreater(later, first)
        # The profile follows the pair too: wait until it names the pair it shows.
        title, drawn = self.browser.wait_for(
            "(() => { const t = document.getElementById('profile-title').textContent;"
            " return /^Beam %d of pair \\d+/.test(t) && [t, Chart.getChart('profile-chart').data.datasets.map("
            "(d) => d.data.map((p) => p.y))]; })()" % beam)
        pair = int(re.match(r"Beam \d+ of pair (\d+)", title).group(1))
        code, _, body = get("/profile.json?beam=%d&pair=%d" % (beam, pair))
        self.assertEqual(code, 200, body)
        served = json.loads(body)
        self.assertEqual(drawn, [served["first"], served["second"]])
        self.assertEqual(len(drawn[0]), self.browser.evaluate("fanview.shown().sampleCount"))


class ProfileMark(MeasurePage):
    def test_the_profile_marks_the_pointers_sample_on_a_range_axis_in_metres(self):
        self.start()
        self.feed("--beams", 64, "--samples", 600)
        self.shown()
        self.browser.wait_for("%s && fanview.shown().sampleCount === 600" % SHOWN)
        # Points along one beam and across beams: the mark follows the sample,
        # whichever beam the profile shows.
        for x, y in [fan_point("A", 200, 10), fan_point("A", 300, 10), fan_point("A", 390, -40),
                     fan_point("B", 250, 20)]:
            x, y = round(x), round(y)
            with self.subTest(pixel=(x, y)):
                _, cells = self.readout_at(x, y)
                sample = int(cells["sample"])
                metres = sample * METRES_PER_SAMPLE
                mark = self.browser.wait_for(
                    "(() => { const c = Chart.getChart('profile-chart'); const t = document.getElementById("
                    "'profile-title').textContent; const line = c.canvas.parentElement.querySelector('.chart-cursor');"
                    " return t.startsWith('Beam %s of pair') && line.style.display === 'block' &&"
                    " Math.abs(parseFloat(line.style.left) - c.scales.x.getPixelForValue(%r)) < 1 &&"
                    " [c.options.scales.x.title.text, c.scales.x.max, parseFloat(line.style.left),"
                    " c.chartArea.left, c.chartArea.right]; })()" % (cells["beam"], metres))
                title, axis_max, left, area_left, area_right = mark
                self.assertEqual(title, "range (m)")
                self.assertAlmostEqual(axis_max, 599 * METRES_PER_SAMPLE, delta=1e-9)
                # Where the plot's own proportions put that range.
                self.assertAlmostEqual(left, area_left + (area_right - area_left) * metres / axis_max, delta=1)
        self.no_script_errors()


class Ruler(MeasurePage):
    def test_a_drag_shows_the_distance_and_both_ends_and_esc_clears_it(self):
        self.start()
        self.feed("--beams", 64, "--samples", 800)
        self.shown()
        samples_per_pixel = 800 / FAN_RADIUS
        # (start, end) in mosaic pixels; each end's (range, bearing) is worked
        # out from the points' own polar form.
        cases = [("A", fan_point("A", 250, -30), fan_point("A", 380, 45)),
                 ("A", (700, 600), (900, 600)),
                 ("B", fan_point("B", 300, 0), fan_point("B", 300, 60)),
                 ("B", (100, 200), (300, 700))]
        for fan, start, end in cases:
            with self.subTest(fan=fan, start=start, end=end):
                self.drag(start, end)
                expected = math.dist(start, end) * samples_per_pixel
                text = self.browser.wait_for("(() => { const t = document.getElementById('ruler-distance')"
                                             ".textContent; return t.startsWith('Fan') && t; })()")
                shown = re.fullmatch(r"Fan (A|B): ([\d.]+) samples, ([\d.]+) m", text)
                self.assertIsNotNone(shown, text)
                self.assertEqual(shown.group(1), fan)
                self.assertAlmostEqual(float(shown.group(2)), expected, delta=0.11)
                self.assertAlmostEqual(float(shown.group(3)), expected * METRES_PER_SAMPLE, delta=0.011)
                ends = re.findall(r"([\d.]+) samples \([\d.]+ m\) at ([−+]?[\d.]+)°", self.text("ruler-ends"))
                self.assertEqual(len(ends), 2, self.text("ruler-ends"))
                for (range_text, bearing_text), point in zip(ends, (start, end)):
                    if fan == "A":
                        along, across = point[1] - 400, point[0] - 800
                    else:
                        along, across = 399 - point[0], point[1] - 400
                    self.assertAlmostEqual(float(range_text), math.hypot(along, across) * samples_per_pixel,
                                           delta=0.11)
                    self.assertAlmostEqual(read_number(bearing_text),
                                           math.degrees(math.atan2(across, along)), delta=0.11)
        self.drag((700, 600), (200, 400))
        self.browser.wait_for("document.getElementById('ruler-distance').textContent.includes('one fan')")
        self.browser.call("Input.dispatchKeyEvent", type="keyDown", key="Escape", code="Escape",
                          windowsVirtualKeyCode=27)
        self.browser.wait_for("document.getElementById('ruler-distance').textContent.startsWith('Drag')")
        self.no_script_errors()


class Rings(MeasurePage):
    def ring_radii(self, image, box, fan, bearing_deg):
        """Mosaic radii along a ray where the screenshot shows the rings'
        colour, one per run of such pixels (its middle)."""
        left, top, scale = box
        found, run = [], []
        steps = int(FAN_RADIUS * scale * 4)
        # From 4 pixels out: fan A's rim ring ends beside fan B's apex.
        for k in range(int(4 * scale * 4), steps + 1):
            radius = k / (scale * 4)
            x, y = fan_point(fan, radius, bearing_deg)
            r, g, b = image.pixel(int(left + (x + 0.5) * scale), int(top + (y + 0.5) * scale))
            if r > 150 and b > 150 and g < 140:
                run.append(radius)
            elif run:
                found.append((run[0] + run[-1]) / 2)
                run = []
        if run:
            found.append((run[0] + run[-1]) / 2)
        return found

    def screenshot(self):
        png = base64.b64decode(self.browser.call("Page.captureScreenshot", format="png")["data"])
        ppm = subprocess.run(["convert", "png:-", "-depth", "8", "ppm:-"], input=png, capture_output=True,
                             check=True).stdout
        return parse_ppm(ppm)

    def check_rings(self, sample_count, unit_metres):
        self.browser.wait_for("%s && fanview.shown().sampleCount === %d" % (SHOWN, sample_count))
        # The unit too: the text of the unit before a click may still be shown.
        unit = "m" if unit_metres else "samples"
        rim = "%g m" % (sample_count * METRES_PER_SAMPLE) if unit_metres else "%d samples" % sample_count
        step_text = self.browser.wait_for("(() => { const t = document.getElementById('rings-step').textContent;"
                                          " return t.includes(', %s to the rim') && /^Rings every [0-9.]+ %s,/.test(t)"
                                          " && t; })()" % (rim, unit))
        step = float(re.match(r"Rings every ([\d.]+) (samples|m)", step_text).group(1))
        mantissa = step / 10 ** math.floor(math.log10(step))
        self.assertIn(round(mantissa, 6), (1, 2, 5), "a round step: %s" % step_text)
        per_sample = METRES_PER_SAMPLE if unit_metres else 1
        expected = [FAN_RADIUS * k * step / per_sample / sample_count
                    for k in range(1, int(sample_count * per_sample / step + 1e-9) + 1)
                    if k * step / per_sample >= NEAR_BLANK]
        self.browser.wait_for_paint()  # the text is written as the overlay is drawn
        image = self.screenshot()
        box = self.browser.evaluate(CONTENT_BOX)
        tolerance = 1.0 / box[2] + 0.5
        for fan in ("A", "B"):
            for bearing in (-25, 35):
                with self.subTest(samples=sample_count, metres=unit_metres, fan=fan, bearing=bearing):
                    found = self.ring_radii(image, box, fan, bearing)
                    self.assertEqual(len(found), len(expected), (found, expected))
                    for seen, wanted in zip(found, expected):
                        self.assertAlmostEqual(seen, wanted, delta=tolerance)

    def test_rings_lie_at_their_ranges_on_both_fans_and_follow_the_geometry(self):
        self.start()
        sender = self.feed("--samples", 500)
        self.shown()
        # The rings alone over the page's dark background.
        self.browser.evaluate("document.getElementById('mosaic').style.visibility = 'hidden'")
        self.browser.evaluate("document.getElementById('bearings-on').click()")
        self.check_rings(500, False)
        self.browser.evaluate("document.getElementById('rings-metres').click()")
        self.check_rings(500, True)
        sender.kill()
        sender.wait()
        self.feed("--samples", 1200, "--beams", 40, "--half-angle", 30)
        self.check_rings(1200, True)
        drawn = int(self.browser.evaluate("document.getElementById('overlay').dataset.drawn"))
        self.browser.evaluate("document.getElementById('rings-on').click()")
        self.browser.wait_for("Number(document.getElementById('overlay').dataset.drawn) > %d" % drawn)
        self.browser.wait_for_paint()
        image = self.screenshot()
        self.assertEqual(self.ring_radii(image, self.browser.evaluate(CONTENT_BOX), "A", 10), [], "rings off")
        self.no_script_errors()


class Together(MeasurePage):
    """With FANVIEW_MEASURE_SCREENSHOT=PATH the screenshot is written to PATH
    (the picture in docs/browser.md)."""

    def test_readout_ruler_rings_and_both_plots_at_once(self):
        self.web = Web(self, "--metres-per-sample", METRES_PER_SAMPLE)
        self.browser = Browser(self.path("profile"), 1500, 1330)
        self.addCleanup(self.browser.close)
        self.browser.call("Page.navigate", url="http://%s/" % SERVED)
        self.feed()
        self.shown()
        self.browser.wait_for("Chart.getChart('track-range-chart').data.datasets[0].data.length > 20")
        self.drag(fan_point("A", 260, -40), fan_point("A", 370, 5))
        self.browser.wait_for("document.getElementById('ruler-distance').textContent.startsWith('Fan A')")
        _, cells = self.readout_at(*map(round, fan_point("A", 330, 30)))
        self.assertEqual(cells["fan"], "A")
        self.browser.wait_for("document.getElementById('profile-title').textContent.startsWith('Beam')")
        self.assertGreater(self.browser.evaluate("Chart.getChart('profile-chart').data.datasets[1].data.length"), 0)
        self.browser.evaluate("document.getElementById('measure').scrollIntoView()")
        self.browser.wait_for_paint()
        png = base64.b64decode(self.browser.call("Page.captureScreenshot", format="png")["data"])
        shot = os.environ.get("FANVIEW_MEASURE_SCREENSHOT")
        if shot:
            with open(shot, "wb") as f:
                f.write(png)
        self.no_script_errors()


def crafted_pair(index, beams, samples, half_angle):
    """Both datagrams of one pair whose packets carry different targets."""
    block = bytes((b + s) & 0xFF for b in range(beams) for s in range(samples))
    first = header(index, 0, beams, samples, half_angle, (index * 7) % beams, (index * 13) % samples, 1000 + index)
    second = header(index, 1, beams, samples, half_angle, (index * 5 + 3) % beams, (index * 11 + 1) % samples,
                    5000 - index)
    return first + block, second + block


class Track(MeasurePage):
    def test_the_track_plots_the_header_fields_sent_and_a_click_goes_to_the_pair(self):
        self.start()
        beams, samples, half_angle, count = 32, 600, 50.0, 40
        wait_for_receive_window()
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
        pairs = [crafted_pair(i, beams, samples, half_angle) for i in range(count)]
        # At most 20 pairs/s, each once the one before is composed (or has
        # had 10 s): a slow build would lose pairs to the full ring.
        sent_at = []
        composed = status()["pairsShown"]
        for first, second in pairs:
            if sent_at:
                time.sleep(max(0, sent_at[-1] + 1 / 20 - time.monotonic()))
            sender.sendto(first, (SENSOR_GROUP, SENSOR_PORT))
            sender.sendto(second, (SENSOR_GROUP, SENSOR_PORT))
            sent_at.append(time.monotonic())
            try:
                composed = wait_for_status(lambda s: s["pairsShown"] > composed, timeout=10,
                                           what="the pair composed")["pairsShown"]
            except AssertionError:
                pass  # lost: the track is judged by what arrived
        sender.close()
        _, _, body = get("/track.json")
        records = json.loads(body)
        # A loaded machine may lose a pair before it is numbered: the plot is
        # compared with what was sent for each pair the track holds.
        received = [r["dataSetNumber"] for r in records]
        self.assertGreaterEqual(len(received), count * 3 // 4, received)
        self.browser.wait_for("Chart.getChart('track-level-chart').data.datasets[0].data.length === %d"
                              % len(received))
        drawn = self.browser.evaluate("Object.fromEntries(['range', 'bearing', 'level'].map((n) => [n, "
                                      "Chart.getChart('track-' + n + '-chart').data.datasets.map((d) => d.data)]))")

        def bearing(beam):
            return half_angle - beam * 2 * half_angle / (beams - 1)

        sent = {"range": ([(i * 13) % samples for i in received], [(i * 11 + 1) % samples for i in received]),
                "bearing": ([bearing((i * 7) % beams) for i in received],
                            [bearing((i * 5 + 3) % beams) for i in received]),
                "level": ([1000 + i for i in received], [5000 - i for i in received])}
        for name, (first, second) in sent.items():
            with self.subTest(name):
                for shown, wanted in zip(drawn[name], (first, second)):
                    self.assertEqual([point["y"] for point in shown], wanted)
        times = [point["x"] for point in drawn["level"][0]]
        self.assertEqual(times, [r["seconds"] for r in records])
        self.assertAlmostEqual(times[-1] - times[0], sent_at[received[-1]] - sent_at[received[0]], delta=0.5)

        # A click on the 10th point shows its pair.
        target = records[9]
        self.browser.evaluate("document.getElementById('track-level-chart').scrollIntoView()")
        where = self.browser.evaluate("(() => { const c = Chart.getChart('track-level-chart');"
                                      " const r = c.canvas.getBoundingClientRect();"
                                      " return [r.left + c.scales.x.getPixelForValue(%r),"
                                      " r.top + (c.chartArea.top + c.chartArea.bottom) / 2]; })()" % target["seconds"])
        for kind in ("mousePressed", "mouseReleased"):
            self.browser.call("Input.dispatchMouseEvent", type=kind, x=where[0], y=where[1], button="left",
                              clickCount=1)
        self.browser.wait_for("%s && fanview.shown().pair === %d" % (SHOWN, target["pair"]))
        # The cursor stands at the pair shown on every plot.
        cursors = self.browser.evaluate(
            "['range', 'bearing', 'level'].map((n) => { const c = Chart.getChart('track-' + n + '-chart');"
            " const line = c.canvas.parentElement.querySelector('.chart-cursor');"
            " return [line.style.display, parseFloat(line.style.left) - c.scales.x.getPixelForValue(%r)]; })"
            % target["seconds"])
        for display, offset in cursors:
            self.assertEqual(display, "block")
            self.assertAlmostEqual(offset, 0, delta=1)
        self.no_script_errors()


class CaptureTrackPolls(TempDirTest):
    """The page's requests for the track of a recorded run, counted by the
    browser: a finished capture's is asked once; a growing one's polls get
    empty answers, no errors, and stop once the file stops growing."""

    def open_page(self, capture):
        web = Web(self, "--capture", capture)
        browser = Browser(self.path("profile-%d" % len(os.listdir(self.dir))))
        self.addCleanup(browser.close)
        browser.call("Network.enable")
        browser.call("Page.navigate", url="http://%s/" % SERVED)
        return web, browser

    @staticmethod
    def requests(browser, path):
        return [e for e in browser.events("Network.requestWillBeSent")
                if e["request"]["url"].split("?")[0].endswith(path)]

    def wait_for_status_polls(self, browser, count):
        """Until the page has asked /status `count` more times (every 0.5 s):
        time for the track's poll (every 1 s) to have come, told by the page."""
        seen = len(self.requests(browser, "/status"))
        deadline = time.monotonic() + 60
        while len(self.requests(browser, "/status")) < seen + count:
            self.assertLess(time.monotonic(), deadline, "the page stopped asking for /status")
            time.sleep(0.2)

    def console_errors(self, browser):
        return [e["entry"] for e in browser.events("Log.entryAdded") if e["entry"]["level"] == "error"]

    def test_a_finished_capture_is_asked_once(self):
        finished = self.path("finished.pcap")
        write_pcap(finished, [record for i in range(20) for record in cells_records(i)])
        written_long_ago = time.time() - 3600
        os.utime(finished, (written_long_ago, written_long_ago))
        web, browser = self.open_page(finished)
        browser.wait_for("Chart.getChart('track-level-chart').data.datasets[0].data.length === 20")
        self.wait_for_status_polls(browser, 8)
        self.assertEqual([e["request"]["url"] for e in self.requests(browser, "/track.json")],
                         ["http://%s/track.json" % SERVED])
        self.assertEqual(self.console_errors(browser), [])
        self.assertEqual(web.stop(), 0)
        self.assertEqual(web.sanitizer_reports(), [])

    def test_a_growing_capture_is_polled_without_errors_until_it_stops_growing(self):
        growing = self.path("growing.pcap")
        write_pcap(growing, [record for i in range(10) for record in cells_records(i)])
        web, browser = self.open_page(growing)
        browser.wait_for("Chart.getChart('track-level-chart').data.datasets[0].data.length === 10")
        # Pairs written one at a time, each once the page has plotted the one before.
        for i in range(10, 16):
            append_pcap(growing, cells_records(i))
            browser.wait_for("Chart.getChart('track-level-chart').data.datasets[0].data.length === %d" % (i + 1))
        # Still for 5 s: no longer growing; the page hears it and asks a last time.
        wait_for_status(lambda s: not s["capture"]["growing"], timeout=60, what="the capture no longer growing")
        self.wait_for_status_polls(browser, 6)
        asked = self.requests(browser, "/track.json")
        self.assertGreater(len(asked), 6, "a growing capture's track is polled")
        self.assertTrue(all("/track.json?from=" in e["request"]["url"] for e in asked[1:]), asked)
        answers = [e["response"]["status"] for e in browser.events("Network.responseReceived")
                   if "/track.json" in e["response"]["url"]]
        self.assertEqual(set(answers), {200})
        self.assertEqual(self.console_errors(browser), [])
        self.wait_for_status_polls(browser, 8)
        self.assertEqual(len(self.requests(browser, "/track.json")), len(asked), "no poll once it stopped growing")
        self.assertEqual(browser.evaluate("document.getElementById('script-errors').textContent"), "")
        self.assertEqual(web.stop(), 0)
        self.assertEqual(web.sanitizer_reports(), [])


def cells_records(index):
    """The two (seconds, frame) records of cells pair `index`, 0.1 s apart from the one before."""
    return [(1765846800.0 + 0.1 * index + 0.001 * position, udp_frame(packets.packet(index, position, 16, 300, 30.0)))
            for position in (0, 1)]


def append_pcap(path, records):
    """Appends (seconds, frame) records to a classic pcap file, as a capture being written does."""
    with open(path, "ab") as f:
        for seconds, frame in records:
            f.write(struct.pack("<IIII", int(seconds), int(round(seconds % 1 * 1e6)), len(frame), len(frame)))
            f.write(frame)

if __name__ == "__main__":
    unittest.main()
