"""fanview end to end: the time from a pair's arrival to its picture, and the
share of pairs shown, with fanview-sim sending at steady rates.

Run inside the private namespace with a private X server:

    FANVIEW_BUILD=build-bench scripts/netns-run --display python3 bench/e2e/arrival_to_show.py

For each rate, fanview runs with its timing log on (FANVIEW_TIMING_LOG) and
fanview-sim sends --count pairs of its default scene (128 beams x 500
samples, 64 KB datagrams); fanview is then stopped with SIGTERM, which shuts
it down in order and closes the log. Each log line gives, for one pair shown,
the tick count as its second packet's receive returned and the one as the
show call returned. Prints one JSON object per rate on standard output: pairs
sent and shown, the share shown (also counted from the first second on), the
pictures per second, and the arrival-to-show times.
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from support.processes import tool  # noqa: E402
from support.viewer import find_window, start_viewer  # noqa: E402

RATES = (15, 30, 60)  # pairs per second
SECONDS = 8  # of traffic per rate
STARTUP_SECONDS = 1  # left out of the settled share


def read_timing_log(path):
    """(ticks per second, [(data set number, arrival ticks, shown ticks)])."""
    with open(path) as log:
        lines = log.read().splitlines()
    frequency = float(lines[0].rsplit(" ", 1)[1])
    rows = [tuple(int(field) for field in line.split()) for line in lines[1:] if line]
    return frequency, rows


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def run_rate(rate):
    count = rate * SECONDS
    with tempfile.TemporaryDirectory() as work:
        log_path = os.path.join(work, "timing.log")
        viewer = start_viewer(work, timeout=60, environment={"FANVIEW_TIMING_LOG": log_path})
        try:
            find_window("image")
            subprocess.run([tool("sim"), "--rate", str(rate), "--count",
                            str(count)], check=True, capture_output=True, timeout=SECONDS + 60)
            time.sleep(0.5)  # the last pair through its pass
            viewer.popen.terminate()
            # The receiver may sit in a 3-second receive time-out and a 1-second pause.
            if viewer.wait_exit(20) is None:
                raise RuntimeError("fanview did not end after SIGTERM")
        finally:
            viewer.stop()
        frequency, rows = read_timing_log(log_path)
    delays_ms = [(shown - arrival) * 1000.0 / frequency for _, arrival, shown in rows]
    span = (rows[-1][2] - rows[0][2]) / frequency if len(rows) > 1 else 0.0
    # After the first second: the first pass also builds the tables, maps the
    # window and wakes the image library's threads, and takes far longer.
    # Pair k leaves k / rate seconds after pair 0: half a period of margin.
    settled_from = rows[0][1] + (STARTUP_SECONDS - 0.5 / rate) * frequency
    settled = [row for row in rows if row[1] >= settled_from]
    return {
        "rate": rate,
        "sent": count,
        "shown": len(rows),
        "shown_share": len(rows) / count,
        "settled_shown_share": len(settled) / (count - rate * STARTUP_SECONDS),
        "shows_per_second": (len(rows) - 1) / span if span > 0 else 0.0,
        "median_ms": statistics.median(delays_ms),
        "p90_ms": percentile(delays_ms, 0.9),
        "max_ms": max(delays_ms),
    }


def main():
    for rate in RATES:
        print(json.dumps(run_rate(rate)), flush=True)


if __name__ == "__main__":
    main()
