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
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

STARTS = 10
SHOWN = 45  # status lines per start: the first second and a half
RATE = 30
STATUS = re.compile(r"^Data set (\d+) at FPS: ")


def lost_in(numbers):
    return sum((later - earlier - 1) % 256 for earlier, later in zip(numbers, numbers[1:]))


def one_start(work):
    env = harness.quiet_gui_env(os.path.join(work, "xdg"))
    viewer = harness.start([harness.build_path("app", "fanview")], cwd=work, env=env)
    try:
        viewer.wait_for_line(STATUS.pattern, count=SHOWN, timeout=60)
        viewer.popen.terminate()
        viewer.wait_exit(20)
        numbers = [int(STATUS.match(line).group(1)) for line in viewer.output("stdout") if STATUS.match(line)]
    finally:
        viewer.stop()
    return lost_in(numbers[:SHOWN])


def main():
    with tempfile.TemporaryDirectory() as work:
        sim = subprocess.Popen([harness.build_path("tools", "sim", "fanview-sim"), "--rate", str(RATE)],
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
