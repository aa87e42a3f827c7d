"""The page's player at the live history's edges, in headless Chromium
(driven over its DevTools pipe, in the private namespace), as a user drives
it: fanview-web with a 5 s history fed by fanview-sim at 20 pairs/s. Home
and play at the oldest end, a paused pair and marks that leave the history,
the offer to keep the marked stretch, how far behind live a paused page is,
the keys after the speed list was used with the mouse, and the help.

A busy machine or a sanitizer build composes fewer pairs than are sent:
the tests judge the pairs that arrived and wait for the state they need."""
import os
import re
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
from support.packets import pcap_records  # noqa: E402
from support.processes import tool  # noqa: E402
from support.web import Web, status, wait_for_status  # noqa: E402
from review_browser_test import PAIR, ReviewPage, text  # noqa: E402

HISTORY_S = 5
SENT_RATE = 20
LEFT = "has left the %d s history" % HISTORY_S
# "Pair N of FIRST–LAST", the time line's readout of the pair shown, and
# what it reads once that pair has left the history.
READOUT = re.compile(r"^Pair (\d+) of (\d+)–(\d+)$")
READOUT_LEFT = re.compile(r"^Pair (\d+) has left the %d s history, which holds (\d+)–(\d+)$" % HISTORY_S)
# Every text the time line's pair readout takes from now on, in order.
RECORD_READOUTS = """(() => {
  const readout = document.getElementById('shown-pair').parentElement;
  window.readouts = [];
  new MutationObserver(() => readouts.push(readout.textContent))
      .observe(readout, {subtree: true, childList: true, characterData: true});
  return true;
})()"""
PAUSED = "document.getElementById('play-pause').textContent === 'Play'"
PLAYING = "document.getElementById('play-pause').textContent === 'Pause'"


def readout(browser):
    return browser.evaluate("document.getElementById('shown-pair').parentElement.textContent")


