"""The page draws the pairs itself (WebGL2 on Chromium's software renderer,
headless, in the private namespace), on a capture made by the test with a
geometry change, a half angle that is not a number and a pair with an empty
block: at 1:1 the picture on the screen is /snapshot.png's in every pixel,
with the default colours and with other palettes through a window; at 8x the
readout names the cell under the pointer; the wheel zooms about the pointer
and a drag pans; a link opens the view it names (live too, where a pair
the history does not hold opens at the live edge); Save picture saves the
snapshot with the same settings; without WebGL2 the page shows the server's
pictures and says so.

With FANVIEW_MOSAIC_SCREENSHOT=PATH the page with another palette, a window
and the colour bar is also written to PATH (the picture in docs/browser.md)."""
import base64
import json
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import packets  # noqa: E402
from support.browser import SHOWS_PICTURE, Browser  # noqa: E402
from support.packets import udp_frame, write_pcap  # noqa: E402
from support.pictures import parse_png  # noqa: E402
from support.processes import SANITIZED, TempDirTest, tool  # noqa: E402
from support.web import SERVED, Web, get, status, wait_for_status  # noqa: E402

NAN = float("nan")
# The capture: (beams, samples, half angle) per pair. Pair 4 changes the
# geometry, a broken pair (its packets of two data sets) comes before pair 6
# and is dropped, pair 7's angle is not a number, pair 8's block is empty
# (the composition reads no block), pair 9 comes back.
GEOMETRIES = [(128, 500, 65.0)] * 4 + [(64, 300, 40.0)] * 3 + [(64, 300, NAN), (0, 300, 40.0), (128, 500, 65.0)]
BROKEN_BEFORE = 6
CHECKED_PAIRS = [3, 4, 6, 7, 8, 9]
# (palette, low, high): the default, and two palettes through a window.
SETTINGS = [("jet", 0, 255), ("viridis", 20, 180), ("grey", 0, 90)]
WIDTH, HEIGHT = 1800, 1100  # room for the mosaic at 1:1 beside the panel

# The page's state once it shows pair %d with palette %r, window %d-%d and
# the picture drawn: the number of pictures drawn.
SHOWS = """(() => {
  const v = window.fanview && fanview.view();
  const s = window.fanview && fanview.shown();
  return s && s.pair === %d && v.palette === %r && v.low === %d && v.high === %d && v.draws > 0 && v.draws;
})()"""
MOSAIC_BOX = """(() => {
  const r = document.getElementById('mosaic').getBoundingClientRect();
  return [r.left, r.top, r.width, r.height];
})()"""


def datagram(index, position, geometry):
    """A packet of the capture; with no beams, the header alone."""
    if geometry[0] == 0:
        return packets.header(index, position, *geometry)
    return packets.packet(index, position, *geometry, cells=True)


def capture_datagrams():
    """The capture's datagrams in order, the broken pair's among them."""
    datagrams = []
    for index, geometry in enumerate(GEOMETRIES):
        if index == BROKEN_BEFORE:
            datagrams += [datagram(200, 0, geometry), datagram(201, 1, geometry)]
        datagrams += [datagram(index, 0, geometry), datagram(index, 1, geometry)]
    return datagrams


def first_difference(shown, expected):
    """None, or the first pixel where two pictures differ and both colours."""
    if (shown.width, shown.height) != (expected.width, expected.height):
        return "size %dx%d, not %dx%d" % (shown.width, shown.height, expected.width, expected.height)
    if shown.data == expected.data:
        return None
    at = next(i for i in range(len(shown.data)) if shown.data[i] != expected.data[i]) // 3
    x, y = at % shown.width, at // shown.width
    return "pixel (%d, %d): %r, not %r" % (x, y, shown.pixel(x, y), expected.pixel(x, y))


def snapshot(pair, palette="jet", low=0, high=255):
    code, _, body = get("/snapshot.png?pair=%d&palette=%s&low=%d&high=%d" % (pair, palette, low, high))
    assert code == 200, body
    return parse_png(body)


