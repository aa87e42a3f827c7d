"""The page that draws the pairs itself, against today's JPEG pictures:

  bytes      bytes on the wire per pair: /pair.bin gzipped (as the browser
             gets it) against /frame.jpg of the same pair, for the three
             geometries of fanview-sim's scene
  processor  fanview-web's processor time per pair (utime + stime from
             /proc) with no client, 10 clients on /stream.mjpg (today's
             page) and 10 clients doing what the page does now (/live.json,
             then /pair.bin?run=R&pair=N+1 each in turn, gzip accepted; and
             the same asking for no coding, which shows what deflate costs)
  arrival    in headless Chromium at 30 pairs/s: the second packet's
             arrival (the envelope's secondTimeNs) to the picture drawn
             (fanview.onPair, after a one-pixel readPixels that waits for
             the renderer), both read on this machine's one clock
  redraw     a palette or window change (fanview.setView) to the picture
             redrawn, on the software renderer (the same readPixels wait)

Run inside the private namespace (no display needed):

    FANVIEW_BUILD=build-bench scripts/netns-run python3 bench/e2e/web_pairs.py [bytes] [processor] [page]

Prints one JSON object per figure, each with the load average at its end
(the page, the server and the simulator share the machine's cores).
"""

import http.client
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from support.processes import tool  # noqa: E402
from support.web import HOST, PORT, SERVED, Web  # noqa: E402
from support.browser import Browser  # noqa: E402
from web_streaming import percentile, processor_seconds  # noqa: E402  (this folder is on the path)

GEOMETRIES = ((64, 1000), (128, 500), (256, 255))
BYTE_PAIRS = 40      # pairs sent per geometry; the first few are left out
BYTE_SKIPPED = 5
RATE = 30            # pairs per second while timing
CLIENTS = 10
CPU_SECONDS = 10     # the stretch each client kind is timed over
ARRIVAL_SECONDS = 20
REDRAWS = 60


class Cleanups(unittest.TestCase):
    """Only for Web's cleanup hook."""

    def runTest(self):
        pass


def fetch(connection, path, headers=None):
    """(status, headers, body as on the wire: not decoded) on a kept-alive connection."""
    connection.request("GET", path, headers=headers or {})
    answer = connection.getresponse()
    return answer.status, dict(answer.getheaders()), answer.read()


def live_edge(connection):
    return json.loads(fetch(connection, "/live.json")[2])


def envelope(answer):
    """The JSON of a /pair.bin answer (status, headers, body in identity
    coding): "FVP1", u32 length, JSON."""
    status, _, body = answer
    if status != 200 or body[:4] != b"FVP1":
        raise AssertionError("/pair.bin answered %d: %r" % (status, body[:200]))
    (length,) = struct.unpack_from("<I", body, 4)
    return json.loads(body[8:8 + length])


def run_with_web(figure, *options):
    """figure(web) with a fresh fanview-web, stopped after."""
    owner = Cleanups()
    web = Web(owner, *options)
    try:
        return figure(web)
    finally:
        web.stop()


# --- Bytes on the wire -----------------------------------------------------------

def wire_bytes(beams, samples):
    def figure(web):
        subprocess.run([tool("sim"), "--rate", "15", "--count", str(BYTE_PAIRS), "--beams", str(beams),
                        "--samples", str(samples)], check=True, capture_output=True, timeout=120)
        connection = http.client.HTTPConnection(HOST, PORT, timeout=30)
        live = live_edge(connection)
        pair_bytes, jpeg_bytes = [], []
        for number in range(live["first"] + BYTE_SKIPPED, live["newest"] + 1):
            status, headers, body = fetch(connection, "/pair.bin?run=%s&pair=%d" % (live["run"], number),
                                          {"Accept-Encoding": "gzip, deflate, br, zstd"})
            if status != 200 or headers.get("Content-Encoding") != "gzip":
                raise AssertionError("/pair.bin answered %d, %s" % (status, headers.get("Content-Encoding")))
            pair_bytes.append(len(body))
            status, _, jpeg = fetch(connection, "/frame.jpg?pair=%d" % number)
            if status != 200:
                raise AssertionError("/frame.jpg answered %d" % status)
            jpeg_bytes.append(len(jpeg))
        detail = envelope(fetch(connection, "/pair.bin?run=%s&pair=%d" % (live["run"], live["newest"])))
        return {"figure": "bytes", "beams": beams, "samples": samples, "pairs": len(pair_bytes),
                "datagram_bytes": detail["firstBytes"] + detail["secondBytes"],
                "pair_bytes": statistics.mean(pair_bytes), "jpeg_bytes": statistics.mean(jpeg_bytes),
                "ratio": sum(pair_bytes) / sum(jpeg_bytes), "load_average": os.getloadavg()[0]}
    return run_with_web(figure)


