"""Two heads in headless Chromium: fanview-web --sensor with two fanview-sim
heads of their own geometries (from 127.0.0.2 and 127.0.0.3) and a stranger
(127.0.0.4). The page shows both mosaics, each with its name and its own
pairs; pausing pauses both; a step goes to the sensor under the pointer, or
by time to the one whose pair came next; a probe on the second mosaic names
that sensor; the stranger is named; /?sensor=NAME gives one sensor the page.

With FANVIEW_SENSORS_SCREENSHOT=PATH the overview is also written to PATH
(the picture in docs/browser.md)."""
import base64
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.browser import Browser  # noqa: E402
from support.processes import SANITIZED, TempDirTest, tool  # noqa: E402
from support.web import SERVED, Web, wait_for_status  # noqa: E402

RATE = 5 if SANITIZED else 10
HEADS = [("ahead", "127.0.0.2", ["--seed", "4"], 128),
         ("down", "127.0.0.3", ["--seed", "9", "--beams", "64", "--samples", "300", "--half-angle", "40"], 64)]

# The frames' hooks, in the order of the sensors.
FRAMES = "[...document.querySelectorAll('#sensor-frames iframe')].map((f) => f.contentWindow.fanview || null)"
SHOWN = "%s.map((h) => h && h.shown() ? [h.sensor, h.shown().pair, h.shown().beamCount, h.playing()] : null)" % FRAMES