class LiveEdges(ReviewPage):
    def setUp(self):
        super().setUp()
        self.web = Web(self, "--history", HISTORY_S)
        self.sender = subprocess.Popen([tool("sim"), "--rate", str(SENT_RATE)], stderr=subprocess.DEVNULL)
        self.addCleanup(self.sender.wait)
        self.addCleanup(self.sender.kill)

    def full_history(self):
        """/status once the history has run 7 s and lost its first pairs."""
        return wait_for_status(lambda s: s["secondsNow"] >= HISTORY_S + 2 and s["firstPair"] > 0 and s["pairs"] > 20,
                               timeout=120, what="a full %d s history" % HISTORY_S)

    def assert_readouts_true(self, browser, where):
        """Every readout the time line showed since RECORD_READOUTS names its
        pair inside the range it names, or says that it has left it; and the
        last names it inside."""
        readouts = browser.evaluate("readouts")
        for shown in readouts:
            inside, left = READOUT.match(shown), READOUT_LEFT.match(shown)
            self.assertTrue(inside or left, "%s: the time line read %r" % (where, shown))
            pair, first, last = map(int, (inside or left).groups())
            self.assertTrue(first <= pair <= last if inside else pair < first,
                            "%s: the time line read %r" % (where, shown))
        self.assertRegex(readout(browser), READOUT, where)

    def step_near_the_edge(self, browser, key, pair, delta):
        """Presses `key` on `pair`, near the oldest end: the page shows
        pair + delta, or, when a busy machine was slower than the margin
        kept, says that `pair` has left, as the server confirms. The pair
        shown after."""
        browser.press(key)
        shown = browser.wait_for("%s !== %d && %s" % (PAIR, pair, PAIR))
        if shown != pair + delta:
            self.assertIn("Pair %d %s" % (pair, LEFT), text(browser, "timeline-message"), "%s to %d" % (key, shown))
            self.assertGreater(status()["firstPair"], pair)
        return shown

    def test_home_and_play_at_the_oldest_end(self):
        browser = self.open_page()
        self.full_history()
        browser.evaluate(RECORD_READOUTS)
        for attempt in range(5):
            where = "Home %d" % (attempt + 1)
            held = status()
            browser.evaluate("seenPairs.length = 0; true")
            browser.press("Home")
            # Paused on a picture that came since: a pair the history held, in its older half.
            # A live picture already on its way when the key came may show first.
            landed = browser.wait_for("%s && seenPairs.length > 0 && seenPairs[seenPairs.length - 1] < %d"
                                      " && seenPairs[seenPairs.length - 1]"
                                      % (PAUSED, held["firstPair"] + held["pairs"] * 3 // 4), timeout=60)
            now = status()
            self.assertGreaterEqual(landed, held["firstPair"], "%s: a pair the history held" % where)
            self.assertLessEqual(landed, now["firstPair"] + now["pairs"] // 2, "%s: near the oldest end" % where)
            browser.press(" ")
            began = time.monotonic()
            # Plays 2 s, and on until it has moved 10 pairs (a slow build composes fewer).
            browser.wait_for("%s && %s >= %d" % (PLAYING, PAIR, landed + 10), timeout=60)
            time.sleep(max(0, began + 2 - time.monotonic()))
            self.assertEqual(text(browser, "play-pause"), "Pause", where)
            self.assert_readouts_true(browser, where)
            self.assertNotIn(LEFT, text(browser, "timeline-message"), where)
            pair, shown = browser.evaluate("[fanview.shown().pair, document.getElementById('shown-pair')"
                                           ".parentElement.textContent]")
            self.assertEqual(int(READOUT.match(shown).group(1)), pair, "%s: the readout names the picture" % where)
        self.assert_no_script_error(browser)

    def test_a_paused_pair_leaves_and_a_step_back_goes_from_the_oldest_held(self):
        browser = self.open_page()
        self.full_history()
        paused, _ = self.pause(browser)
        wait_for_status(lambda s: s["firstPair"] > paused + 2, timeout=60, what="pair %d gone" % paused)
        message = "Pair %d %s." % (paused, LEFT)
        browser.wait_for("document.getElementById('timeline-message').textContent.includes(%r)" % message)
        self.assertRegex(readout(browser), r"^Pair %d has left the %d s history, which holds \d+–\d+$"
                         % (paused, HISTORY_S))
        self.assertEqual(self.shown(browser)[0], paused, "still paused on it")

        oldest = status()["firstPair"]
        browser.press("ArrowLeft")
        step = browser.wait_for("%s !== %d && %s" % (PAIR, paused, PAIR))
        now = status()
        self.assertGreaterEqual(step, oldest, "a pair the history held")
        self.assertLessEqual(step, now["firstPair"] + now["pairs"] // 2, "near the oldest end")
        self.assertIn("Pair %d %s; the oldest pairs held are shown." % (paused, LEFT),
                      text(browser, "timeline-message"))
        self.assertEqual(text(browser, "play-pause"), "Play")
        # From there, steps move from where the user is.
        step = self.step_near_the_edge(browser, "ArrowRight", step, 1)
        self.step_near_the_edge(browser, "ArrowLeft", step, -1)
        self.assert_no_script_error(browser)

    def test_paused_behind_live_and_the_link_box(self):
        browser = self.open_page()
        self.full_history()
        self.assertEqual(text(browser, "behind-live"), "Live")
        self.pause(browser)
        behind = r"^Paused, (\d+\.\d) s behind live$"
        first = float(re.match(behind, browser.wait_for(
            "/^Paused, / .test(document.getElementById('behind-live').textContent) &&"
            " document.getElementById('behind-live').textContent")).group(1))
        began = time.monotonic()
        self.assertLess(first, HISTORY_S, "paused at the live edge")
        # The count goes on while paused, as the wall clock does.
        later = float(re.match(behind, browser.wait_for(
            "(() => { const m = /^Paused, (\\d+\\.\\d) s behind live$/.exec("
            "document.getElementById('behind-live').textContent); return m && Number(m[1]) >= %f && m[0]; })()"
            % (first + 1.5), timeout=30)).group(1))
        waited = time.monotonic() - began
        self.assertAlmostEqual(later - first, waited, delta=0.7)
        state = browser.wait_for("document.getElementById('link-state').textContent.includes('behind') &&"
                                 " document.getElementById('link-state').textContent")
        self.assertNotEqual(state, "Receiving.")
        self.assertIn("not live", state)

        browser.press("End")
        browser.wait_for("document.getElementById('behind-live').textContent === 'Live'")
        browser.wait_for("document.getElementById('link-state').textContent === 'Receiving.'")
        self.assert_no_script_error(browser)

    def test_marks_leave_the_history_after_an_offer_to_keep_them(self):
        browser = self.open_page()
        self.full_history()
        downloads = self.path("downloads")
        os.mkdir(downloads)
        browser.downloads_to(downloads)
        # Marks by key, B on the pair shown and A some pairs before it. A
        # build slow enough to take the history's length over it marks again.
        for _ in range(3):
            newest = self.pause(browser)[0]
            browser.press("b")
            start = max(status()["firstPair"] + 5, newest - 4)
            browser.evaluate("fanview.goToPair(%d); true" % start)
            self.wait_shown(browser, start)
            browser.press("a")
            if not text(browser, "marks").startswith("A –") and status()["firstPair"] < start:
                break
            browser.press("End")
            browser.wait_for("document.getElementById('behind-live').textContent === 'Live'")
        self.assertIn("A %d, B %d (%d pairs" % (start, newest, newest - start + 1), text(browser, "marks"))
        self.assertFalse(browser.evaluate("document.getElementById('flag-a').hidden ||"
                                          " document.getElementById('flag-b').hidden"))

        # Before A leaves, the page offers to keep the stretch, and keeps it.
        offer = browser.wait_for("!document.getElementById('keep-offer').hidden ?"
                                 " document.getElementById('keep-offer-text').textContent :"
                                 " document.getElementById('marks').textContent.startsWith('A –') &&"
                                 " 'no offer before A left: ' + document.getElementById('timeline-message').textContent",
                                 timeout=30)
        seconds = int(re.fullmatch(r"The marked stretch starts to leave the %d s history in (\d+) s\." % HISTORY_S,
                                   offer).group(1))
        self.assertLessEqual(seconds, HISTORY_S / 2 + 1)
        browser.evaluate("document.getElementById('keep-now').click(); true")
        message = browser.wait_for("(() => { const m = document.getElementById('download-message').textContent;"
                                   " return (m.includes('done: ') || m.includes('refused')) && m; })()", timeout=60)
        self.assertIn("done: ", message)
        kept = self.download(browser, downloads)
        self.assertEqual(os.path.basename(kept), "fanview-pairs-%d-%d.pcap" % (start, newest))
        self.assertEqual(len(pcap_records(kept)), 2 * (newest - start + 1))
        self.assertTrue(browser.evaluate("document.getElementById('keep-offer').hidden"), "kept: no offer")

        # A leaves: the page says so, and its flag goes.
        browser.wait_for("document.getElementById('timeline-message').textContent.includes("
                         "'Mark A (pair %d) has left the %d s history.')" % (start, HISTORY_S), timeout=30)
        self.assertTrue(browser.evaluate("document.getElementById('flag-a').hidden"))
        # B, newer, may have left too on a slow machine.
        self.assertTrue(text(browser, "marks").startswith("A –, B %d" % newest) or text(browser, "marks") == "no marks",
                        text(browser, "marks"))
        self.assert_no_script_error(browser)

    def test_keys_after_the_speed_list_was_used_with_the_mouse(self):
        browser = self.open_page()
        self.full_history()
        self.pause(browser)
        # The list opened with a click and a speed chosen in it: the focus stays on it.
        x, y = browser.evaluate("(() => { const r = document.getElementById('speed').getBoundingClientRect();"
                                " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
        for kind in ("mousePressed", "mouseReleased"):
            browser.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)
        for key, code, number in (("ArrowDown", "ArrowDown", 40), ("Enter", "Enter", 13)):
            for kind in ("keyDown", "keyUp"):
                browser.call("Input.dispatchKeyEvent", type=kind, key=key, code=code, windowsVirtualKeyCode=number)
        browser.wait_for("document.getElementById('speed').value === '2'")
        self.assertEqual(browser.evaluate("document.activeElement.id"), "speed")

        pair = self.settled(browser)[0]
        browser.press("ArrowRight")
        self.wait_shown(browser, pair + 1)
        self.assertEqual(browser.evaluate("document.getElementById('speed').value"), "2", "→ left the speed")
        browser.evaluate("seenPairs.length = 0; true")
        browser.press(" ")
        browser.wait_for(PLAYING)
        browser.wait_for("seenPairs.length >= 3 && seenPairs[seenPairs.length - 1] > %d" % (pair + 1), timeout=60)
        # The speed by key: - and + move along the list's speeds.
        browser.press("-")
        self.assertEqual(browser.evaluate("document.getElementById('speed').value"), "1")
        browser.press("+")
        browser.press("+")
        self.assertEqual(browser.evaluate("document.getElementById('speed').value"), "4")
        self.assertEqual(browser.evaluate("document.activeElement.id"), "speed")
        self.assert_no_script_error(browser)

    def test_the_help_shows_every_key(self):
        browser = self.open_page()
        browser.press("?")
        browser.wait_for("document.getElementById('help').open")
        keys = browser.evaluate("[...document.querySelectorAll('#help kbd')].map((k) => k.textContent)")
        for key in ("Space", "←", "→", "Home", "End", "A", "B", "L", "-", "+", "?", "Esc"):
            self.assertIn(key, keys)
        legend = browser.evaluate("document.getElementById('help').textContent")
        for words in ("Fan A", "first packet", "Fan B", "second packet", "on its side"):
            self.assertIn(words, legend)
        # Under the help the player's keys wait; Esc closes it, the button opens it.
        running = text(browser, "play-pause")
        browser.press(" ")
        self.assertEqual(text(browser, "play-pause"), running)
        browser.press("Escape")
        browser.wait_for("!document.getElementById('help').open")
        browser.evaluate("document.getElementById('help-button').click(); true")
        browser.wait_for("document.getElementById('help').open")
        browser.press("?")
        browser.wait_for("!document.getElementById('help').open")
        self.assert_no_script_error(browser)


if __name__ == "__main__":
    unittest.main()
