"""fanview-web in a browser: headless Chromium (Debian's chromium, its own
profile folder, driven over its DevTools pipe) opens the page while
fanview-sim feeds the program, in the private namespace. The mosaic shows
both fans, the data set number advances, the page's own calibration
controls run a calibration, and no script error is logged.

With FANVIEW_WEB_SCREENSHOT=PATH the screenshot is also written to PATH
(the picture in docs/browser.md)."""
import base64
import json
import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import SANITIZED, TempDirTest, tool  # noqa: E402
from support.pictures import parse_ppm  # noqa: E402
from support.web import SERVED, Web, get, wait_for_status  # noqa: E402
from support.browser import CONTENT_BOX, Browser  # noqa: E402

RATE = 5 if SANITIZED else 10
JET_ZERO = (0, 0, 128)  # the colour of intensity 0: outside the sector and the near zone

# Where each part lies in the 1200 x 800 mosaic: (left, top, width, height).
FAN_B = (0, 0, 400, 800)
CAMERA = (400, 0, 800, 400)
FAN_A = (400, 400, 800, 400)


def near(colour, reference, tolerance=40):
    return all(abs(c - r) <= tolerance for c, r in zip(colour, reference))


def sample(image, box, part, steps=40):
    """Pixels of the screenshot on a grid over one part of the mosaic."""
    left, top, scale = box
    x0, y0, w, h = part
    pixels = []
    for i in range(steps):
        for j in range(steps):
            x = int(left + (x0 + (i + 0.5) * w / steps) * scale)
            y = int(top + (y0 + (j + 0.5) * h / steps) * scale)
            pixels.append(image.pixel(x, y))
    return pixels


