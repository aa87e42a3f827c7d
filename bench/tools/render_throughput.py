"""fanview-render's pairs per second on a capture of 1000 pairs, as PNG files
and as a video, on 1 thread and on one per core (--threads).

Run inside the private namespace (it captures fanview-sim's traffic first):

    FANVIEW_BUILD=build-bench scripts/netns-run python3 bench/tools/render_throughput.py

Prints one JSON object per run: output, threads, pairs rendered, seconds,
pairs per second, and the processor time the run took (user and system, all
threads) per pair, which other work on the machine does not change: on a
machine shared with other work the wall-clock gain of more threads is capped
by the cores that are free, the work per pair is not. Every run writes into
a fresh folder; the runs take turns (1 thread, then all, twice) and the
faster of each kind's two counts, so a burst of other work weighs on neither
side alone.
"""
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "tools"))
from tooltest import Capture, send_sim, tool  # noqa: E402

PAIRS = 1000
RATE = 200  # pairs per second while capturing
SPARE = 100  # pairs sent beyond PAIRS, so that a few lost on a busy machine still leave 2 x PAIRS datagrams
ROUNDS = 2


def processor_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def render(capture, out, threads):
    start, processor = time.monotonic(), processor_seconds()
    result = subprocess.run([tool("render"), "--threads", str(threads), capture, out], capture_output=True, text=True)
    seconds, processor = time.monotonic() - start, processor_seconds() - processor
    if result.returncode != 0:
        raise SystemExit("fanview-render failed: " + result.stderr)
    rendered = int(re.search(r"Pairs rendered: (\d+)", result.stderr).group(1))
    return rendered, seconds, processor


def main():
    cores = os.cpu_count() or 1
    scratch = tempfile.mkdtemp(prefix="fanview-render-bench-")
    try:
        capture = os.path.join(scratch, "pairs.pcap")
        recorder = Capture(capture, "--count", str(2 * PAIRS))
        send_sim(PAIRS + SPARE, RATE)
        if recorder.wait(30) != 0:
            raise SystemExit("fanview-capture failed: " + recorder.log)
        best = {}
        for round_number in range(ROUNDS):
            for kind in ("png", "avi"):
                for threads in (1, cores):
                    out = os.path.join(scratch, "%s-%d-%d%s" % (kind, threads, round_number,
                                                                ".avi" if kind == "avi" else ""))
                    rendered, seconds, processor = render(capture, out, threads)
                    shutil.rmtree(out, ignore_errors=True) if kind == "png" else os.remove(out)
                    key = (kind, threads)
                    if key not in best or seconds < best[key][1]:
                        best[key] = (rendered, seconds, processor)
        for (kind, threads), (rendered, seconds, processor) in sorted(best.items()):
            print(json.dumps({"output": kind, "threads": threads, "pairs": rendered, "seconds": seconds,
                              "pairs_per_s": rendered / seconds, "processor_ms_per_pair": 1e3 * processor / rendered}))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