# --- Processor time per pair -----------------------------------------------------

def page_client(stop, received, coding):
    """What the page does at the live edge: the newest pair, then the next by
    number (the server waits for it); behind or refused, the newest again.
    coding: the Accept-Encoding sent."""
    connection = http.client.HTTPConnection(HOST, PORT, timeout=30)
    live = live_edge(connection)
    wanted = live["newest"] + 1
    while not stop.is_set():
        status, _, body = fetch(connection, "/pair.bin?run=%s&pair=%d" % (live["run"], wanted),
                                {"Accept-Encoding": coding})
        if status == 200:
            received.append(len(body))
            wanted += 1
        elif b"has not arrived yet" not in body:
            live = live_edge(connection)
            wanted = live["newest"]
    connection.close()


def processor_per_pair(web, connection, kind):
    """Processor seconds of fanview-web per pair arrived over CPU_SECONDS with
    the clients of `kind` watching: 'none', 'stream', 'pairs' (as the page,
    gzip accepted) or 'identity' (the same asking for no content coding)."""
    stop, received, clients = threading.Event(), [], []
    if kind == "stream":
        clients = [subprocess.Popen(["curl", "-s", "-o", "/dev/null", "http://%s/stream.mjpg" % SERVED])
                   for _ in range(CLIENTS)]
    elif kind in ("pairs", "identity"):
        coding = "gzip, deflate, br, zstd" if kind == "pairs" else "identity"
        clients = [threading.Thread(target=page_client, args=(stop, received, coding)) for _ in range(CLIENTS)]
        for client in clients:
            client.start()
    time.sleep(1.0)  # every client connected and following
    newest_before, cpu_before = live_edge(connection)["newest"], processor_seconds(web.process.pid)
    received_before = len(received)
    time.sleep(CPU_SECONDS)
    newest_after, cpu_after = live_edge(connection)["newest"], processor_seconds(web.process.pid)
    received_during = len(received) - received_before
    stop.set()
    for client in clients:
        if kind == "stream":
            client.terminate()
            client.wait()
        else:
            client.join()
    pairs = newest_after - newest_before
    return {"kind": kind, "pairs": pairs, "cpu_s": cpu_after - cpu_before,
            "cpu_ms_per_pair": 1e3 * (cpu_after - cpu_before) / max(pairs, 1),
            "pairs_per_client": received_during / CLIENTS if kind in ("pairs", "identity") else None}


def processor_figures():
    def figure(web):
        sender = subprocess.Popen([tool("sim"), "--rate", str(RATE)], stderr=subprocess.DEVNULL)
        try:
            connection = http.client.HTTPConnection(HOST, PORT, timeout=30)
            while (live_edge(connection)["newest"] or 0) < 5:
                time.sleep(0.1)
            runs = {kind: processor_per_pair(web, connection, kind) for kind in ("none", "stream", "pairs", "identity")}
        finally:
            sender.kill()
            sender.wait()
        return {"figure": "processor", "rate": RATE, "clients": CLIENTS, "seconds": CPU_SECONDS, **runs,
                "ratio": runs["pairs"]["cpu_ms_per_pair"] / runs["stream"]["cpu_ms_per_pair"],
                "load_average": os.getloadavg()[0]}
    return run_with_web(figure)


# --- In the page -----------------------------------------------------------------

# After each picture: a one-pixel read of the canvas, which waits until the
# renderer has drawn, then the time on the clock the envelope's times use.
WATCH_DRAWN = """(() => {
  const gl = document.getElementById('mosaic').getContext('webgl2');
  const pixel = new Uint8Array(4);
  window.benchDrawn = [];
  performance.setResourceTimingBufferSize(100000);
  fanview.onPair((detail) => {
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
    window.benchDrawn.push([detail.pair, performance.timeOrigin + performance.now()]);
  });
  return true;
})()"""

