"""fanview-web under load: JPEG encoding per mosaic, the time from a pair's
arrival to its JPEG handed to each client's socket, the share of pairs every
client gets, and the program's processor time per second, for 1, 10 and 20
stream clients with fanview-sim sending at 30 pairs/s.

Run inside the private namespace (no display needed):

    FANVIEW_BUILD=build-bench scripts/netns-run python3 bench/e2e/web_streaming.py

The clients are curl processes that read the stream and throw it away, so
the clients' own reading costs little of the two cores. fanview-web runs
with --timing-log; prints one JSON object per client count.
"""

import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from support.processes import tool  # noqa: E402

CLIENTS = (1, 10, 20)
RATE = 30  # pairs per second
SECONDS = 8
URL = "http://127.0.0.1:8080/"


WARM_UP_PAIRS = 3  # sent before the clients connect; their frames are left out


def read_timing_log(path):
    """(encode times in ms by sequence, [(sequence, latency ms)] of every JPEG sent)."""
    with open(path) as log:
        lines = log.read().splitlines()
    frequency = float(lines[0].rsplit(" ", 1)[1])
    encodes, sends = {}, []
    for line in lines[1:]:
        fields = line.split()
        if fields[0] == "encode":
            encodes[int(fields[1])] = int(fields[2]) / frequency * 1e3
        elif fields[0] == "sent":
            sends.append((int(fields[1]), (int(fields[4]) - int(fields[3])) / frequency * 1e3))
    return encodes, sends


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def processor_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime + stime


def run_clients(count):
    pairs = RATE * SECONDS
    with tempfile.TemporaryDirectory() as work:
        log_path = os.path.join(work, "timing.log")
        web = subprocess.Popen([tool("web"), "--timing-log", log_path], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
        if not any("Serving http" in line for line in iter(web.stderr.readline, "")):
            raise SystemExit("fanview-web did not start")
        subprocess.run([tool("sim"), "--rate", "10", "--count", str(WARM_UP_PAIRS)], check=True, capture_output=True)
        time.sleep(0.5)  # the first geometry's tables built
        clients = [subprocess.Popen(["curl", "-s", "-o", "/dev/null", URL + "stream.mjpg"]) for _ in range(count)]
        time.sleep(1.0)
        cpu_before, wall_before = processor_seconds(web.pid), time.monotonic()
        subprocess.run([tool("sim"), "--rate", str(RATE), "--count", str(pairs)], check=True, capture_output=True,
                       timeout=SECONDS + 60)
        time.sleep(0.3)  # the last pair through
        cpu = (processor_seconds(web.pid) - cpu_before) / (time.monotonic() - wall_before)
        for client in clients:
            client.terminate()
            client.wait()
        web.send_signal(signal.SIGTERM)
        web.communicate(timeout=30)
        encodes, sends = read_timing_log(log_path)
    measured = range(WARM_UP_PAIRS + 1, WARM_UP_PAIRS + pairs + 1)
    latencies = [ms for sequence, ms in sends if sequence in measured]
    encode = [encodes[sequence] for sequence in measured if sequence in encodes]
    return {"clients": count, "rate": RATE, "pairs": pairs, "composed": len(encode),
            "sent_share": len(latencies) / (count * pairs),
            "median_ms": statistics.median(latencies), "p90_ms": percentile(latencies, 0.9),
            "encode_ms": statistics.median(encode), "cpu_per_second": cpu}


def main():
    for count in CLIENTS:
        print(json.dumps(run_clients(count)), flush=True)


if __name__ == "__main__":
    main()
