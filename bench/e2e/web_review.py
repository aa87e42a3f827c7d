"""fanview-web's review: the seek, the time to get /snapshot.png?pair=I for
random I of a capture, against fanview-render's time to compose and encode
one pair (its PNG run on one thread, per pair); and the live history's
memory with fanview-sim sending at 30 pairs/s.

Run inside the private namespace:

    FANVIEW_BUILD=build-bench scripts/netns-run python3 bench/e2e/web_review.py

Prints one JSON object per figure.
"""

import http.client
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from support.processes import resident_mb, tool  # noqa: E402
from support.packets import packet, udp_frame, write_pcap  # noqa: E402

PAIRS = 3000         # 5 minutes at 10 pairs/s
SEEKS = 60           # random pairs asked, each once (no cache hit)
RENDERED = 300       # pairs fanview-render composes and encodes for the comparison
RATE = 30            # pairs per second, live
HISTORY_S = 20
LIVE_S = HISTORY_S + 5


def write_capture(path, pairs):
    """Deterministic data sets (support.packets) 0.1 s apart, 128 x 500, a
    geometry change every 500."""
    records = []
    for index in range(pairs):
        geometry = (128, 500, 65.0) if index // 500 % 2 == 0 else (64, 1000, 40.0)
        when = 1796000000.0 + index * 0.1
        records.append((when, udp_frame(packet(index, 0, *geometry))))
        records.append((when + 0.01, udp_frame(packet(index, 1, *geometry))))
    write_pcap(path, records)


def get(path):
    connection = http.client.HTTPConnection("127.0.0.1", 8080, timeout=30)
    try:
        connection.request("GET", path)
        answer = connection.getresponse()
        body = answer.read()
        assert answer.status == 200, (path, answer.status, body)
        return body
    finally:
        connection.close()


def start_web(*options):
    web = subprocess.Popen([tool("web"), *options], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
    while "Serving" not in web.stderr.readline():
        assert web.poll() is None, "fanview-web did not start"
    return web


def stop(web):
    web.terminate()
    web.wait(30)


def seek(folder):
    capture = os.path.join(folder, "run.pcap")
    write_capture(capture, PAIRS)
    start = time.monotonic()
    rendered = os.path.join(folder, "rendered")
    write_capture(os.path.join(folder, "part.pcap"), RENDERED)
    subprocess.run([tool("render"), "--threads", "1", os.path.join(folder, "part.pcap"), rendered], check=True,
                   capture_output=True)
    render_ms = (time.monotonic() - start) * 1e3 / RENDERED

    web = start_web("--capture", capture)
    try:
        chosen = random.Random(1).sample(range(PAIRS), SEEKS)
        times = {}
        for number in chosen:
            start = time.monotonic()
            get("/snapshot.png?pair=%d" % number)
            times[number] = (time.monotonic() - start) * 1e3
    finally:
        stop(web)
    early = [ms for number, ms in times.items() if number < PAIRS // 3]
    late = [ms for number, ms in times.items() if number >= 2 * PAIRS // 3]
    median = statistics.median(times.values())
    print(json.dumps({"figure": "seek", "pairs": PAIRS, "seeks": SEEKS, "seek_ms": median,
                      "seek_first_third_ms": statistics.median(early), "seek_last_third_ms": statistics.median(late),
                      "render_ms_per_pair": render_ms, "ratio": median / render_ms}))


def history():
    web = start_web("--history", str(HISTORY_S))
    sim = subprocess.Popen([tool("sim"), "--rate", str(RATE)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        rss_start = resident_mb(web.pid)
        time.sleep(LIVE_S)
        status = json.loads(get("/status"))
        rss = resident_mb(web.pid)
    finally:
        sim.terminate()
        sim.wait(10)
        stop(web)
    print(json.dumps({"figure": "history", "rate": RATE, "history_s": HISTORY_S, "pairs": status["pairs"],
                      "history_bytes": status["historyBytes"], "rss_start_mb": rss_start, "rss_mb": rss}))


def main():
    folder = tempfile.mkdtemp(prefix="fanview-review-bench-")
    try:
        seek(folder)
        history()
    finally:
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    main()
