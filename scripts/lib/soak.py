"""Soak run of fanview: hours of hostile traffic in minutes' worth of checks.

Runs inside scripts/netns-run --display (scripts/soak starts it so): fanview
in a scratch working directory, fed by fanview-sim with every fault-injection
option on, recording on (the slider "Video", moved with the mouse) and the
calibration log on (key c), for the given number of minutes. Then Esc, and a
report: pairs shown, messages per kind, resident memory (VmRSS) over the run,
the exit status, whether "out.avi" plays and whether "calib.csv" ends with
its curve line.

    python3 soak.py [MINUTES] [--rate R] [--fault-fraction P] [--seed N] [--keep]
"""
import argparse
import collections
import os
import re
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.environ["FANVIEW_SOURCE"], "tests"))
from support import processes  # noqa: E402
from support.processes import sim_fault_options, tool  # noqa: E402
from support.viewer import (STATUS_LINE, find_window, move_video_slider_to_one, send_key, start_viewer,  # noqa: E402
                            status_numbers)
from support.pictures import decode_errors, probe_video  # noqa: E402

SIM = tool("sim")
POINT_LINE = re.compile(r"^\d+ ; \d+$")
CURVE_LINE = re.compile(r"^The normalization curve is Y = \S+\.e\^\S+$")
SIM_TOTALS = re.compile(r"^Sent (\d+) pairs \((\d+) datagrams\)$")
SANITIZER_REPORT = re.compile(r"runtime error|AddressSanitizer|LeakSanitizer|ThreadSanitizer")
# The viewer's messages, counted by kind; the receiver thread's lines can be
# split by the display thread's, so they are searched, not matched.
MESSAGE_KINDS = [
    ("skipped for sync", re.compile(r"Skipping one packet to get sync")),
    ("wrong pair", re.compile(r"Wrong data pair, skipping")),
    ("image block too large", re.compile(r"Image block larger than packet, skipping")),
    ("receive timed out", re.compile(r"recvfrom: timed out")),
    ("other receive error", re.compile(r"recvfrom: other error")),
    ("recording refused", re.compile(r"Recording to out\.avi could not start")),
    ("sanitizer report", SANITIZER_REPORT),
]


def parse_arguments():
    parser = argparse.ArgumentParser(description="Soak run of fanview against fanview-sim with every fault on.")
    parser.add_argument("minutes", nargs="?", type=float, default=10.0, help="length of the run (default 10)")
    parser.add_argument("--rate", type=float, default=15.0, help="pairs per second (default 15, the simulator's)")
    parser.add_argument("--fault-fraction", type=float, default=0.02,
                        help="probability of each fault on each pair (default 0.02)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", action="store_true", help="keep the working directory with out.avi and calib.csv")
    return parser.parse_args()


