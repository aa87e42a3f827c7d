"""The page's readout under the pointer: the time from a pointer move to the
readout's text naming the pixel moved to, on the live view with fanview-sim
sending 30 pairs/s, in headless Chromium.

Run inside the private namespace (no display needed):

    FANVIEW_BUILD=build-bench scripts/netns-run python3 bench/e2e/measure_readout.py

Each move is an Input.dispatchMouseEvent over a pixel of a fan. In the page,
a capturing pointermove listener takes performance.now() as the event
arrives and a MutationObserver on the readout takes it again when the text
names the pixel; the time from just before the DevTools call is kept too.
Prints one JSON object: percentiles in milliseconds, and the load average
at the end (the page, the server and the simulator share the machine).
"""

import json
import os
import random
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from support.processes import tool  # noqa: E402
from support.web import SERVED, Web  # noqa: E402
from support.browser import CONTENT_BOX, Browser  # noqa: E402

RATE = 30  # pairs per second
MOVES = 300

WATCH = """(() => {
  window.benchArrived = [];
  window.benchShown = [];
  window.addEventListener('pointermove', () => window.benchArrived.push(performance.now()), true);
  const where = document.getElementById('readout-where');
  new MutationObserver(() => window.benchShown.push([performance.now(), where.textContent]))
      .observe(where, {childList: true, characterData: true, subtree: true});
  return true;
})()"""



def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


class Cleanups(unittest.TestCase):
    """Only for Web's cleanup hook."""

    def runTest(self):
        pass


def main():
    random.seed(7)
    owner = Cleanups()
    web = Web(owner)
    sender = subprocess.Popen([tool("sim"), "--rate", str(RATE)], stderr=subprocess.DEVNULL)
    profile = tempfile.mkdtemp(prefix="fanview-bench-")
    browser = Browser(profile)
    try:
        browser.call("Page.navigate", url="http://%s/" % SERVED)
        # The page's hook (window.fanview) names the picture shown; the overlay
        # is drawn once the measuring tools have started.
        browser.wait_for("window.fanview && fanview.shown() && fanview.shown().sampleCount > 0 && "
                         "document.getElementById('overlay').dataset.drawn")
        browser.evaluate(WATCH)
        left, top, scale = browser.evaluate(CONTENT_BOX)
        from_event, from_call = [], []
        last = (None, None)
        for move in range(MOVES):
            # A pixel of fan A's sector, never the one before.
            x, y = last
            while (x, y) == last:
                x, y = 800 + random.randint(-250, 250), 400 + random.randint(200, 390)
            last = (x, y)
            before = browser.evaluate("[performance.now(), window.benchArrived.length]")
            browser.call("Input.dispatchMouseEvent", type="mouseMoved", x=left + (x + 0.5) * scale,
                         y=top + (y + 0.5) * scale)
            label = "mosaic pixel (%d, %d)" % (x, y)
            shown = browser.wait_for("(() => { const s = window.benchShown.find((e) => e[1].includes(%r));"
                                     " return s ? s[0] : 0; })()" % label, timeout=10)
            arrived = browser.evaluate("window.benchArrived[%d]" % before[1])
            from_event.append(shown - arrived)
            from_call.append(shown - before[0])
            browser.evaluate("window.benchShown.length = 0")
            time.sleep(random.uniform(0, 1.0 / RATE))
        print(json.dumps({
            "rate": RATE, "moves": MOVES, "load_average": os.getloadavg()[0],
            "event_p50_ms": percentile(from_event, 0.5), "event_p90_ms": percentile(from_event, 0.9),
            "event_max_ms": max(from_event),
            "call_p50_ms": percentile(from_call, 0.5), "call_p90_ms": percentile(from_call, 0.9),
        }))
    finally:
        browser.close()
        sender.kill()
        sender.wait()
        web.stop()
        subprocess.run(["rm", "-rf", profile])


if __name__ == "__main__":
    main()
