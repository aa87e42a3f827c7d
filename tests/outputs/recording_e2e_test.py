"""Recording and the calibration log, end to end, on the real window.

Runs inside the private namespace under Xvfb (scripts/netns-run --display):
a sender multicasts pairs into fanview, the slider "Video" is moved with the
mouse and the key c pressed with xdotool, and the files are read back with
ffprobe and by a least-squares fit of our own.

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
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

FANVIEW = os.path.join(os.environ["FANVIEW_BUILD"], "app", "fanview")

STATUS_LINE = re.compile(r"^Data set (\d+) at FPS: (\d+\.\d)$")
CURVE_LINE = re.compile(r"^The normalization curve is Y = (\S+)\.e\^(\S+)$")

# The sender's calibration curve: Y = a * e^(b * X), Y rounded to an integer.
CURVE_A = 250.0
CURVE_B = -0.01


def target_of(number):
    """(targetSample, targetValue) that the sender puts into data set `number`."""
    sample = 10 + (number * 37) % 200
    return sample, round(CURVE_A * math.exp(CURVE_B * sample))


def make_packet(number, position):
    beams, samples = 32, 64
    sample, value = target_of(number)
    header = struct.pack("<BBHHfBIHH", number, position, beams, samples, 30.0, 0, value, beams // 2, sample)
    image = bytes((b * 5 + s * 3 + number) & 0xFF for b in range(beams) for s in range(samples))
    return header + image


class PairSender:
    """Multicasts one pair every 1/rate seconds, host-local, until stopped."""

    def __init__(self, rate):
        self.period = 1.0 / rate
        self.flowing = threading.Event()
        self.flowing.set()
        self.stopping = threading.Event()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        number = 0
        next_time = time.monotonic()
        while not self.stopping.is_set():
            self.flowing.wait(0.1)
            if not self.flowing.is_set():
                next_time = time.monotonic()
                continue
            for position in (0, 1):
                self.sock.sendto(make_packet(number, position), ("239.0.0.1", 6001))
            number = (number + 1) % 256
            next_time += self.period
            time.sleep(max(0.0, next_time - time.monotonic()))

    def pause(self):
        self.flowing.clear()

    def resume(self):
        self.flowing.set()

    def stop(self):
        self.stopping.set()
        self.thread.join(5)
        self.sock.close()


class Viewer:
    """fanview in `folder`, with every line it writes collected in order."""

    def __init__(self, folder):
        self.lines = []
        self.changed = threading.Condition()
        self.process = subprocess.Popen([FANVIEW], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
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
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def count_status_lines(lines):
    return sum(1 for line in lines if STATUS_LINE.match(line))


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def window_id(timeout=20):
    output = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^image$"], check=True,
                            capture_output=True, text=True, timeout=timeout).stdout
    return output.split()[0]


def grab_window(wid):
    """(width, height, RGB bytes) of the window's current picture."""
    data = subprocess.run(["import", "-window", wid, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    fields = []
    position = 0
    while len(fields) < 4:  # P6, width, height, maximum, separated by white space
        while data[position:position + 1].isspace():
            position += 1
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    return int(fields[1]), int(fields[2]), data[position + 1:]


def find_slider_groove(width, height, pixels):
    """Window coordinates (x, y) of a point near the right end of the slider's
    groove: the lowest band of rows that hold a long white run."""
    def longest_white_run(y):
        best_start, best_length, start = 0, 0, None
        row = pixels[y * width * 3:(y + 1) * width * 3]
        for x in range(width + 1):
            white = x < width and row[3 * x:3 * x + 3] == b"\xff\xff\xff"
            if white and start is None:
                start = x
            elif not white and start is not None:
                if x - start > best_length:
                    best_start, best_length = start, x - start
                start = None
        return best_start, best_length

    band = []
    for y in range(height - 1, -1, -1):
        start, length = longest_white_run(y)
        if length >= width * 0.4:
            band.append((y, start, length))
        elif len(band) >= 5:
            break
        else:
            band = []
    if len(band) < 5:
        raise AssertionError("no slider groove found in the window")
    y, start, length = band[len(band) // 2]
    return start + length - 8, y


def move_video_slider_to_one(wid):
    run("xdotool", "windowactivate", "--sync", wid)
    x, y = find_slider_groove(*grab_window(wid))
    # A click right of the handle pages it to the far end: position 1.
    run("xdotool", "mousemove", "--window", wid, str(x), str(y), "click", "1")


def press_key(wid, key):
    run("xdotool", "windowactivate", "--sync", wid)
    run("xdotool", "key", key)


def probe(path):
    output = run("ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                 "stream=codec_name,width,height,nb_read_frames,r_frame_rate", "-of",
                 "default=noprint_wrappers=1", path)
    return dict(line.split("=", 1) for line in output.splitlines())


def decode_errors(path):
    result = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"], capture_output=True,
                            text=True)
    return result.returncode, result.stderr


def least_squares_fit(points):
    """a and b of Y = a * e^(b * X), fitted to ln Y, in Python's doubles."""
    n = len(points)
    mean_x = sum(x for x, _ in points) / n
    mean_ln = sum(math.log(y) for _, y in points) / n
    slope = sum((x - mean_x) * (math.log(y) - mean_ln) for x, y in points) / sum((x - mean_x) ** 2 for x, _ in points)
    return math.exp(mean_ln - slope * mean_x), slope


def status_numbers(lines):
    return [int(STATUS_LINE.match(line).group(1)) for line in lines if STATUS_LINE.match(line)]


class RecordingEndToEnd(unittest.TestCase):
    RATE = 60  # pairs per second: faster than a pass, so the viewer is mostly in its key wait
    RECORDED_PASSES = 40

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="fanview-e2e-")
        self.sender = PairSender(self.RATE)
        self.viewer = Viewer(self.folder)
        self.addCleanup(self.sender.stop)
        self.addCleanup(self.viewer.kill)
        self.viewer.wait_for_status_lines(10)
        self.wid = window_id()

    def path(self, name):
        return os.path.join(self.folder, name)

    def start_recording_between_passes(self):
        """Moves the slider while no pair flows; the number of status lines
        printed before the recording started."""
        self.sender.pause()
        self.viewer.wait_until_idle()
        self.assertFalse(os.path.exists(self.path("out.avi")))
        before = self.viewer.status_count()
        move_video_slider_to_one(self.wid)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.path("out.avi")):  # the writer creates it at the start
            self.assertLess(time.monotonic(), deadline, "the slider did not start a recording")
            time.sleep(0.05)
        self.assertEqual(self.viewer.status_count(), before)
        last_fps = float(STATUS_LINE.match([l for l in self.viewer.lines if STATUS_LINE.match(l)][-1]).group(2))
        self.sender.resume()
        return before, last_fps

    def check_recording(self, frames, start_fps):
        info = probe(self.path("out.avi"))
        self.assertEqual(info["codec_name"], "mjpeg")
        self.assertEqual((info["width"], info["height"]), ("1200", "800"))
        self.assertEqual(int(info["nb_read_frames"]), frames)
        numerator, denominator = info["r_frame_rate"].split("/")
        self.assertAlmostEqual(int(numerator) / int(denominator), start_fps, delta=0.06)
        status, errors = decode_errors(self.path("out.avi"))
        self.assertEqual((status, errors), (0, ""))

    def check_calibration_file(self, logged_numbers):
        with open(self.path("calib.csv"), newline="") as f:
            lines = f.read().split("\n")
        expected = ["%d ; %d" % target_of(n) for n in logged_numbers]
        self.assertEqual(lines[:len(expected)], expected)
        self.assertEqual(lines[len(expected):len(expected) + 2], ["", ""])
        self.assertEqual(lines[-1], "", "the curve line ends the file with a newline")
        self.assertEqual(len(lines), len(expected) + 4)
        curve = CURVE_LINE.match(lines[-2])
        self.assertIsNotNone(curve, lines[-2])
        a, b = float(curve.group(1)), float(curve.group(2))
        fit_a, fit_b = least_squares_fit([target_of(n) for n in logged_numbers])
        self.assertAlmostEqual(a, fit_a, delta=fit_a * 1e-4)
        self.assertAlmostEqual(b, fit_b, delta=abs(fit_b) * 1e-4)
        self.assertAlmostEqual(a, CURVE_A, delta=CURVE_A * 0.01)
        self.assertAlmostEqual(b, CURVE_B, delta=abs(CURVE_B) * 0.01)

    def test_esc_ends_a_recording_and_the_key_c_brackets_a_calibration_run(self):
        press_key(self.wid, "c")
        self.viewer.wait_for(lambda lines: "Calibration log started" in lines, 10, "the log to start")
        started = self.viewer.status_count()
        self.viewer.wait_for_status_lines(started + 30)
        press_key(self.wid, "c")
        self.viewer.wait_for(lambda lines: "Calibration log stopped" in lines, 10, "the log to stop")

        recorded_from, start_fps = self.start_recording_between_passes()
        self.viewer.wait_for_status_lines(recorded_from + self.RECORDED_PASSES)
        press_key(self.wid, "Escape")
        self.assertEqual(self.viewer.finish(), 0)

        lines = self.viewer.lines
        between = lines[lines.index("Calibration log started"):lines.index("Calibration log stopped")]
        self.assertEqual(lines.count("Calibration log started"), 1)
        self.assertEqual(lines.count("Calibration log stopped"), 1)
        self.check_calibration_file(status_numbers(between))
        # Every pass after the start handed its mosaic over; the Esc pass printed nothing.
        self.check_recording(count_status_lines(lines) - recorded_from, start_fps)

    def test_sigterm_finishes_both_files(self):
        press_key(self.wid, "c")
        self.viewer.wait_for(lambda lines: "Calibration log started" in lines, 10, "the log to start")
        recorded_from, start_fps = self.start_recording_between_passes()
        self.viewer.wait_for_status_lines(recorded_from + self.RECORDED_PASSES)
        self.viewer.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.viewer.finish(), 0)

        lines = self.viewer.lines
        self.assertNotIn("Calibration log stopped", lines)  # ended by the shutdown, not the key
        self.check_calibration_file(status_numbers(lines[lines.index("Calibration log started"):]))
        self.check_recording(count_status_lines(lines) - recorded_from, start_fps)


if __name__ == "__main__":
    unittest.main()
