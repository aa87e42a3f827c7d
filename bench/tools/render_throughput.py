"""fanview-render's pairs per second on a capture of 1000 pairs, as PNG files
on 1 thread and on one per core, and as a video on 1 thread and on 2
(--threads); and the video's quality: the mean over its frames of each
frame's PSNR against the lossless PNG of the same pair.

Run inside the private namespace (it captures fanview-sim's traffic first):

    FANVIEW_BUILD=build-bench scripts/netns-run python3 bench/tools/render_throughput.py

Prints one JSON object per kind of run: output, threads, pairs rendered, seconds,
pairs per second, and the processor time the run took (user and system, all
threads) per pair, which other work on the machine does not change: on a
machine shared with other work the wall-clock gain of more threads is capped
by the cores that are free, the work per pair is not. Every run writes into
a fresh folder; the runs take turns (1 thread, then all, twice) and the
faster of each kind's two counts, so a burst of other work weighs on neither
side alone. Then one object with the video's mean PSNR (dB), and that of
the same pictures encoded 4:2:0 at ffmpeg's best quality.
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from support.processes import tool  # noqa: E402
from support.packets import Capture, send_sim  # noqa: E402
from support.pictures import mean_psnr  # noqa: E402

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
        kept = {}  # the last round's outputs on one thread, for the quality
        for round_number in range(ROUNDS):
            for kind, thread_counts in (("png", (1, cores)), ("avi", (1, 2))):
                for threads in thread_counts:
                    out = os.path.join(scratch, "%s-%d-%d%s" % (kind, threads, round_number,
                                                                ".avi" if kind == "avi" else ""))
                    rendered, seconds, processor = render(capture, out, threads)
                    if round_number == ROUNDS - 1 and threads == 1:
                        kept[kind] = out
                    else:
                        shutil.rmtree(out, ignore_errors=True) if kind == "png" else os.remove(out)
                    key = (kind, threads)
                    if key not in best or seconds < best[key][1]:
                        best[key] = (rendered, seconds, processor)
        for (kind, threads), (rendered, seconds, processor) in sorted(best.items()):
            print(json.dumps({"output": kind, "threads": threads, "pairs": rendered, "seconds": seconds,
                              "pairs_per_s": rendered / seconds, "processor_ms_per_pair": 1e3 * processor / rendered}))
        # The bound of any 4:2:0 writer (the image library's was one): ffmpeg's
        # own MJPEG encoder at its best quality, on the same pictures.
        halved = os.path.join(scratch, "halved.avi")
        subprocess.run(["ffmpeg", "-v", "error", "-pattern_type", "glob", "-i", os.path.join(kept["png"], "*.png"),
                        "-c:v", "mjpeg", "-q:v", "1", "-pix_fmt", "yuvj420p", halved], check=True, timeout=1800)
        print(json.dumps({"video_mean_psnr_db": mean_psnr(kept["avi"], kept["png"]),
                          "best_420_mean_psnr_db": mean_psnr(halved, kept["png"])}))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