# One change of the colours: [ms to the picture redrawn, pictures drawn by it, refusal].
REDRAW = """((wanted) => {
  const gl = document.getElementById('mosaic').getContext('webgl2');
  const pixel = new Uint8Array(4);
  const before = fanview.view().draws;
  const start = performance.now();
  const refused = fanview.setView(wanted);
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
  return [performance.now() - start, fanview.view().draws - before, refused];
})(%s)"""


def page_figures():
    def figure(web):
        sender = subprocess.Popen([tool("sim"), "--rate", str(RATE)], stderr=subprocess.DEVNULL)
        profile = tempfile.mkdtemp(prefix="fanview-bench-")
        browser = Browser(profile)
        try:
            browser.call("Page.navigate", url="http://%s/" % SERVED)
            browser.wait_for("window.fanview && fanview.shown() && fanview.view().webgl && fanview.view().draws > 3")
            browser.evaluate(WATCH_DRAWN)
            time.sleep(ARRIVAL_SECONDS)
            drawn = browser.evaluate("window.benchDrawn")
            # When each drawn pair's answer was all in (its last fetch of it).
            received = dict(browser.evaluate(
                "performance.getEntriesByType('resource').filter((e) => /pair\\.bin/.test(e.name))"
                ".map((e) => [Number(new URL(e.name).searchParams.get('pair')), "
                "performance.timeOrigin + e.responseEnd])"))
            sender.kill()
            sender.wait()
            connection = http.client.HTTPConnection(HOST, PORT, timeout=30)
            latencies, in_page = [], []
            for number, drawn_ms in drawn:
                detail = envelope(fetch(connection, "/pair.bin?pair=%d" % number))
                latencies.append(drawn_ms - detail["secondTimeNs"] / 1e6)
                if number in received:
                    in_page.append(drawn_ms - received[number])
            arrival = {"figure": "arrival", "rate": RATE, "seconds": ARRIVAL_SECONDS, "drawn": len(drawn),
                       "drawn_share": len(drawn) / (RATE * ARRIVAL_SECONDS),
                       "median_ms": statistics.median(latencies), "p90_ms": percentile(latencies, 0.9),
                       "max_ms": max(latencies), "answer_to_drawn_median_ms": statistics.median(in_page),
                       "load_average": os.getloadavg()[0]}

            palettes = browser.evaluate("Array.from(document.getElementById('palette').options, (o) => o.value)")
            times = []
            for change in range(REDRAWS):
                # Palettes and windows in turn, each change unlike the one before.
                if change % 2 == 0:
                    wanted = {"palette": palettes[(change // 2 + 1) % len(palettes)]}
                else:
                    low = (change * 37) % 120
                    wanted = {"low": low, "high": low + 40 + (change * 53) % 90}
                took, draws, refused = browser.evaluate(REDRAW % json.dumps(wanted))
                if draws != 1 or refused:
                    raise AssertionError("%r drew %d pictures (%r)" % (wanted, draws, refused))
                times.append(took)
            redraw = {"figure": "redraw", "changes": REDRAWS, "median_ms": statistics.median(times),
                      "p90_ms": percentile(times, 0.9), "max_ms": max(times), "load_average": os.getloadavg()[0]}
            return arrival, redraw
        finally:
            browser.close()
            if sender.poll() is None:
                sender.kill()
                sender.wait()
            subprocess.run(["rm", "-rf", profile])
    # Every pair drawn still held when its arrival time is read back.
    return run_with_web(figure, "--history", 3 * ARRIVAL_SECONDS)


def main():
    wanted = sys.argv[1:] or ["bytes", "processor", "page"]
    if "bytes" in wanted:
        for beams, samples in GEOMETRIES:
            print(json.dumps(wire_bytes(beams, samples)), flush=True)
    if "processor" in wanted:
        print(json.dumps(processor_figures()), flush=True)
    if "page" in wanted:
        for run in page_figures():
            print(json.dumps(run), flush=True)


if __name__ == "__main__":
    main()
