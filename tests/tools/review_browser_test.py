"""The review page in headless Chromium (driven over its DevTools pipe, in
the private namespace): live, fed by fanview-sim, and on a capture made by
the test (fanview-web --capture). Pause, steps, Home and End, a drag of the
time line, the speed, two browsers at their own positions, and the page's
downloads: the picture, a clip and a kept stretch.

With FANVIEW_REVIEW_SCREENSHOT=PATH the capture's page with its marks and a
kept stretch is also written to PATH, small (the picture in docs/browser.md)."""
import base64
import json
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import SANITIZED, TempDirTest, run, tool  # noqa: E402
from support.packets import capture_sender, pcap_records  # noqa: E402
from support.pictures import parse_png, probe_video  # noqa: E402
from support.web import SERVED, Web, get, status, wait_for_status  # noqa: E402
from support.browser import SHOWS_PICTURE, Browser  # noqa: E402

RATE = 5 if SANITIZED else 10
CAPTURED_PAIRS = 40
CAPTURE_RATE = 20

# The page's hook for tests (window.fanview): the pair shown and its data set.
SHOWN = "window.fanview && fanview.shown() ? [fanview.shown().pair, fanview.shown().dataSetNumber] : null"
PAIR = "(window.fanview && fanview.shown() ? fanview.shown().pair : null)"
# Every pair the page shows from now on, in order; beside each, what the
# player held as it came, for the message of a test that fails on them.
RECORD_EVENTS = """(async () => {
  const {state} = await import('/player.js');
  window.seenPairs = [];
  window.seenStates = [];
  fanview.onPair((detail) => {
    seenPairs.push(detail.pair);
    seenStates.push({pair: detail.pair, mode: state.mode, playing: state.playing, speed: state.speed,
                     loop: state.loop, a: state.markA && state.markA.pair, b: state.markB && state.markB.pair,
                     wanted: state.wanted, first: state.first, count: state.count, position: state.position,
                     seconds: detail.seconds, secondsNow: state.secondsNow, edgeMisses: state.edgeMisses,
                     capture: state.capture, notice: state.notice});
  });
  return true;
})()"""
CLEAR_EVENTS = "seenPairs.length = 0; seenStates.length = 0; true"
# Whether the picture on the page has the pixels of pair %d's snapshot, and
# of its neighbour's (the page draws the pairs itself, exactly).
SAME_PICTURE = """(async () => {
  const shows = %s;
  return [await shows('/snapshot.png?pair=%%d'), await shows('/snapshot.png?pair=%%d')];
})()""" % SHOWS_PICTURE


def png_pixels(png):
    image = parse_png(png)
    return image.width, image.height, image.data


def text(browser, element):
    return browser.evaluate("document.getElementById('%s').textContent" % element)


