"""fanview-web while another address floods it: a well-behaved client at
127.0.0.1 asks for /status, /snapshot.png and the page in turn, and one
stream client watches, with fanview-sim sending at 15 pairs/s; first
without a flood, then while 127.0.0.2 holds 1,000 idle connections, 100
request heads trickled a byte a second and a client that opens connections
until refused, then after it.

Run inside the private namespace (no display needed):

    FANVIEW_BUILD=build-bench scripts/netns-run python3 bench/e2e/web_flood.py

Prints one JSON object per phase: the well-behaved requests' median and
worst times (a request not answered within 10 s counts as 10 s and as
unanswered), the share of the pairs sent in the phase that the stream
client received, and fanview-web's descriptors and resident memory at the
end of the phase. The flood needs more descriptors than the usual 1,024 of a
process: this script raises its own soft limit, never fanview-web's.
"""

import http.client
import json
import os
import resource
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from support.processes import descriptors, resident_mb, tool  # noqa: E402
from support.web import Flood, HOST, PORT, StreamReader  # noqa: E402

RATE = 15  # pairs per second
PHASE_S = 15
PATHS = ("/status", "/snapshot.png", "/")
REQUEST_TIMEOUT_S = 10.0
IDLE, SLOW = 1000, 100


def timed_get(path):
    """Seconds until the whole answer, and whether it came."""
    start = time.monotonic()
    try:
        connection = http.client.HTTPConnection(HOST, PORT, timeout=REQUEST_TIMEOUT_S)
        connection.request("GET", path)
        answer = connection.getresponse()
        answer.read()
        connection.close()
        answered = answer.status in (200, 204)
    except OSError:
        answered = False
    seconds = time.monotonic() - start
    return (seconds if answered else max(seconds, REQUEST_TIMEOUT_S)), answered


def run_phase(name, web, stream, flood=None):
    if flood is not None:
        time.sleep(2)  # the flood at full size before the measuring starts
    parts_before = len(stream.parts)
    start = time.monotonic()
    times, answered = [], 0
    deadline = time.monotonic() + PHASE_S
    index = 0
    while time.monotonic() < deadline:
        seconds, ok = timed_get(PATHS[index % len(PATHS)])
        times.append(seconds)
        answered += ok
        index += 1
        time.sleep(0.25)
    sent = RATE * (time.monotonic() - start)
    received = len(stream.parts) - parts_before
    result = {"phase": name, "requests": len(times), "answered": answered,
              "median_ms": statistics.median(times) * 1e3, "worst_ms": max(times) * 1e3,
              "stream_share": received / sent,
              "descriptors": descriptors(web.pid), "rss_mb": resident_mb(web.pid)}
    if flood is not None:
        result["flood"] = dict(flood.counts(), closed_by_server=flood.closed_by_server, opened=flood.opened)
    return result


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    web = subprocess.Popen([tool("web")], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard)))
    if not any("Serving http" in line for line in iter(web.stderr.readline, "")):
        raise SystemExit("fanview-web did not start")
    sender = subprocess.Popen([tool("sim"), "--rate", str(RATE)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.5)
        stream = StreamReader(keep=False)
        stream.wait_for_parts(3)
        before = {"phase": "start", "descriptors": descriptors(web.pid), "rss_mb": resident_mb(web.pid)}
        print(json.dumps(before), flush=True)
        print(json.dumps(run_phase("no flood", web, stream)), flush=True)
        flood = Flood(idle=IDLE, slow=SLOW, opener=True)
        try:
            print(json.dumps(run_phase("flood", web, stream, flood)), flush=True)
        finally:
            flood.stop()
        time.sleep(1)
        print(json.dumps(run_phase("after", web, stream)), flush=True)
        stream.stop()
    finally:
        sender.kill()
        sender.wait()
        web.send_signal(signal.SIGTERM)
        try:
            web.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            web.kill()
            web.communicate()


if __name__ == "__main__":
    main()
