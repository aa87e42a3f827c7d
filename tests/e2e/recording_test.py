"""Recording and the calibration log, end to end, on the real window.

Runs inside the private namespace under Xvfb (scripts/netns-run --display):
fanview-sim multicasts pairs into fanview at a known rate, the slider "Video"
is moved with the mouse and the keys pressed with xdotool, and the files are
read back with ffprobe and ffmpeg and checked against a least-squares fit of
our own and the curve the simulator printed. Esc, SIGTERM and Ctrl+C end a
recording and a log through the orderly shutdown; SIGKILL ends nothing, and
the points logged up to it are in the file all the same.

fanview's standard output and standard error share one pipe, so status lines
and log lines arrive in the order the viewer wrote them. A status line is
printed exactly for the passes that handed their mosaic to the recorder and
their point to the calibration log, so counting status lines after a start
counts recorded frames and logged points.
"""
import math
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import processes  # noqa: E402
from support.processes import tool  # noqa: E402
from support.viewer import FANVIEW, find_window, move_video_slider_to_one, quiet_gui_env, send_key  # noqa: E402
from support.pictures import decode_errors, probe_video  # noqa: E402

SIM = tool("sim")

# Searched, not matched (unlike support.viewer.STATUS_LINE): the receiver
# thread's log lines are written in two pieces and one of our lines can land
# between them.
STATUS_LINE = re.compile(r"Data set (\d+) at FPS: (\d+\.\d)$")
LOG_STARTED = "Calibration log started"
LOG_STOPPED = "Calibration log stopped"
CURVE_LINE = re.compile(r"^The normalization curve is Y = (\S+)\.e\^(\S+)$")
POINT_LINE = re.compile(r"^(\d+) ; (\d+)$")
SIM_CURVE_LINE = re.compile(r"^Target level follows Y = (\S+) \* e\^\((\S+) \* X\)$")
SIM_SAMPLES = 500
SIM_LEVEL_NOISE = 0.03  # the simulator's target levels lie within 3 % of its curve


class Simulator:
    """fanview-sim at a known rate. Pausing stops the process (SIGSTOP), so the
    viewer sees no pair until it is resumed."""

    def __init__(self, rate):
        self.process = processes.start([SIM, "--rate", str(rate), "--samples", str(SIM_SAMPLES)])
        line = self.process.wait_for_line(SIM_CURVE_LINE.pattern, stream="stderr")
        match = SIM_CURVE_LINE.match(line)
        self.curve = float(match.group(1)), float(match.group(2))

    def pause(self):
        self.process.popen.send_signal(signal.SIGSTOP)

    def resume(self):
        self.process.popen.send_signal(signal.SIGCONT)

    def stop(self):
        self.resume()  # a stopped process would not see the terminate
        self.process.stop()