class ReviewPage(TempDirTest):
    """Helpers: a browser on the page, the pair it shows, and its checks."""

    def open_page(self, name="profile"):
        browser = Browser(self.path(name))
        self.addCleanup(browser.close)
        browser.call("Page.navigate", url="http://%s/" % SERVED)
        browser.wait_for("%s !== null && fanview.view().draws > 0" % PAIR)
        browser.evaluate(RECORD_EVENTS)
        return browser

    def shown(self, browser):
        return tuple(browser.wait_for(SHOWN))

    def wait_shown(self, browser, pair):
        """The page's pair once it is `pair`; the readout says the same."""
        browser.wait_for("%s === %d" % (PAIR, pair), timeout=15)
        pair_shown, data_set = self.shown(browser)
        self.assertEqual(text(browser, "shown-pair"), str(pair_shown))
        self.assertEqual(text(browser, "shown-set"), str(data_set))
        return pair_shown, data_set

    def pause(self, browser):
        if text(browser, "play-pause") == "Pause":
            browser.press(" ")
        browser.wait_for("document.getElementById('play-pause').textContent === 'Play'")
        return self.settled(browser)

    def settled(self, browser, still_s=1.0, timeout=30):
        """The pair shown once it has stayed for `still_s`: a picture already
        on its way when the page paused may still come."""
        last, since = self.shown(browser), time.monotonic()
        while time.monotonic() - since < still_s:
            self.assertLess(time.monotonic() - since, timeout, "the picture kept changing while paused")
            time.sleep(0.2)
            now = self.shown(browser)
            if now != last:
                last, since = now, time.monotonic()
        return last

    def set_speed(self, browser, speed):
        browser.evaluate("{ const s = document.getElementById('speed'); s.value = '%s';"
                         " s.dispatchEvent(new Event('change')); } true" % speed)

    def header_set(self, pair):
        code, headers, _ = get("/frame.jpg?pair=%d" % pair)
        self.assertEqual(code, 200)
        return int(headers["X-Data-Set"])

    def unbroken_steps(self, near):
        """A pair as near `near` as can be whose two before it came with it:
        their data set numbers follow each other, no pair lost between them
        (a busy machine loses pairs before they are numbered)."""
        now = status()
        first, newest = now["firstPair"], now["firstPair"] + now["pairs"] - 1
        code, _, body = get("/track.json")
        self.assertEqual(code, 200)
        sets = {record["pair"]: record["dataSetNumber"] for record in json.loads(body)}
        unbroken = [pair for pair in range(first + 2, newest + 1)
                    if all(pair - k in sets for k in range(3))
                    and all((sets[pair - k] - sets[pair - k - 1]) % 256 == 1 for k in range(2))]
        self.assertTrue(unbroken, "three pairs in a row without a loss among %d..%d" % (first, newest))
        return min(unbroken, key=lambda pair: abs(pair - near))

    def assert_steps(self, browser):
        """← and → move the pair by exactly one, and its data set number with
        it; the steps go over pairs that came without a loss between them."""
        pair, data_set = self.pause(browser)
        start = self.unbroken_steps(pair)
        if start != pair:
            browser.evaluate("fanview.goToPair(%d); true" % start)
            pair, data_set = self.wait_shown(browser, start)
        self.assertEqual(data_set, self.header_set(pair))
        for key, delta in (("ArrowLeft", -1), ("ArrowLeft", -1), ("ArrowRight", 1)):
            with self.subTest(key=key, at=pair):
                browser.press(key)
                pair, next_set = self.wait_shown(browser, pair + delta)
                self.assertEqual(next_set, (data_set + delta) % 256)
                data_set = next_set
        self.assertEqual(browser.evaluate(SAME_PICTURE % (pair, pair - 1)), [True, False],
                         "the picture shown is pair %d's, not its neighbour's" % pair)

    def assert_save_link(self, browser):
        """Save picture names the shown pair's PNG as the server does."""
        pair, data_set = self.shown(browser)
        href, name = browser.evaluate("[document.getElementById('save-picture').getAttribute('href'),"
                                      " document.getElementById('save-picture').download]")
        self.assertEqual(href, "/snapshot.png?pair=%d" % pair)
        self.assertEqual(name, "pair-%06d-set-%03d.png" % (pair, data_set))
        code, headers, _ = get(href)
        self.assertEqual(code, 200)
        self.assertEqual(headers["Content-Disposition"], 'inline; filename="%s"' % name)

    def drag_time_line(self, browser, fraction):
        """Drags the time line's thumb to `fraction` of its track, in steps;
        the value the slider ends on and the pairs shown during the drag."""
        left, top, width, height, low, high, value = browser.evaluate("""(() => {
          const s = document.getElementById('position');
          const r = s.getBoundingClientRect();
          return [r.left, r.top, r.width, r.height, Number(s.min), Number(s.max), Number(s.value)];
        })()""")
        thumb = 8  # half the thumb: the track the value maps to is that much shorter at each end
        def x_of(part):
            return left + thumb + part * (width - 2 * thumb)
        y = top + height / 2
        start = x_of((value - low) / max(1, high - low))
        browser.evaluate(CLEAR_EVENTS)
        browser.call("Input.dispatchMouseEvent", type="mousePressed", x=start, y=y, button="left", clickCount=1)
        for i in range(1, 11):
            x = start + (x_of(fraction) - start) * i / 10
            browser.call("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y, button="left", buttons=1)
            time.sleep(0.1)
        # Still held: a picture comes while dragging (a slow build may take a while).
        during = browser.wait_for("seenPairs.length > 0 && seenPairs.slice()")
        browser.call("Input.dispatchMouseEvent", type="mouseReleased", x=x_of(fraction), y=y, button="left",
                     clickCount=1)
        landed = int(browser.evaluate("document.getElementById('position').value"))
        return landed, low, high, during

    def check_clip_and_keep(self, browser, a, b, too_far, after_keep=lambda browser: None):
        """Marks a and b (11 pairs apart), exports the clip and keeps the
        stretch through the page's buttons, then asks for a clip from a to
        too_far, past --clip-pairs 20."""
        downloads = self.path("downloads")
        os.mkdir(downloads)
        browser.downloads_to(downloads)
        low, high = min(a, b), max(a, b)
        self.mark(browser, a, b)
        self.assertIn("11 pairs", text(browser, "marks"))
        browser.evaluate("document.getElementById('export-clip').click(); true")
        clip = self.download(browser, downloads)
        self.assertTrue(clip.endswith(".avi"), clip)
        probe = run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                     "stream=codec_name,nb_read_frames", "-of", "csv=p=0", clip])
        self.assertEqual(probe.stdout.strip(), "mjpeg,11", probe.stderr)

        browser.evaluate("document.getElementById('keep').click(); true")
        browser.wait_for("document.getElementById('download-message').textContent.startsWith('Keep')")
        kept = self.download(browser, downloads)
        self.assertEqual(os.path.basename(kept), "fanview-pairs-%d-%d.pcap" % (low, high))
        self.assertEqual(len(pcap_records(kept)), 2 * 11)
        after_keep(browser)

        # Past --clip-pairs 20: the server's reason on the page, and nothing written.
        self.mark(browser, a, too_far)
        browser.evaluate("document.getElementById('export-clip').click(); true")
        message = browser.wait_for("document.getElementById('download-message').textContent.includes('refused')"
                                   " && document.getElementById('download-message').textContent")
        self.assertIn("(400)", message)
        self.assertEqual(sorted(os.listdir(downloads)), sorted([os.path.basename(clip), os.path.basename(kept)]),
                         "nothing more written")

    def mark(self, browser, a, b):
        for pair, button in ((a, "mark-a"), (b, "mark-b")):
            browser.evaluate("fanview.goToPair(%d); true" % pair)
            self.wait_shown(browser, pair)
            browser.evaluate("document.getElementById('%s').click(); true" % button)

    def assert_no_script_error(self, browser):
        self.assertEqual(browser.evaluate("[...document.getElementById('script-errors').children]"
                                          ".map((e) => e.textContent)"), [])
        self.assertEqual(browser.events("Runtime.exceptionThrown"), [])

    def download(self, browser, folder, name=None, timeout=60):
        """The file the browser wrote to `folder` under `name`, or under the
        name the page's message gives."""
        if name is None:
            message = browser.wait_for("document.getElementById('download-message').textContent.includes('done: ')"
                                       " && document.getElementById('download-message').textContent", timeout)
            name = message.split("done: ", 1)[1]
        path = os.path.join(folder, name)
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            self.assertLess(time.monotonic(), deadline, "no %s in %s: %s" % (name, folder, os.listdir(folder)))
            time.sleep(0.2)
        return path