def resident_kb(pid):
    """VmRSS of a process in kB, or None once it has ended."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def status_count(viewer):
    return len(status_numbers(viewer.output("stdout")))


def wait_until_idle(viewer, quiet=0.8, timeout=20):
    """Until no status line has come for `quiet` seconds: the viewer waits for a pair."""
    deadline = time.monotonic() + timeout
    seen = -1
    while time.monotonic() < deadline:
        now = status_count(viewer)
        if now == seen:
            return now
        seen = now
        time.sleep(quiet)
    raise SystemExit("fanview never went quiet while the sender was paused")


def wait_for_file(path, timeout=10):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class Run:
    def __init__(self, args):
        self.args = args
        self.workdir = tempfile.mkdtemp(prefix="fanview-soak-")
        self.samples = []  # (seconds since the outputs started, VmRSS kB, pairs shown)
        self.viewer = None
        self.sim = None

    def start(self):
        self.viewer = start_viewer(self.workdir)
        faults = []
        for option in sim_fault_options():
            faults += [option, str(self.args.fault_fraction)]
        self.sim = processes.start([SIM, "--rate", str(self.args.rate), "--seed", str(self.args.seed)] + faults)
        print("fanview-sim %s" % " ".join(faults), flush=True)
        self.viewer.wait_for_line(STATUS_LINE.pattern, count=10, timeout=60)

    def start_outputs(self):
        """Starts the calibration log and the recording between two passes, so
        that both begin after the same status line. Returns its count."""
        wid = find_window("image")
        self.sim.popen.send_signal(signal.SIGSTOP)
        try:
            shown = wait_until_idle(self.viewer)
            send_key(wid, "c")
            self.viewer.wait_for_line("^Calibration log started$", stream="stderr")
            move_video_slider_to_one(wid)
            if not wait_for_file(os.path.join(self.workdir, "out.avi")):
                raise SystemExit("the slider did not start a recording")
            if status_count(self.viewer) != shown:
                raise SystemExit("a pair was shown while the sender was paused")
        finally:
            self.sim.popen.send_signal(signal.SIGCONT)
        return shown

    def sample(self, started):
        rss = resident_kb(self.viewer.popen.pid)
        if rss is not None:
            self.samples.append((time.monotonic() - started, rss, status_count(self.viewer)))
        return rss

    def soak(self):
        started = time.monotonic()
        seconds = self.args.minutes * 60
        interval = max(10.0, seconds / 20)
        next_sample = started
        while True:
            now = time.monotonic()
            if now >= next_sample:
                if self.sample(started) is None:
                    print("fanview ended during the run", flush=True)
                    return
                elapsed, rss, shown = self.samples[-1]
                print("[%3d:%02d] pairs shown %7d   VmRSS %8d kB" % (elapsed // 60, elapsed % 60, shown, rss),
                      flush=True)
                next_sample += interval
            if now - started >= seconds:
                break
            time.sleep(min(1.0, max(0.0, next_sample - time.monotonic())))
        if time.monotonic() - (started + self.samples[-1][0]) > 1.0:
            self.sample(started)

    def finish(self):
        """Esc while pairs still flow; the exit status, or None when it hung."""
        if self.viewer.popen.poll() is None:
            try:
                send_key(find_window("image", timeout=5), "Escape")
            except AssertionError:
                pass
        status = self.viewer.wait_exit(60)
        if status is None:
            self.viewer.stop()
        if self.sim is not None:
            self.sim.stop()
        return status


def message_counts(lines):
    counts = collections.OrderedDict((name, 0) for name, _ in MESSAGE_KINDS)
    others = collections.Counter()
    for line in lines:
        kinds = [name for name, pattern in MESSAGE_KINDS if pattern.search(line)]
        for name in kinds:
            counts[name] += 1
        if not kinds:
            others[line] += 1
    return counts, others


def check_calibration_file(path):
    if not os.path.exists(path):
        return "missing"
    with open(path, newline="") as f:
        lines = f.read().split("\n")
    points = sum(1 for line in lines if POINT_LINE.match(line))
    ends_with_curve = len(lines) >= 4 and lines[-1] == "" and CURVE_LINE.match(lines[-2]) is not None \
        and lines[-4:-2] == ["", ""]
    return "%d points, %s" % (points, "ends with the curve line: %s" % lines[-2] if ends_with_curve
                              else "does NOT end with the curve line (last line %r)" % lines[-2:])


def report(run, status, shown_before_outputs, elapsed_minutes):
    stdout = run.viewer.output("stdout")
    stderr = run.viewer.output("stderr")
    shown = sum(1 for line in stdout if STATUS_LINE.match(line))
    print()
    print("== soak report")
    print("traffic:             %.1f min at %g pairs/s, every fault at %g" % (elapsed_minutes, run.args.rate,
                                                                           run.args.fault_fraction))
    sim_totals = [SIM_TOTALS.match(line) for line in (run.sim.output("stderr") if run.sim else [])]
    sim_totals = [match for match in sim_totals if match]
    if sim_totals:
        print("sent:                %s pairs, %s datagrams" % sim_totals[-1].groups())
    print("pairs shown:         %d (%d while recording and logging)" % (shown, shown - shown_before_outputs))
    counts, others = message_counts(stderr + [line for line in stdout if not STATUS_LINE.match(line)])
    print("messages:")
    for name, count in counts.items():
        print("  %-24s %d" % (name, count))
    for line, count in others.most_common():
        print("  %-24s %d" % (repr(line), count))
    print("VmRSS (kB):")
    for elapsed, rss, pairs in run.samples:
        print("  %3d:%02d  %8d   (%d pairs shown)" % (elapsed // 60, elapsed % 60, rss, pairs))
    if run.samples:
        first, last = run.samples[0][1], run.samples[-1][1]
        print("  start %d kB, end %d kB, change %+d kB (%+.1f %%)" % (first, last, last - first,
                                                                  100.0 * (last - first) / first))
    if len(run.samples) > 2:
        # The first frames written and the first geometries met allocate
        # buffers once; what follows them is the steady state.
        settled = run.samples[1][1]
        print("  after the first interval: %d kB, change to the end %+d kB" % (settled, last - settled))
    print("exit status:         %s" % ("none: did not end within 60 s of Esc" if status is None else status))

    video = os.path.join(run.workdir, "out.avi")
    if os.path.exists(video):
        try:
            info = probe_video(video)
            frames = info.get("nb_read_frames", "?")
        except Exception as error:  # a file that does not play is a finding, not a crash of the report
            frames = "unreadable (%s)" % error
        code, errors = decode_errors(video)
        print("out.avi:             %.1f MB, %s frames (passes while recording: %d), decode %s"
              % (os.path.getsize(video) / 1e6, frames, shown - shown_before_outputs,
                 "clean" if (code, errors) == (0, "") else "FAILED: %s" % errors.strip()[:300]))
    else:
        print("out.avi:             missing")
    print("calib.csv:           %s" % check_calibration_file(os.path.join(run.workdir, "calib.csv")))
    print("working directory:   %s" % (run.workdir if run.args.keep else "removed"))


def main():
    args = parse_arguments()
    run = Run(args)
    status = None
    shown_before_outputs = 0
    started = time.monotonic()
    try:
        run.start()
        shown_before_outputs = run.start_outputs()
        started = time.monotonic()
        run.soak()
    finally:
        elapsed_minutes = (time.monotonic() - started) / 60
        if run.viewer is not None:
            status = run.finish()
            report(run, status, shown_before_outputs, elapsed_minutes)
        if not args.keep:
            shutil.rmtree(run.workdir, ignore_errors=True)
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