class Viewer:
    """fanview in `folder`, with every line it writes collected in order."""

    def __init__(self, folder):
        self.lines = []
        self.changed = threading.Condition()
        self.process = subprocess.Popen([FANVIEW], cwd=folder, env=quiet_gui_env(os.path.join(folder, "xdg")),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\r\n"))
                self.changed.notify_all()

    def wait_for(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        with self.changed:
            while not predicate(self.lines):
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError("timed out waiting for %s; last lines: %r" % (what, self.lines[-5:]))
                self.changed.wait(min(remaining, 0.1))

    def status_count(self):
        with self.changed:
            return count_status_lines(self.lines)

    def wait_for_status_lines(self, count, timeout=30):
        self.wait_for(lambda lines: count_status_lines(lines) >= count, timeout, "%d status lines" % count)

    def wait_until_idle(self, quiet=0.6, timeout=20):
        """Until no line has come for `quiet` seconds: the viewer waits for a pair."""
        deadline = time.monotonic() + timeout
        seen = -1
        while time.monotonic() < deadline:
            with self.changed:
                now = len(self.lines)
            if now == seen:
                return
            seen = now
            time.sleep(quiet)
        raise AssertionError("fanview never went quiet")

    def finish(self, timeout=30):
        status = self.process.wait(timeout)
        self.reader.join(5)
        return status

    def kill(self):
        """Ends this fanview if it still runs (only this process)."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(5)
        self.process.stdout.close()


def count_status_lines(lines):
    return sum(1 for line in lines if STATUS_LINE.search(line))


def least_squares_fit(points):
    """a and b of Y = a * e^(b * X), fitted to ln Y, in Python's doubles."""
    n = len(points)
    mean_x = sum(x for x, _ in points) / n
    mean_ln = sum(math.log(y) for _, y in points) / n
    slope = sum((x - mean_x) * (math.log(y) - mean_ln) for x, y in points) / sum((x - mean_x) ** 2 for x, _ in points)
    return math.exp(mean_ln - slope * mean_x), slope


def lines_with(lines, text):
    """Indices of the lines that contain `text`."""
    return [i for i, line in enumerate(lines) if text in line]


class RecordingEndToEnd(unittest.TestCase):
    RATE = 40  # pairs per second: about as fast as passes run, so the viewer is mostly in its key wait
    RECORDED_PASSES = 40
    CALIBRATION_SECONDS = 7  # the target's range swings over 13 s: enough spread in X for the fit

    def setUp(self):
        workdir = tempfile.TemporaryDirectory(prefix="fanview-recording-")
        self.addCleanup(workdir.cleanup)
        self.folder = workdir.name
        self.sim = Simulator(self.RATE)
        self.addCleanup(self.sim.stop)
        self.viewer = Viewer(self.folder)
        self.addCleanup(self.viewer.kill)
        self.viewer.wait_for_status_lines(10)
        self.wid = find_window("image")

    def path(self, name):
        return os.path.join(self.folder, name)

    def start_calibration_log(self):
        send_key(self.wid, "c")
        self.viewer.wait_for(lambda lines: lines_with(lines, LOG_STARTED), 10, "the log to start")

    def start_recording_between_passes(self):
        """Moves the slider while no pair flows. Returns the number of status
        lines printed before the recording started and the rate in the last one."""
        self.sim.pause()
        self.viewer.wait_until_idle()
        self.assertFalse(os.path.exists(self.path("out.avi")))
        before = self.viewer.status_count()
        move_video_slider_to_one(self.wid)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.path("out.avi")):  # the writer creates it at the start
            self.assertLess(time.monotonic(), deadline, "the slider did not start a recording")
            time.sleep(0.05)
        with self.viewer.changed:
            status = [line for line in self.viewer.lines if STATUS_LINE.search(line)]
        self.assertEqual(len(status), before)
        self.sim.resume()
        return before, float(STATUS_LINE.search(status[-1]).group(2))

    def check_recording(self, frames, start_fps):
        info = probe_video(self.path("out.avi"))
        self.assertEqual(info["codec_name"], "mjpeg")
        self.assertEqual((info["width"], info["height"]), ("1200", "800"))
        self.assertEqual(int(info["nb_read_frames"]), frames)
        numerator, denominator = info["r_frame_rate"].split("/")
        self.assertAlmostEqual(int(numerator) / int(denominator), start_fps, delta=0.06)
        self.assertEqual(decode_errors(self.path("out.avi")), (0, ""))

    def check_points(self, lines):
        """(X, Y) of point lines; each Y lies on the simulator's curve at its X,
        so X and Y come from the same data set."""
        sim_a, sim_b = self.sim.curve
        points = []
        for line in lines:
            match = POINT_LINE.match(line)
            self.assertIsNotNone(match, line)
            x, y = int(match.group(1)), int(match.group(2))
            self.assertLess(x, SIM_SAMPLES)
            level = sim_a * math.exp(sim_b * x)
            self.assertAlmostEqual(y, level, delta=level * (SIM_LEVEL_NOISE + 0.005))
            points.append((x, y))
        return points

    def read_calibration_file(self):
        """Lines of calib.csv, split at newlines: a complete file ends with an empty one."""
        with open(self.path("calib.csv"), newline="") as f:
            return f.read().split("\n")

    def check_calibration_file(self, point_count):
        lines = self.read_calibration_file()
        self.assertEqual(len(lines), point_count + 4, "points, two empty lines, the curve line, a final newline")
        self.assertEqual(lines[point_count:point_count + 2], ["", ""])
        self.assertEqual(lines[-1], "")
        points = self.check_points(lines[:point_count])
        curve = CURVE_LINE.match(lines[-2])
        self.assertIsNotNone(curve, lines[-2])
        a, b = float(curve.group(1)), float(curve.group(2))
        fit_a, fit_b = least_squares_fit(points)
        self.assertAlmostEqual(a, fit_a, delta=fit_a * 1e-4)
        self.assertAlmostEqual(b, fit_b, delta=abs(fit_b) * 1e-4)
        sim_a, sim_b = self.sim.curve
        self.assertAlmostEqual(a, sim_a, delta=sim_a * 0.05)
        self.assertAlmostEqual(b, sim_b, delta=abs(sim_b) * 0.05)

    def test_esc_ends_a_recording_and_the_key_c_brackets_a_calibration_run(self):
        self.start_calibration_log()
        time.sleep(self.CALIBRATION_SECONDS)
        send_key(self.wid, "c")
        self.viewer.wait_for(lambda lines: lines_with(lines, LOG_STOPPED), 10, "the log to stop")

        recorded_from, start_fps = self.start_recording_between_passes()
        self.viewer.wait_for_status_lines(recorded_from + self.RECORDED_PASSES)
        send_key(self.wid, "Escape")
        self.assertEqual(self.viewer.finish(), 0)

        lines = self.viewer.lines
        started, stopped = lines_with(lines, LOG_STARTED), lines_with(lines, LOG_STOPPED)
        self.assertEqual((len(started), len(stopped)), (1, 1))
        self.check_calibration_file(count_status_lines(lines[started[0]:stopped[0]]))
        # The mosaic on display when the slider moved comes first; then every
        # pass after the start handed its mosaic over; the pass Esc ended printed nothing.
        self.check_recording(1 + count_status_lines(lines) - recorded_from, start_fps)

    def check_stop_signal_finishes_both_files(self, signum):
        self.start_calibration_log()
        time.sleep(self.CALIBRATION_SECONDS / 2)
        recorded_from, start_fps = self.start_recording_between_passes()
        self.viewer.wait_for_status_lines(recorded_from + self.RECORDED_PASSES)
        time.sleep(self.CALIBRATION_SECONDS / 2)
        self.viewer.process.send_signal(signum)
        self.assertEqual(self.viewer.finish(), 0)

        lines = self.viewer.lines
        self.assertEqual(lines_with(lines, LOG_STOPPED), [])  # the shutdown ended it, not the key
        self.check_calibration_file(count_status_lines(lines[lines_with(lines, LOG_STARTED)[0]:]))
        self.check_recording(1 + count_status_lines(lines) - recorded_from, start_fps)

    def test_sigterm_finishes_both_files(self):
        self.check_stop_signal_finishes_both_files(signal.SIGTERM)

    def test_ctrl_c_finishes_both_files(self):
        self.check_stop_signal_finishes_both_files(signal.SIGINT)

    def test_sigkill_leaves_every_point_logged_before(self):
        self.start_calibration_log()
        time.sleep(self.CALIBRATION_SECONDS / 2)
        # Between two passes: every status line printed has its point behind it.
        self.sim.pause()
        self.viewer.wait_until_idle()
        self.viewer.process.send_signal(signal.SIGKILL)
        self.assertEqual(self.viewer.finish(), -signal.SIGKILL)

        logged = count_status_lines(self.viewer.lines[lines_with(self.viewer.lines, LOG_STARTED)[0]:])
        self.assertGreater(logged, 10)
        lines = self.read_calibration_file()
        # Every line flushed as it was written; no curve line, as nothing ended the log.
        self.assertEqual(lines[-1], "", "the file ends with a whole line")
        self.assertEqual(len(lines) - 1, logged)
        self.check_points(lines[:-1])

if __name__ == "__main__":
    unittest.main()