def wait_for_history(pairs):
    """/status once the live history holds at least `pairs` pairs."""
    return wait_for_status(lambda s: s["pairs"] >= pairs, timeout=60, what="%d pairs of history" % pairs)


class Live(ReviewPage):
    def setUp(self):
        super().setUp()
        # A history longer than a slow build takes to run a test: the first pair
        # stays where Home found it.
        self.web = Web(self, "--clip-pairs", "20", "--history", "60")
        self.sender = subprocess.Popen([tool("sim"), "--rate", str(RATE)], stderr=subprocess.DEVNULL)
        self.addCleanup(self.sender.wait)
        self.addCleanup(self.sender.kill)

    def test_a_paused_page_stays_while_another_goes_on(self):
        paused = self.open_page("paused")
        running = self.open_page("running")
        pair, _ = self.pause(paused)
        before = self.shown(running)[0]
        running.wait_for("%s >= %d" % (PAIR, before + RATE))  # about a second of pairs
        self.assertEqual(self.shown(paused)[0], pair, "the paused page stays on its pair")
        self.assertEqual(text(paused, "shown-pair"), str(pair))
        self.assertGreater(self.shown(running)[0], before, "the other page follows the live edge")
        self.assertEqual(text(running, "play-pause"), "Pause")
        newest = status()
        self.assertGreaterEqual(self.shown(running)[0], newest["firstPair"] + newest["pairs"] - 1 - 2 * RATE)
        for browser in (paused, running):
            self.assert_no_script_error(browser)

    def test_steps_home_and_end(self):
        browser = self.open_page()
        wait_for_history(RATE)
        self.assert_steps(browser)
        self.assert_save_link(browser)
        browser.press("Home")
        first = status()["firstPair"]
        pair, data_set = self.wait_shown(browser, first)
        self.assertEqual(data_set, self.header_set(first))
        browser.press("End")
        browser.wait_for("document.getElementById('play-pause').textContent === 'Pause'")
        browser.wait_for("%s > %d + %d" % (PAIR, pair, RATE))
        self.assertTrue(browser.evaluate("document.getElementById('go-live').classList.contains('live')"))
        self.assert_no_script_error(browser)

    def test_a_drag_of_the_time_line_lands_on_a_pair_in_range(self):
        browser = self.open_page()
        wait_for_history(3 * RATE)
        self.pause(browser)
        landed, low, high, during = self.drag_time_line(browser, 0.25)
        self.assertLessEqual(low, landed)
        self.assertLessEqual(landed, high)
        self.assertAlmostEqual(landed, low + 0.25 * (high - low), delta=0.15 * (high - low) + 1)
        self.assertTrue(during, "pairs shown while dragging")
        self.wait_shown(browser, landed)
        time.sleep(0.5)
        self.assertEqual(self.shown(browser)[0], landed, "paused before the drag, paused after it")
        self.assert_no_script_error(browser)

    def test_clip_and_keep_from_the_history(self):
        browser = self.open_page()
        wait_for_history(30)
        browser.wait_for("%s >= %d" % (PAIR, status()["firstPair"] + 25))  # the page near the live edge
        newest = self.pause(browser)[0]
        self.check_clip_and_keep(browser, newest - 2, newest - 12, newest - 22)
        self.assert_no_script_error(browser)

    def test_slower_speed_fewer_pairs_and_pairs_in_order(self):
        browser = self.open_page()
        wait_for_history(4 * RATE)
        advanced = {}
        # 1x plays at least 2.5 s and on until it has shown 2 s of pairs (a slow
        # build takes long for some pictures); 0.1x then plays as long.
        played = 2.5
        for speed in ("1", "0.1"):
            self.pause(browser)
            browser.press("Home")
            start = self.wait_shown(browser, status()["firstPair"])[0]
            self.set_speed(browser, speed)
            browser.evaluate(CLEAR_EVENTS)
            browser.press(" ")
            began = time.monotonic()
            if speed == "1":
                browser.wait_for("%s >= %d" % (PAIR, start + 2 * RATE), timeout=60)
                played = max(played, time.monotonic() - began)
            time.sleep(max(0, began + played - time.monotonic()))
            pair = self.pause(browser)[0]
            advanced[speed] = pair - start
            seen = browser.evaluate("seenPairs")
            if seen != sorted(set(seen)):
                self.fail("at %s× pairs come in order, not %s; the player as they came: %s"
                          % (speed, seen, json.dumps(browser.evaluate("seenStates.slice(0, 12)"))))
        self.assertLess(advanced["0.1"], advanced["1"], advanced)
        self.assertGreater(advanced["1"], RATE, advanced)  # 2 s of pairs or more
        self.assert_no_script_error(browser)