class TwoHeadsOnThePage(TempDirTest):
    def setUp(self):
        super().setUp()
        options = [word for name, address, _, _ in HEADS for word in ("--sensor", "%s=%s" % (name, address))]
        self.web = Web(self, "--history", 120, "--metres-per-sample", 0.05, *options)
        for _, address, sim_options, _ in HEADS + [("", "127.0.0.4", ["--seed", "2"], 0)]:
            sender = subprocess.Popen([tool("sim"), "--source", address, "--rate", str(RATE), *sim_options],
                                      stderr=subprocess.DEVNULL)
            self.addCleanup(sender.wait)
            self.addCleanup(sender.kill)
        wait_for_status(lambda s: all(s["sensors"][name]["pairs"] >= 3 * RATE for name, _, _, _ in HEADS),
                        timeout=60, what="three seconds of both heads")

    def open(self, path="/", width=1600, height=900):
        browser = Browser(self.path("profile"), width=width, height=height)
        self.addCleanup(browser.close)
        browser.call("Page.navigate", url="http://%s%s" % (SERVED, path))
        return browser

    def shown(self, browser):
        return browser.wait_for("(s => s.every((f) => f !== null) && s)(%s)" % SHOWN, timeout=60)

    def settled(self, browser):
        """What every frame shows once it stayed for a second (a picture on
        its way when the frames paused may still come)."""
        last, since = self.shown(browser), time.monotonic()
        while time.monotonic() - since < 1.0:
            time.sleep(0.2)
            now = self.shown(browser)
            if now != last:
                last, since = now, time.monotonic()
        return last

    def frame_centre(self, browser, index):
        return browser.evaluate("(() => { const r = document.querySelectorAll('#sensor-frames iframe')[%d]"
                                ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()"
                                % index)

    def point_at_frame(self, browser, index):
        x, y = self.frame_centre(browser, index)
        browser.call("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y)
        browser.wait_for("document.querySelectorAll('#sensor-frames iframe')[%d].classList.contains('pointed')" % index)

    def test_both_mosaics_pause_step_and_probe_by_sensor(self):
        browser = self.open()
        browser.wait_for("document.body.classList.contains('overview')")
        shown = self.shown(browser)
        self.assertEqual([(sensor, beams) for sensor, _, beams, _ in shown],
                         [(name, beams) for name, _, _, beams in HEADS], "each mosaic its own head's pairs")
        self.assertEqual(browser.evaluate("[...document.querySelectorAll('#sensor-frames iframe')]"
                                          ".map((f) => f.contentDocument.getElementById('sensor-title').textContent)"),
                         [name for name, _, _, _ in HEADS])
        browser.wait_for("document.getElementById('all-unknown').textContent.includes('127.0.0.4')")

        # Space pauses both; they stay.
        browser.press(" ")
        browser.wait_for("document.getElementById('all-play-pause').textContent === 'Play all'")
        paused = self.settled(browser)
        self.assertEqual([playing for _, _, _, playing in paused], [False, False])
        time.sleep(1)
        self.assertEqual(self.shown(browser), paused, "both stay paused")

        # A step goes to the sensor under the pointer only.
        self.point_at_frame(browser, 1)
        browser.press("ArrowRight")
        browser.wait_for("%s[1].shown().pair === %d" % (FRAMES, paused[1][1] + 1))
        self.assertEqual(self.shown(browser)[0], paused[0])
        browser.press("ArrowLeft")
        browser.wait_for("%s[1].shown().pair === %d" % (FRAMES, paused[1][1]))

        # By time: each step moves one sensor on, to the pair that came next
        # of either, so their times never go back.
        browser.evaluate("{ const s = document.getElementById('step-what'); s.value = 'time';"
                         " s.dispatchEvent(new Event('change')); } true")
        times, movers = [], set()
        before = self.shown(browser)
        for _ in range(6):
            # The next pair of each is known (the track comes once a second).
            browser.wait_for("%s.every((h) => h.timeOfPair(h.shown().pair + 1) !== null)" % FRAMES, timeout=30)
            browser.press("ArrowRight")
            after = browser.wait_for("(s => s[0] + s[1] === %d && s)(%s.map((h) => h.shown().pair))"
                                     % (before[0][1] + before[1][1] + 1, FRAMES), timeout=30)
            moved = [k for k in range(2) if after[k] != before[k][1]]
            self.assertEqual(len(moved), 1, (before, after))
            self.assertEqual(after[moved[0]], before[moved[0]][1] + 1)
            times.append(browser.evaluate("%s[%d].timeOfPair(%d)" % (FRAMES, moved[0], after[moved[0]])))
            movers.add(moved[0])
            before = self.shown(browser)
        self.assertEqual(times, sorted(times), "the pairs of both sensors in the order they came")
        self.assertEqual(movers, {0, 1}, "both heads' pairs come in turn")

        # A probe on the second mosaic names its sensor, fan and cell.
        box = browser.evaluate("(() => { const f = document.querySelectorAll('#sensor-frames iframe')[1];"
                               " const r = f.getBoundingClientRect();"
                               " const m = f.contentDocument.getElementById('mosaic').getBoundingClientRect();"
                               " return [r.left + m.left, r.top + m.top, m.width / 1200]; })()")
        left, top, scale = box
        # 340 pixels down fan A's centre line: past the blank near the apex.
        browser.call("Input.dispatchMouseEvent", type="mouseMoved", x=left + 800.5 * scale, y=top + 740.5 * scale)
        measured = browser.wait_for("(t => t.startsWith('down: fan A, beam') && t)(document.querySelectorAll("
                                    "'#sensor-frames iframe')[1].contentDocument.getElementById('sensor-measure')"
                                    ".textContent)")
        self.assertIn(", sample ", measured)
        self.assertEqual(browser.evaluate("document.querySelectorAll('#sensor-frames iframe')[0].contentDocument"
                                          ".getElementById('sensor-measure').textContent"), "")

        # Play again: both move on.
        browser.press(" ")
        browser.wait_for("%s.every((h) => h.playing())" % FRAMES)
        browser.wait_for("(s => s[0] > %d && s[1] > %d)(%s.map((h) => h.shown().pair))"
                         % (before[0][1], before[1][1], FRAMES), timeout=60)
        for k in range(2):
            self.assertEqual(browser.evaluate("[...document.querySelectorAll('#sensor-frames iframe')[%d]"
                                              ".contentDocument.getElementById('script-errors').children].length"
                                              % k), 0)
        screenshot = os.environ.get("FANVIEW_SENSORS_SCREENSHOT")
        if screenshot:
            shot = browser.call("Page.captureScreenshot", format="png")
            with open(screenshot, "wb") as f:
                f.write(base64.b64decode(shot["data"]))

    def test_one_sensor_given_the_whole_page(self):
        browser = self.open("/?sensor=down")
        browser.wait_for("window.fanview && fanview.shown() && fanview.shown().beamCount === 64")
        self.assertFalse(browser.evaluate("document.body.classList.contains('overview')"))
        self.assertEqual(browser.evaluate("[fanview.sensor, document.getElementById('sensor-title').textContent,"
                                          " document.getElementById('sensor-bar').hidden]"), ["down", "down", False])
        self.assertTrue(browser.evaluate("fanview.link()").startswith("http://%s/?sensor=down&pair=" % SERVED))
        href = browser.evaluate("document.getElementById('save-picture').getAttribute('href')")
        self.assertRegex(href, r"^/snapshot\.png\?pair=\d+&sensor=down$")
        browser.wait_for("document.getElementById('unknown-senders').textContent.includes('127.0.0.4')")


if __name__ == "__main__":
    unittest.main()
