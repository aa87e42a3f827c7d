"""fanview started while the sensor already sends: how many pairs are lost
while it starts up.

Run inside the private namespace with a private X server:

    FANVIEW_BUILD=build-bench scripts/netns-run --display python3 bench/e2e/startup_loss.py

fanview-sim sends its scene at 30 pairs per second, endlessly; fanview is
started STARTS times beside it, each time until it has printed SHOWN status
lines, then stopped with SIGTERM. A pair is lost at start-up when the data set
numbers of the status lines skip it (numbers count up by one, wrapping after
255). Prints one JSON object: starts, pairs lost in all, per start, and the
worst start.
"""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from support.processes import tool  # noqa: E402
from support.viewer import STATUS_LINE, start_viewer, status_numbers  # noqa: E402

STARTS = 10
SHOWN = 45  # status lines per start: the first second and a half
RATE = 30


def lost_in(numbers):
    return sum((later - earlier - 1) % 256 for earlier, later in zip(numbers, numbers[1:]))


def one_start(work):
    viewer = start_viewer(work, ready=False)
    try:
        viewer.wait_for_line(STATUS_LINE.pattern, count=SHOWN, timeout=60)
        viewer.popen.terminate()
        viewer.wait_exit(20)
        numbers = status_numbers(viewer.output("stdout"))
    finally:
        viewer.stop()
    return lost_in(numbers[:SHOWN])


def main():
    with tempfile.TemporaryDirectory() as work:
        sim = subprocess.Popen([tool("sim"), "--rate", str(RATE)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            lost = [one_start(work) for _ in range(STARTS)]
        finally:
            sim.terminate()
            sim.wait(10)
    print(json.dumps({"starts": STARTS, "rate": RATE, "shown": SHOWN, "lost": sum(lost), "per_start": lost, "worst": max(lost)}),
          flush=True)


if __name__ == "__main__":
    main()