class CapturePage(TempDirTest):
    def setUp(self):
        super().setUp()
        start = 1765846800.0  # capture times, seconds since 1970
        records = [(start + 0.05 * (at // 2) + 0.001 * (at % 2), udp_frame(payload))
                   for at, payload in enumerate(capture_datagrams())]
        path = self.path("run.pcap")
        write_pcap(path, records)
        self.web = Web(self, "--capture", path)
        capture = status()["capture"]
        self.assertEqual((capture["pairs"], capture["pairsBroken"]), (len(GEOMETRIES), 1))

    def open_page(self, query="", webgl=True, name="profile"):
        browser = Browser(self.path(name), WIDTH, HEIGHT, webgl=webgl)
        self.addCleanup(browser.close)
        browser.call("Page.navigate", url="http://%s/%s" % (SERVED, query))
        browser.wait_for("window.fanview && fanview.shown()")
        return browser

    def shows(self, browser, pair, palette, low, high):
        browser.wait_for(SHOWS % (pair, palette, low, high), timeout=30)
        browser.wait_for_paint()

    def screenshot_of_mosaic(self, browser):
        """The mosaic's box on the screen, the overlay hidden."""
        browser.evaluate("document.getElementById('overlay').style.visibility = 'hidden'")
        browser.wait_for_paint()
        left, top, width, height = browser.evaluate(MOSAIC_BOX)
        self.assertEqual((width, height), (1200, 800), "at 1:1 the mosaic's box is 1200 x 800 CSS pixels")
        shot = browser.call("Page.captureScreenshot", format="png",
                            clip={"x": left, "y": top, "width": width, "height": height, "scale": 1})
        browser.evaluate("document.getElementById('overlay').style.visibility = ''")
        return parse_png(base64.b64decode(shot["data"]))

    def assertNoScriptError(self, browser):
        self.assertEqual(browser.evaluate("[...document.getElementById('script-errors').children]"
                                          ".map((e) => e.textContent)"), [])
        self.assertEqual(browser.events("Runtime.exceptionThrown"), [])

    def test_pictures_at_one_to_one_equal_the_snapshots_in_every_pixel(self):
        browser = self.open_page("?pair=%d&zoom=1" % CHECKED_PAIRS[0])
        self.assertTrue(browser.evaluate("fanview.view().webgl"), "WebGL2 on the software renderer")
        for pair in CHECKED_PAIRS:
            browser.evaluate("fanview.goToPair(%d)" % pair)
            for palette, low, high in SETTINGS:
                with self.subTest(pair=pair, palette=palette, low=low, high=high):
                    self.assertEqual(browser.evaluate("fanview.setView({palette: %r, low: %d, high: %d})"
                                                      % (palette, low, high)), "")
                    self.shows(browser, pair, palette, low, high)
                    self.assertIsNone(first_difference(self.screenshot_of_mosaic(browser),
                                                       snapshot(pair, palette, low, high)))
        self.assertNoScriptError(browser)

    def test_a_link_opens_its_view_and_copy_link_gives_it_back(self):
        query = "?pair=4&palette=inferno&low=10&high=200&zoom=1"
        browser = self.open_page(query)
        self.shows(browser, 4, "inferno", 10, 200)
        self.assertEqual(browser.evaluate("fanview.view().zoom"), 1)
        self.assertEqual(browser.evaluate("document.getElementById('palette').value"), "inferno")
        self.assertEqual(browser.evaluate("[document.getElementById('window-low').value,"
                                          " document.getElementById('window-high').value]"), ["10", "200"])
        self.assertEqual([browser.evaluate("document.getElementById('colour-bar-%s').textContent" % end)
                          for end in ("low", "high")], ["10", "200"])
        self.assertIsNone(first_difference(self.screenshot_of_mosaic(browser), snapshot(4, "inferno", 10, 200)))
        # Copy link names what is shown, after the controls changed it.
        browser.evaluate("{ const s = document.getElementById('palette'); s.value = 'bone';"
                         " s.dispatchEvent(new Event('change')); } true")
        browser.evaluate("document.getElementById('copy-link').click()")
        link = browser.wait_for("document.getElementById('view-link').value")
        self.assertEqual(link, "http://%s/?pair=4&palette=bone&low=10&high=200&zoom=1" % SERVED)
        other = self.open_page(link[len("http://%s/" % SERVED):], name="other")
        self.shows(other, 4, "bone", 10, 200)
        self.assertIsNone(first_difference(self.screenshot_of_mosaic(other), snapshot(4, "bone", 10, 200)))
        # A window that does not fit is refused and said so; the view stays.
        self.assertIn("0 ≤ low < high ≤ 255", browser.evaluate("fanview.setView({low: 200, high: 100})"))
        self.assertEqual(browser.evaluate("[fanview.view().low, fanview.view().high]"), [10, 200])
        self.assertNoScriptError(browser)

    def test_at_eight_times_the_readout_names_the_cell_under_the_pointer(self):
        browser = self.open_page("?pair=2&palette=grey")
        self.shows(browser, 2, "grey", 0, 255)
        # Fan A's centre line, well inside the fan, and a pixel of fan B.
        for x, y in ((800, 600), (137, 411)):
            with self.subTest(x=x, y=y):
                browser.evaluate("fanview.centreOn(8, %d, %d)" % (x, y))
                left, top, width, _ = browser.evaluate(MOSAIC_BOX)
                self.assertEqual(width, 9600)
                # The middle of the mosaic pixel on the screen.
                screen_x, screen_y = left + (x + 0.5) * 8, top + (y + 0.5) * 8
                browser.call("Input.dispatchMouseEvent", type="mouseMoved", x=screen_x, y=screen_y)
                # The readout names the pixel once its probe has come; a wrong
                # mapping names another and the wait runs out.
                browser.wait_for("document.getElementById('readout-where').textContent"
                                 ".includes('mosaic pixel (%d, %d)')" % (x, y))
                code, _, body = get("/probe?x=%d&y=%d&pair=2" % (x, y))
                self.assertEqual(code, 200)
                cell = json.loads(body)
                for name, key in (("beam", "beam"), ("sample", "sample"), ("intensity", "intensity")):
                    self.assertEqual(browser.evaluate("document.getElementById('readout-%s').textContent" % name),
                                     str(cell[key]))
                # The screen there shows that mosaic pixel's colour, drawn sharp.
                browser.wait_for_paint()
                browser.evaluate("document.getElementById('overlay').style.visibility = 'hidden'")
                browser.wait_for_paint()
                shot = parse_png(base64.b64decode(browser.call(
                    "Page.captureScreenshot", format="png",
                    clip={"x": screen_x - 3, "y": screen_y - 3, "width": 6, "height": 6, "scale": 1})["data"]))
                browser.evaluate("document.getElementById('overlay').style.visibility = ''")
                expected = snapshot(2, "grey").pixel(x, y)
                self.assertEqual({shot.pixel(i, j) for i in range(6) for j in range(6)}, {expected})
        self.assertNoScriptError(browser)

    def test_the_wheel_zooms_about_the_pointer_and_a_drag_off_the_fans_pans(self):
        browser = self.open_page("?pair=2")
        self.shows(browser, 2, "jet", 0, 255)
        left, top, width, _ = browser.evaluate(MOSAIC_BOX)
        scale = width / 1200
        x, y = 800, 600  # fan A
        screen_x, screen_y = left + (x + 0.5) * scale, top + (y + 0.5) * scale
        for _ in range(12):
            browser.call("Input.dispatchMouseEvent", type="mouseWheel", x=screen_x, y=screen_y, deltaX=0, deltaY=-100)
        zoom = browser.wait_for("(z => typeof z === 'number' && z > 8 && z)(fanview.view().zoom)")
        left, top, width, height = browser.evaluate(MOSAIC_BOX)
        self.assertAlmostEqual(width, 1200 * zoom, delta=0.05)  # layout keeps 1/64 pixels
        self.assertAlmostEqual(height, 800 * zoom, delta=0.05)
        # The pixel under the pointer stayed under it (each step places the
        # picture at whole CSS pixels, so the point inside it may move a little).
        self.assertEqual(round((screen_x - left) / zoom - 0.5), x)
        self.assertEqual(round((screen_y - top) / zoom - 0.5), y)
        browser.call("Input.dispatchMouseEvent", type="mouseMoved", x=screen_x, y=screen_y)
        browser.wait_for("document.getElementById('readout-where').textContent"
                         ".includes('mosaic pixel (%d, %d)')" % (x, y))
        # Back to the whole mosaic, then a drag that starts on the camera panel
        # at 2x moves the picture with the pointer.
        browser.evaluate("fanview.centreOn(2, 800, 200)")
        before = browser.evaluate(MOSAIC_BOX)
        start_x, start_y = before[0] + 800 * 2, before[1] + 200 * 2
        browser.call("Input.dispatchMouseEvent", type="mousePressed", x=start_x, y=start_y, button="left", clickCount=1)
        for step in range(1, 6):
            browser.call("Input.dispatchMouseEvent", type="mouseMoved", x=start_x - 30 * step, y=start_y - 20 * step,
                         button="left", buttons=1)
        browser.call("Input.dispatchMouseEvent", type="mouseReleased", x=start_x - 150, y=start_y - 100, button="left",
                     clickCount=1)
        after = browser.evaluate(MOSAIC_BOX)
        self.assertEqual((after[0] - before[0], after[1] - before[1]), (-150, -100))
        self.assertEqual(browser.evaluate("document.getElementById('ruler-ends').textContent"), "",
                         "a pan is not a ruler")
        browser.evaluate("document.getElementById('zoom-fit').click()")
        self.assertEqual(browser.evaluate("fanview.view().zoom"), "fit")
        self.assertNoScriptError(browser)

    def test_save_picture_saves_the_picture_as_shown(self):
        browser = self.open_page("?pair=7&palette=turbo&low=30&high=120")
        self.shows(browser, 7, "turbo", 30, 120)
        folder = self.path("downloads")
        os.mkdir(folder)
        browser.downloads_to(folder)
        browser.evaluate("document.getElementById('save-picture').click()")
        deadline = time.monotonic() + 30
        while not [name for name in os.listdir(folder) if name.endswith(".png")]:
            self.assertLess(time.monotonic(), deadline, "no picture saved")
            time.sleep(0.2)
        name = [name for name in os.listdir(folder) if name.endswith(".png")][0]
        self.assertTrue(re.match(r"pair-000007-set-007\.png$", name), name)
        time.sleep(0.5)  # written whole: a .crdownload is renamed once complete
        with open(os.path.join(folder, name), "rb") as saved:
            self.assertIsNone(first_difference(parse_png(saved.read()), snapshot(7, "turbo", 30, 120)))
        self.assertNoScriptError(browser)

    def test_without_webgl2_the_page_shows_the_servers_pictures_and_says_so(self):
        browser = self.open_page("?pair=5", webgl=False)
        browser.wait_for("fanview.shown().pair === 5 && fanview.view().draws > 0")
        self.assertIn("no WebGL2", browser.evaluate("document.getElementById('view-message').textContent"))
        same = browser.evaluate("%s('/frame.jpg?pair=5')" % SHOWS_PICTURE)
        self.assertTrue(same, "the canvas shows /frame.jpg?pair=5")
        self.assertNoScriptError(browser)

    def test_screenshot_for_the_docs(self):
        shot = os.environ.get("FANVIEW_MOSAIC_SCREENSHOT")
        if not shot:
            self.skipTest("FANVIEW_MOSAIC_SCREENSHOT not set")
        browser = self.open_page("?pair=2&palette=inferno&low=20&high=160")
        self.shows(browser, 2, "inferno", 20, 160)
        png = base64.b64decode(browser.call("Page.captureScreenshot", format="png")["data"])
        subprocess.run(["convert", "png:-", "-resize", "50%", "PNG8:" + shot], input=png, check=True)


class LivePage(TempDirTest):
    """Links on a live sensor: a pair the history holds opens paused on it, one
    it does not hold opens at the live edge and says so."""

    def setUp(self):
        super().setUp()
        self.web = Web(self)
        sender = subprocess.Popen([tool("sim"), "--rate", str(5 if SANITIZED else 10)], stderr=subprocess.DEVNULL)
        self.addCleanup(sender.kill)
        self.held = wait_for_status(lambda s: s["pairs"] >= 20, timeout=60, what="20 pairs in the history")

    def open_page(self, query, name):
        browser = Browser(self.path(name), WIDTH, HEIGHT)
        self.addCleanup(browser.close)
        browser.call("Page.navigate", url="http://%s/%s" % (SERVED, query))
        browser.wait_for("window.fanview && fanview.shown() && fanview.view().draws > 0")
        return browser

    def test_a_link_to_a_pair_held_opens_on_it_and_one_not_held_at_the_live_edge(self):
        held = self.held["firstPair"] + self.held["pairs"] - 5
        browser = self.open_page("?pair=%d&palette=grey&low=5&high=50" % held, "held")
        browser.wait_for("fanview.shown().pair === %d" % held)
        self.assertEqual(browser.evaluate("document.getElementById('play-pause').textContent"), "Play")
        self.assertEqual(browser.evaluate("[fanview.view().palette, fanview.view().low, fanview.view().high]"),
                         ["grey", 5, 50])

        gone = self.held["firstPair"] + 10 ** 6
        browser = self.open_page("?pair=%d" % gone, "gone")
        note = browser.wait_for("document.getElementById('timeline-message').textContent")
        self.assertIn("Pair %d is not in" % gone, note)
        self.assertIn("the live edge is shown", note)
        # Live: the pairs shown advance.
        first = browser.evaluate("fanview.shown().pair")
        browser.wait_for("fanview.shown().pair > %d" % first)
        self.assertEqual(browser.evaluate("document.getElementById('play-pause').textContent"), "Pause")
        self.assertEqual(browser.evaluate("[...document.getElementById('script-errors').children].length"), 0)


if __name__ == "__main__":
    unittest.main()