class Page(TempDirTest):
    def setUp(self):
        super().setUp()
        self.web = Web(self)
        self.sender = subprocess.Popen([tool("sim"), "--rate", str(RATE)], stderr=subprocess.DEVNULL)
        self.addCleanup(self.sender.kill)
        # Before the first mosaic the page's first picture is refused (503), which
        # the browser logs as an error: the page opens once there is one.
        wait_for_status(lambda s: s["pairsShown"] > 0, timeout=60, what="the first mosaic")
        self.browser = Browser(self.path("profile"))
        self.addCleanup(self.browser.close)
        self.browser.call("Page.navigate", url="http://%s/" % SERVED)

    def number(self):
        return int(self.browser.wait_for("/^\\d+$/.test(document.getElementById('data-set-number').textContent)"
                                         " && document.getElementById('data-set-number').textContent"))

    def screenshot(self):
        png = base64.b64decode(self.browser.call("Page.captureScreenshot", format="png")["data"])
        shot = os.environ.get("FANVIEW_WEB_SCREENSHOT")
        if shot:
            with open(shot, "wb") as f:
                f.write(png)
        ppm = subprocess.run(["convert", "png:-", "-depth", "8", "ppm:-"], input=png, capture_output=True,
                             check=True).stdout
        return parse_ppm(ppm)

    def test_the_page_shows_both_fans_an_advancing_number_and_no_script_error(self):
        first = self.number()
        self.browser.wait_for("document.getElementById('data-set-number').textContent !== '%d'" % first)
        self.assertNotEqual(self.number(), first, "the data set number advances")
        # Both read at once: between two reads the next picture may be loading.
        size = self.browser.wait_for("(m => fanview.view().draws > 0 && [m.width, m.height])"
                                     "(document.getElementById('mosaic'))")
        self.assertEqual(size, [1200, 800])
        self.assertTrue(self.browser.evaluate("fanview.view().webgl"), "the page draws the pairs itself")
        self.assertEqual(self.browser.evaluate("document.getElementById('link-state').textContent"), "Receiving.")
        self.assertEqual(self.browser.evaluate("document.getElementById('geometry').textContent"),
                         "128 beams × 500 samples, ±65°")
        self.browser.wait_for("document.getElementById('overlay').dataset.drawn")
        self.browser.wait_for_paint()

        image = self.screenshot()
        box = self.browser.evaluate(CONTENT_BOX)
        for name, part in (("fan A", FAN_A), ("fan B", FAN_B)):
            pixels = sample(image, box, part)
            outside = sum(1 for p in pixels if near(p, JET_ZERO)) / len(pixels)
            data = sum(1 for p in pixels if not near(p, JET_ZERO) and max(p) > 60) / len(pixels)
            with self.subTest(name):
                self.assertGreater(outside, 0.15, "%s: the colour of 0 around the sector" % name)
                self.assertGreater(data, 0.25, "%s: the sector's data" % name)
        camera = sample(image, box, CAMERA)
        self.assertGreater(sum(1 for p in camera if max(p) < 30) / len(camera), 0.95, "a black camera panel")

        self.assertEqual(self.browser.evaluate("document.getElementById('script-errors').children.length"), 0)
        self.assertEqual(self.browser.events("Runtime.exceptionThrown"), [])
        errors = [e["entry"] for e in self.browser.events("Log.entryAdded") if e["entry"]["level"] == "error"]
        self.assertEqual(errors, [])

    def test_the_rate_is_a_number_while_pairs_come_and_a_dash_while_the_sensor_is_silent(self):
        panel = ("[document.getElementById('link-state').textContent,"
                 " document.getElementById('frame-rate').textContent]")
        self.browser.wait_for("/^\\d+\\.\\d$/.test(document.getElementById('frame-rate').textContent)")
        self.sender.kill()
        self.sender.wait()
        # One status answer fills both: the banner and the rate agree.
        state, rate = self.browser.wait_for("document.getElementById('link-state').textContent"
                                            ".startsWith('No data from the sensor for') && " + panel, timeout=60)
        self.assertEqual(rate, "–", state)

    def test_a_calibration_run_through_the_pages_buttons(self):
        self.number()
        self.browser.evaluate("document.getElementById('calibration-start').click()")
        self.browser.wait_for("document.getElementById('calibration-state').textContent === 'running'")
        self.browser.wait_for("document.getElementById('calibration-fit').textContent.startsWith('Y = a')")
        self.browser.wait_for("Number(document.getElementById('calibration-points').textContent) >= 10")
        self.browser.evaluate("document.getElementById('calibration-stop').click()")
        self.browser.wait_for("document.getElementById('calibration-state').textContent === 'not running'")
        _, _, body = get("/calibration")
        run = json.loads(body)  # stopped: it gains no more points
        # The page's next look at the run fetches the points it has not yet.
        self.browser.wait_for("document.getElementById('calibration-points').textContent === '%d' && "
                              "Chart.getChart('calibration-chart').data.datasets[0].data.length === %d"
                              % (run["pointCount"], run["pointCount"]))
        shown = int(self.browser.evaluate("document.getElementById('calibration-points').textContent"))
        drawn = self.browser.evaluate("Chart.getChart('calibration-chart').data.datasets.map(d => d.data.length)")
        self.assertEqual((run["running"], run["pointCount"]), (False, shown))
        self.assertEqual(drawn[0], shown, "every point drawn")
        self.assertGreater(drawn[1], 2, "the curve drawn")
        fit = self.browser.evaluate("document.getElementById('calibration-fit').textContent")
        shown_fit = re.fullmatch(r"Y = a·e\^\(b·X\), a = (\S+), b = (\S+)", fit)
        self.assertIsNotNone(shown_fit, fit)
        self.assertAlmostEqual(float(shown_fit.group(1)), run["a"], delta=abs(run["a"]) * 1e-5)
        self.assertAlmostEqual(float(shown_fit.group(2)), run["b"], delta=abs(run["b"]) * 1e-5)
        self.assertEqual(self.browser.evaluate("document.getElementById('script-errors').children.length"), 0)
        _, _, csv = get("/calib.csv")
        self.assertEqual(len(csv.decode().split("\n")), shown + 4)


if __name__ == "__main__":
    unittest.main()
