"""fanview-web playing its live history back to 4 clients at once, each at a
position of its own, while fanview-sim sends 30 pairs/s: the pairs per
second each client gets and the program's processor time per second.

Run inside the private namespace (no display needed):

    FANVIEW_BUILD=build-bench scripts/netns-run python3 bench/e2e/web_playback.py

Each client is a thread that plays as the page does: a clock runs at the
capture's pace (30 pairs/s) from its own starting pair, and when a fetch of
/frame.jpg?pair=I ends it asks for the pair the clock has reached, so a
client that cannot get every pair skips pairs and keeps the pace. The
starting pairs are 2, 6, 10 and 14 s behind the live edge. Prints one JSON
object, with the processor time of the live composition alone before the
clients start, for comparison.
"""

import http.client
import json
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from support.processes import tool  # noqa: E402

RATE = 30  # pairs per second
CLIENTS = 4
BEHIND_SECONDS = (2, 6, 10, 14)
SECONDS = 10
HOST, PORT = "127.0.0.1", 8080


def processor_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime + stime


def drain(stream):
    for _ in stream:
        pass


def status(connection):
    connection.request("GET", "/status")
    return json.loads(connection.getresponse().read())


class Player(threading.Thread):
    def __init__(self, start_pair, stop):
        super().__init__(daemon=True)
        self.start_pair = start_pair
        self.stop = stop
        self.shown = []  # pair numbers, in the order they came
        self.refused = 0

    def run(self):
        connection = http.client.HTTPConnection(HOST, PORT, timeout=10)
        started = time.monotonic()
        while not self.stop.is_set():
            pair = self.start_pair + int((time.monotonic() - started) * RATE)
            if self.shown and pair <= self.shown[-1]:
                time.sleep(0.002)
                continue
            connection.request("GET", "/frame.jpg?pair=%d" % pair)
            answer = connection.getresponse()
            answer.read()
            if answer.status == 200:
                self.shown.append(int(answer.getheader("X-Pair")))
            else:
                self.refused += 1
        connection.close()


def main():
    web = subprocess.Popen([tool("web")], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if not any("Serving http" in line for line in iter(web.stderr.readline, "")):
        raise SystemExit("fanview-web did not start")
    threading.Thread(target=drain, args=(web.stderr,), daemon=True).start()
    sim = subprocess.Popen([tool("sim"), "--rate", str(RATE)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(max(BEHIND_SECONDS) + 2)  # history enough for the furthest client
        connection = http.client.HTTPConnection(HOST, PORT, timeout=10)
        now = status(connection)
        newest = now["firstPair"] + now["pairs"] - 1
        # The live composition alone, for comparison.
        cpu_before, wall_before = processor_seconds(web.pid), time.monotonic()
        time.sleep(3)
        cpu_alone = (processor_seconds(web.pid) - cpu_before) / (time.monotonic() - wall_before)
        stop = threading.Event()
        players = [Player(newest - behind * RATE, stop) for behind in BEHIND_SECONDS[:CLIENTS]]
        cpu_before, wall_before = processor_seconds(web.pid), time.monotonic()
        for player in players:
            player.start()
        time.sleep(SECONDS)
        stop.set()
        for player in players:
            player.join(15)
        wall = time.monotonic() - wall_before
        cpu = (processor_seconds(web.pid) - cpu_before) / wall
        rss_kb = int(next(line.split()[1] for line in open("/proc/%d/status" % web.pid)
                          if line.startswith("VmRSS")))
        connection.close()
    finally:
        sim.terminate()
        sim.wait()
        web.terminate()
        web.wait(30)
    print(json.dumps({
        "rate": RATE, "clients": CLIENTS, "seconds": SECONDS,
        "pairs_per_second": [len(p.shown) / wall for p in players],
        "in_order": all(p.shown == sorted(set(p.shown)) for p in players),
        "refused": sum(p.refused for p in players),
        "cpu_per_second": cpu, "cpu_live_alone_per_second": cpu_alone, "rss_mb": rss_kb / 1024.0,
    }), flush=True)


if __name__ == "__main__":
    main()
