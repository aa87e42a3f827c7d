"""Several heads on one group: fanview-web with one head against two
(--sensor), each head at 30 pairs/s from a fanview-sim of its own sending
from its own address, one stream client per sensor: the share of each
head's pairs composed, the time from a pair's arrival to its JPEG handed
to the client's socket (median and 90th percentile, over every sensor's
frames) and the program's processor time per second. Then the two heads
while a stranger floods the group with 10,000 datagrams/s, and the two
ways of taking heads off the group side by side under that flood and under
one of 2000 datagrams of 64 KB a second (bench/intake/
sensor_receivers_bench.cpp): a socket per head joined for its sender
against one socket for every sender.

Run inside the private namespace (no display needed):

    FANVIEW_BUILD=build-bench scripts/netns-run python3 bench/e2e/web_sensors.py

Prints one JSON object per case.
"""

import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from support.processes import build_path, tool  # noqa: E402
from web_streaming import percentile, processor_seconds, read_timing_log  # noqa: E402  (this folder is on the path)

RATE = 30          # pairs per second of each head
SECONDS = 10
WARM_UP_PAIRS = 3  # each head's first pairs, before the clients connect; left out
URL = "http://127.0.0.1:8080/"
HEADS = [("ahead", "127.0.0.2", ["--seed", "4"]),
         ("down", "127.0.0.3", ["--seed", "9", "--beams", "64", "--samples", "300", "--half-angle", "40"])]
# 5000 pairs/s of tiny images: 10,000 datagrams/s of 419 bytes from a sender nobody named.
FLOOD = ["--source", "127.0.0.9", "--rate", "5000", "--beams", "4", "--samples", "100"]
FLOOD_DATAGRAMS_PER_SECOND = 10000
# And a heavier one for the two ways of receiving: 2000 datagrams/s of 64 KB,
# 128 MB/s, more than one socket's buffer takes between two reads.
HEAVY_FLOOD = ["--source", "127.0.0.9", "--rate", "1000", "--beams", "128", "--samples", "500"]
HEAVY_DATAGRAMS_PER_SECOND = 2000


def status(sensor=None):
    with urllib.request.urlopen(URL + "status" + ("?sensor=" + sensor if sensor else ""), timeout=10) as answer:
        return json.loads(answer.read())


def send(heads, pairs):
    """The heads' simulators, each sending `pairs` at RATE from its address."""
    return [subprocess.Popen([tool("sim"), "--source", address, "--rate", str(RATE), "--count", str(pairs), *options],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _, address, options in heads]


def serve(heads, flood):
    """fanview-web with `heads` (one head: no --sensor), a stream client per
    sensor, the heads sending for SECONDS, and with `flood` the stranger."""
    pairs = RATE * SECONDS
    named = len(heads) > 1 or flood
    options = [word for name, address, _ in heads for word in ("--sensor", name + "=" + address)] if named else []
    with tempfile.TemporaryDirectory() as work:
        log_path = os.path.join(work, "timing.log")
        web = subprocess.Popen([tool("web"), "--timing-log", log_path, *options], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
        if not any("Serving http" in line for line in iter(web.stderr.readline, "")):
            raise SystemExit("fanview-web did not start")
        for sender in send(heads, WARM_UP_PAIRS):
            sender.wait(30)
        time.sleep(0.5)  # the first geometries' tables built
        names = [name for name, _, _ in heads] if named else [None]
        clients = [subprocess.Popen(["curl", "-s", "-o", "/dev/null",
                                     URL + "stream.mjpg" + ("?sensor=" + name if name else "")]) for name in names]
        time.sleep(1.0)
        before = {name: status(name)["pairsShown"] for name in names}
        stranger = subprocess.Popen([tool("sim"), *FLOOD], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL) if flood else None
        cpu_before, wall_before = processor_seconds(web.pid), time.monotonic()
        for sender in send(heads, pairs):
            sender.wait(SECONDS + 60)
        time.sleep(0.5)  # the last pairs through
        cpu = (processor_seconds(web.pid) - cpu_before) / (time.monotonic() - wall_before)
        flood_seconds = time.monotonic() - wall_before
        shown = {name: status(name)["pairsShown"] - before[name] for name in names}
        counted = 0
        if stranger is not None:
            stranger.terminate()
            stranger.wait(10)
            counted = sum(count["datagrams"] for count in status(names[0])["unknownSources"].values())
        for client in clients:
            client.terminate()
            client.wait()
        web.send_signal(signal.SIGTERM)
        web.communicate(timeout=30)
        _, sends = read_timing_log(log_path)
    # Each sensor's frames number on from its warm-up pairs.
    latencies = [ms for sequence, ms in sends if sequence > WARM_UP_PAIRS]
    result = {"case": ("two heads" if len(heads) > 1 else "one head") + (" and a flood" if flood else ""),
              "rate": RATE, "pairs": pairs,
              "shown_share": {name or heads[0][0]: shown[name] / pairs for name in names},
              "sent_share": len(latencies) / (pairs * len(names)),
              "median_ms": statistics.median(latencies), "p90_ms": percentile(latencies, 0.9),
              "cpu_per_second": cpu}
    if flood:
        result["stranger_counted_per_second"] = counted / flood_seconds
    return result


def compare(design, flood, datagrams_per_second):
    """The two heads and the stranger's `flood` through one way of receiving."""
    pairs = RATE * SECONDS
    receiving = subprocess.Popen([build_path("bench", "intake", "sensor_receivers_bench"), design,
                                  *[address for _, address, _ in HEADS]], stdout=subprocess.PIPE, text=True)
    if receiving.stdout.readline().strip() != "ready":
        raise SystemExit("sensor_receivers_bench did not start")
    stranger = subprocess.Popen([tool("sim"), *flood], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for sender in send(HEADS, pairs):
        sender.wait(SECONDS + 60)
    time.sleep(0.5)
    receiving.send_signal(signal.SIGTERM)
    stranger.terminate()
    stranger.wait(10)
    result = json.loads(receiving.communicate(timeout=30)[0])
    result["taken_share"] = [head["taken"] / pairs for head in result["heads"]]
    result["flood_per_second"] = datagrams_per_second
    return result


def main():
    for heads, flood in ((HEADS[:1], False), (HEADS, False), (HEADS, True)):
        print(json.dumps(serve(heads, flood)), flush=True)
    for flood, rate in ((FLOOD, FLOOD_DATAGRAMS_PER_SECOND), (HEAVY_FLOOD, HEAVY_DATAGRAMS_PER_SECOND)):
        for design in ("per-sensor", "one-socket"):
            print(json.dumps(compare(design, flood, rate)), flush=True)


if __name__ == "__main__":
    main()