class Capture(ReviewPage):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.folder = __import__("tempfile").mkdtemp(prefix="fanview-review-")
        cls.capture = os.path.join(cls.folder, "run.pcap")
        cls.rendered = os.path.join(cls.folder, "rendered")

    @classmethod
    def tearDownClass(cls):
        __import__("shutil").rmtree(cls.folder, True)
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        if not os.path.exists(self.capture):
            capture_sender(self, self.capture, CAPTURED_PAIRS, CAPTURE_RATE)
            result = run([tool("render"), self.capture, self.rendered], timeout=300)
            self.assertEqual(result.returncode, 0, result.stderr)
        self.web = Web(self, "--capture", self.capture, "--clip-pairs", "20")

    def test_opens_paused_on_the_first_pair_with_the_files_panel(self):
        browser = self.open_page()
        self.assertEqual(self.shown(browser)[0], 0)
        self.assertEqual(text(browser, "play-pause"), "Play")
        browser.wait_for("document.getElementById('capture-pairs').textContent === '%d'" % CAPTURED_PAIRS)
        self.assertEqual(text(browser, "capture-file"), self.capture)
        duration = float(text(browser, "capture-duration"))
        # As the sender kept time: a busy machine stretches it past the rate's.
        records = pcap_records(self.capture)
        self.assertAlmostEqual(duration, records[-1].time - records[0].time, delta=0.25)
        self.assertRegex(text(browser, "capture-start"), r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$")
        self.assertEqual(text(browser, "capture-skipped"), "0")
        state = browser.evaluate("document.getElementById('link-state').className")
        self.assertNotIn("silent", state)
        self.assertTrue(browser.evaluate("document.getElementById('go-live').hidden"))
        self.assertFalse(browser.evaluate("document.getElementById('frame-rate').offsetParent !== null"),
                         "the live rows are hidden")
        time.sleep(1)
        self.assertEqual(self.shown(browser)[0], 0, "still paused")
        self.assert_no_script_error(browser)

    def test_a_capture_cut_short_says_so(self):
        self.assertEqual(self.web.stop(), 0)
        cut = self.path("cut.pcap")
        with open(self.capture, "rb") as whole, open(cut, "wb") as part:
            part.write(whole.read()[:-1000])  # inside the last record
        self.web = Web(self, "--capture", cut)
        browser = self.open_page()
        # Cut short once the file has not grown for 5 s.
        state = browser.wait_for("document.getElementById('link-state').className.includes('cut-short')"
                                 " && document.getElementById('link-state').textContent", timeout=30)
        self.assertIn("cut short", state)
        self.assertEqual(text(browser, "capture-pairs"), str(CAPTURED_PAIRS - 1))
        browser.press("End")
        self.wait_shown(browser, CAPTURED_PAIRS - 2)
        self.assert_no_script_error(browser)

    def test_steps_home_end_and_drag(self):
        browser = self.open_page()
        browser.press("End")
        self.wait_shown(browser, CAPTURED_PAIRS - 1)
        browser.press("Home")
        self.wait_shown(browser, 0)
        browser.press("ArrowLeft")
        time.sleep(0.5)
        self.assertEqual(self.shown(browser)[0], 0, "no pair before the first")
        browser.press("ArrowRight")
        browser.press("ArrowRight")
        browser.press("ArrowRight")
        self.wait_shown(browser, 3)
        self.assert_steps(browser)
        landed, low, high, _ = self.drag_time_line(browser, 0.5)
        self.assertEqual((low, high), (0, CAPTURED_PAIRS - 1))
        self.assertAlmostEqual(landed, CAPTURED_PAIRS / 2, delta=0.15 * CAPTURED_PAIRS)
        self.wait_shown(browser, landed)
        self.assert_no_script_error(browser)

    def test_play_at_twice_the_pace_to_the_end(self):
        browser = self.open_page()
        self.set_speed(browser, "2")
        browser.press(" ")
        # 40 pairs at 20 pairs/s take 2 s of the capture's time: 1 s at 2x.
        browser.wait_for("%s === %d && document.getElementById('play-pause').textContent === 'Play'"
                         % (PAIR, CAPTURED_PAIRS - 1), timeout=20)
        seen = browser.evaluate("seenPairs")
        self.assertEqual(seen, sorted(set(seen)), "pairs come in order")
        self.assertGreater(len(seen), 3)
        browser.press(" ")  # at the end, play starts over
        browser.wait_for("seenPairs.includes(0)")
        self.assert_no_script_error(browser)

    def test_save_picture_equals_the_renderers(self):
        browser = self.open_page()
        downloads = self.path("downloads")
        os.mkdir(downloads)
        browser.downloads_to(downloads)
        for pair in (7, 23):
            with self.subTest(pair=pair):
                browser.evaluate("fanview.goToPair(%d); true" % pair)
                _, data_set = self.wait_shown(browser, pair)
                name = "pair-%06d-set-%03d.png" % (pair, data_set)
                link = browser.evaluate("[document.getElementById('save-picture').getAttribute('href'),"
                                        " document.getElementById('save-picture').download]")
                self.assertEqual(link, ["/snapshot.png?pair=%d" % pair, name])
                browser.evaluate("document.getElementById('save-picture').click(); true")
                # The page saves its own drawing: the pixels of fanview-render's picture.
                with open(self.download(browser, downloads, name), "rb") as saved, \
                        open(os.path.join(self.rendered, name), "rb") as rendered:
                    self.assertTrue(png_pixels(saved.read()) == png_pixels(rendered.read()),
                                    "fanview-render's %s" % name)
        self.assert_no_script_error(browser)

    def screenshot(self, browser):
        shot = os.environ.get("FANVIEW_REVIEW_SCREENSHOT")
        if shot:
            png = base64.b64decode(browser.call("Page.captureScreenshot", format="png")["data"])
            subprocess.run(["convert", "png:-", "-resize", "1000x", "PNG8:" + shot], input=png, check=True)

    def test_clip_and_keep_between_the_marks(self):
        browser = self.open_page()
        self.check_clip_and_keep(browser, 15, 5, CAPTURED_PAIRS - 1, after_keep=self.screenshot)
        self.assert_no_script_error(browser)

    def test_one_mark_alone_says_and_takes_the_stretch_to_the_end(self):
        browser = self.open_page()
        downloads = self.path("downloads")
        os.mkdir(downloads)
        browser.downloads_to(downloads)
        a = CAPTURED_PAIRS - 15
        browser.evaluate("fanview.goToPair(%d); true" % a)
        self.wait_shown(browser, a)
        browser.press("a")
        self.assertEqual(text(browser, "marks"), "A %d, B –: Keep and Export take A to the last pair" % a)
        self.assertEqual((text(browser, "keep"), text(browser, "export-clip")), ("Keep A–end", "Export clip A–end"))
        browser.evaluate("document.getElementById('keep').click(); true")
        kept = self.download(browser, downloads)
        self.assertEqual(os.path.basename(kept), "fanview-pairs-%d-%d.pcap" % (a, CAPTURED_PAIRS - 1))
        self.assertEqual(len(pcap_records(kept)), 2 * 15)
        browser.evaluate("document.getElementById('export-clip').click(); true")
        browser.wait_for("document.getElementById('download-message').textContent.startsWith('Export')")
        clip = self.download(browser, downloads)
        self.assertEqual(probe_video(clip)["nb_read_frames"], "15")
        # HDF5 chosen beside Keep: the same stretch as raw arrays.
        browser.evaluate("document.getElementById('keep-format').value = 'h5';"
                         "document.getElementById('keep').click(); true")
        browser.wait_for("document.getElementById('download-message').textContent.startsWith('Keep')")
        arrays = self.download(browser, downloads)
        self.assertEqual(os.path.basename(arrays), "fanview-pairs-%d-%d.h5" % (a, CAPTURED_PAIRS - 1))
        self.assertIn("DATASPACE  SIMPLE { ( 15 ) / ( H5S_UNLIMITED ) }",
                      run(["h5dump", "-H", "-d", "/pairs", arrays]).stdout)
        self.assert_no_script_error(browser)

    def test_marks_drawn_on_the_time_line_with_the_stretch_shaded(self):
        browser = self.open_page()
        self.mark(browser, 25, 10)
        far = 35  # the thumb, away from the marks and the stretch
        browser.evaluate("fanview.goToPair(%d); true" % far)
        self.wait_shown(browser, far)
        browser.wait_for_paint()
        left, top, width, height, low, high = browser.evaluate("""(() => {
          const s = document.getElementById('position');
          const r = s.getBoundingClientRect();
          return [r.left, r.top, r.width, r.height, Number(s.min), Number(s.max)];
        })()""")
        self.assertEqual((low, high), (0, CAPTURED_PAIRS - 1))
        def x_of(pair):  # the thumb's centre at `pair`: half a thumb (8 px) in from each end
            return left + 8 + (pair - low) / (high - low) * (width - 16)
        boxes = browser.evaluate("['flag-a', 'flag-b', 'marked-stretch'].map((id) => {"
                                 " const r = document.getElementById(id).getBoundingClientRect();"
                                 " return [r.left, r.right]; })")
        self.assertAlmostEqual(sum(boxes[0]) / 2, x_of(25), delta=1)
        self.assertAlmostEqual(sum(boxes[1]) / 2, x_of(10), delta=1)
        self.assertAlmostEqual(boxes[2][0], x_of(10), delta=1)
        self.assertAlmostEqual(boxes[2][1], x_of(25), delta=1)

        # Read back: the thumb is where its pair's mark would be, and the stretch is shaded.
        png = base64.b64decode(browser.call("Page.captureScreenshot", format="png")["data"])
        image = parse_png(png)
        y = int(top + height / 2)
        row = [image.pixel(x, y) for x in range(image.width)]
        # Above the slider's track, across its thumb and the marks' ticks.
        above = [image.pixel(x, y - 5) for x in range(image.width)]
        def near(colour, reference):
            return all(abs(c - r) <= 25 for c, r in zip(colour, reference))
        def centre(colour):
            found = [x for x in range(int(left), int(left + width)) if near(above[x], colour)]
            self.assertTrue(found, "%s above the track: %s" % (colour, sorted(set(above[int(left):int(left + width)]))))
            return (found[0] + found[-1]) / 2
        self.assertAlmostEqual(centre((0, 117, 255)), x_of(far), delta=2)  # the thumb, Chromium's blue
        self.assertAlmostEqual(centre((255, 176, 0)), x_of(25), delta=2)  # mark A's tick
        self.assertAlmostEqual(centre((79, 195, 247)), x_of(10), delta=2)  # mark B's tick
        def warmth(pair):
            r, _, b = row[int(x_of(pair))]
            return r - b
        for inside in (12, 17, 23):
            for outside in (3, 30):
                self.assertGreater(warmth(inside), warmth(outside) + 40, (inside, outside, row[int(x_of(inside))],
                                                                          row[int(x_of(outside))]))
        self.assert_no_script_error(browser)


if __name__ == "__main__":
    unittest.main()
