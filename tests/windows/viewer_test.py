"""fanview.exe under Wine under Xvfb, fed by the Linux fanview-sim, and
fanview-sim.exe under Wine feeding the Linux fanview. Run through
scripts/netns-run --display.

Status lines arrive through a pipe as printed, with the same bytes as on
Linux; the window "image" shows both fans; the slider "Video" records an
out.avi that ffprobe reads; key c writes the same calib.csv as the Linux
viewer for the same pairs; Esc, the window's close button and Ctrl+C
(SIGINT, which Wine turns into a console control event) end the program
through its orderly shutdown.

FANVIEW_BUILD is the Windows build; FANVIEW_LINUX_BUILD the Linux build.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
from support import processes  # noqa: E402
from support.processes import build_path  # noqa: E402
from support.packets import PairSender  # noqa: E402
from support.viewer import (JET, STARTUP_LINES, close_window, find_window, move_window, quiet_gui_env,  # noqa: E402
                            save_png, scene, scene_colours, screenshot, send_key, xdotool)
from support.pictures import decode_errors, probe_video  # noqa: E402
import wine_run  # noqa: E402

LINUX_BUILD = os.environ["FANVIEW_LINUX_BUILD"]
PROGRAMS = {
    "windows": {"viewer": build_path("app", "fanview.exe"),
                "sim": build_path("tools", "sim", "fanview-sim.exe")},
    "linux": {"viewer": os.path.join(LINUX_BUILD, "app", "fanview"),
              "sim": os.path.join(LINUX_BUILD, "tools", "sim", "fanview-sim")},
}

STATUS_BYTES = re.compile(rb"^Data set (\d+) at FPS: \d+\.\d\r\n$")
# The receiver's lines while it waits on a silent sensor or falls into step
# again after a datagram the system dropped.
RECEIVER_LINES = re.compile(r"^(recvfrom: timed out: .*|Skipping one packet to get sync|"
                            r"Wrong data pair, skipping \.\.\. )$")

class Program:
    """A program of either build in `folder`, started through Wine for the
    Windows build; output collected by support.processes."""

    def __init__(self, test, platform, role, args=(), folder=None, before_start=None):
        self.wine = wine_run.WinePrefix() if platform == "windows" else None
        test.addCleanup(self.close)
        env = quiet_gui_env(os.path.join(folder or tempfile.gettempdir(), "xdg-%s-%s" % (platform, role)))
        command = [PROGRAMS[platform][role]] + [str(a) for a in args]
        if self.wine:
            env = self.wine.env(env)
            command = ["wine"] + command
            if before_start:
                self.warm_up(env, role)
        if before_start:
            before_start()
        self.process = processes.start(command, cwd=folder, env=env)

    def warm_up(self, env, role):
        """A Wine server kept running, with the prefix's services started by a
        first run of the program, so that the real run starts in a moment."""
        subprocess.run(["wineserver", "-p"], env=env, check=True, timeout=60)
        subprocess.run(["wine", PROGRAMS["windows"][role], "--help"], env=env, check=True, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        self.process.stop()
        if self.wine:
            self.wine.close()
            self.wine = None


class ViewerRun:
    """A viewer of `platform` in a scratch folder, ready for pairs."""

    def __init__(self, test, platform):
        self.test = test
        self.platform = platform
        workdir = tempfile.TemporaryDirectory(prefix="fanview-%s-" % platform)
        test.addCleanup(workdir.cleanup)
        self.folder = workdir.name
        self.program = Program(test, platform, "viewer", folder=self.folder)
        self.process = self.program.process
        self.process.wait_for_line("^Starting packet capture from ethernet$", stream="stderr", timeout=90)

    def simulate(self, *args):
        """Linux fanview-sim, to its end."""
        sim = processes.start([PROGRAMS["linux"]["sim"], "--seed", "5"] + [str(a) for a in args])
        self.test.addCleanup(sim.stop)
        self.test.assertEqual(sim.wait_exit(60), 0, sim.output("stderr"))

    def status_numbers(self):
        """Data set numbers of the status lines; each line's bytes are checked."""
        numbers = []
        for raw in self.process.raw_output("stdout"):
            match = STATUS_BYTES.match(raw)
            self.test.assertIsNotNone(match, raw)
            numbers.append(int(match.group(1)))
        return numbers

    def wait_for_receive_window(self):
        """Until the receiver has just begun a receive with its whole 3 s
        time-out ahead. After each time-out it sleeps one second, and a sender
        that starts in that second loses what the socket buffer cannot hold
        (about three datagrams), so a test that expects every pair starts
        its sender here."""
        timeouts = "^recvfrom: timed out"
        seen = len([line for line in self.process.output("stderr") if re.match(timeouts, line)])
        self.process.wait_for_line(timeouts, stream="stderr", count=seen + 1, timeout=15)
        time.sleep(1.2)

    def wait_for_status_lines(self, count, timeout=60):
        self.process.wait_for_line("^Data set ", count=count, timeout=timeout)

    def window(self):
        return find_window("image", timeout=30)

    def press(self, key):
        send_key(self.window(), key)

    def wait_until_idle(self, quiet=1.0, timeout=30):
        """Until no status line has come for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        seen = -1
        while time.monotonic() < deadline:
            now = len(self.process.output("stdout"))
            if now == seen:
                return now
            seen = now
            time.sleep(quiet)
        raise AssertionError("the viewer never went quiet")

    def assert_orderly_end(self, timeout=30):
        status = self.process.wait_exit(timeout)
        self.test.assertEqual(status, 0, "\n".join(self.process.output("stderr")[-10:]))
        others = [line for line in self.process.output("stderr") if not RECEIVER_LINES.match(line)]
        return others

    def path(self, name):
        return os.path.join(self.folder, name)


def trackbar_channel(image, rows):
    """Window coordinates (x, y) near the right end of the Win32 trackbar's
    channel: within the first `rows` rows (the tool bar above the picture),
    a white run of 100 pixels or more that neither starts at the window's
    edge nor spans half of it (the tool bar's own white lines do)."""
    white = b"\xff\xff\xff"
    for y in range(min(rows, image.height)):
        row = image.data[y * image.width * 3:(y + 1) * image.width * 3]
        start = None
        for x in range(image.width + 1):
            is_white = x < image.width and row[3 * x:3 * x + 3] == white
            if is_white and start is None:
                start = x
            elif not is_white and start is not None:
                if 100 <= x - start <= image.width // 2 and start > 0:
                    return x - 4, y
                start = None
    raise AssertionError("no trackbar channel in the window's tool bar")


def move_video_slider_to_one(window):
    """Clicks the trackbar's channel right of its thumb: it pages to 1."""
    xdotool("windowmove", window, 0, 0)
    time.sleep(0.5)
    xdotool("windowactivate", "--sync", window)
    shot = screenshot(window)
    x, y = trackbar_channel(shot, shot.height - 800)
    xdotool("mousemove", "--window", window, x, y, "click", 1)


class WindowsViewer(unittest.TestCase):
    def test_status_lines_window_and_esc(self):
        run = ViewerRun(self, "windows")
        sender = PairSender(scene, period=0.1).start()
        self.addCleanup(sender.stop)
        run.wait_for_status_lines(40)

        # Consecutive data sets once the first geometry's tables are built,
        # every line's bytes as printed, "\r\n" and all.
        numbers = run.status_numbers()[5:]
        self.assertGreaterEqual(len(numbers), 30)
        self.assertEqual(numbers, [(numbers[0] + i) % 256 for i in range(len(numbers))])

        window = run.window()
        move_window(window, 0, 0)
        shot = screenshot(window)
        save_png(window, os.path.join(os.getcwd(), "fanview-wine.png"))  # kept for a person to look at
        # The mosaic, unscaled below the tool bar, is where the colour of 0 fills the window.
        area = shot.bounding_box(JET[0])
        self.assertEqual(area, (0, shot.height - 800, 1200, 800))
        for row, col, colour in scene_colours():
            self.assertEqual(shot.pixel(col, area[1] + row), colour, (row, col))

        run.press("Escape")
        self.assertEqual(run.assert_orderly_end(), STARTUP_LINES)

    def test_close_button_ends_the_program_like_esc(self):
        run = ViewerRun(self, "windows")
        sender = PairSender(scene, period=0.1).start()
        self.addCleanup(sender.stop)
        run.wait_for_status_lines(5)
        run.window()
        close_window("image")
        self.assertEqual(run.assert_orderly_end(), STARTUP_LINES)

    def test_recording_then_ctrl_c(self):
        run = ViewerRun(self, "windows")
        run.simulate("--count", 5, "--rate", 5)
        run.wait_for_status_lines(3)
        before = run.wait_until_idle()
        move_video_slider_to_one(run.window())
        deadline = time.monotonic() + 15
        while not os.path.exists(run.path("out.avi")):
            self.assertLess(time.monotonic(), deadline, "the slider did not start a recording")
            time.sleep(0.1)
        run.simulate("--count", 20, "--rate", 5)
        shown = run.wait_until_idle() - before
        self.assertGreaterEqual(shown, 10)
        # Ctrl+C: Wine hands SIGINT to the console control handler.
        run.process.popen.send_signal(signal.SIGINT)
        self.assertEqual(run.assert_orderly_end(), STARTUP_LINES)
        info = probe_video(run.path("out.avi"))
        self.assertEqual(info["codec_name"], "mjpeg")
        self.assertEqual((info["width"], info["height"]), ("1200", "800"))
        # The picture on display when the recording started, then one per pass shown.
        self.assertEqual(int(info["nb_read_frames"]), 1 + shown)
        self.assertEqual(len(run.status_numbers()), before + shown)
        self.assertEqual(decode_errors(run.path("out.avi")), (0, ""))


class CalibrationLogOnBothPlatforms(unittest.TestCase):
    def calibration_log(self, platform):
        """calib.csv of a viewer of `platform` that logged the same pairs."""
        run = ViewerRun(self, platform)
        run.simulate("--count", 3, "--rate", 5)
        run.wait_for_status_lines(2)
        before = run.wait_until_idle()
        run.press("c")
        run.process.wait_for_line("^Calibration log started$", stream="stderr", timeout=15)
        run.wait_for_receive_window()
        run.simulate("--count", 25, "--rate", 10)
        run.wait_for_status_lines(before + 25)
        run.press("c")
        run.process.wait_for_line("^Calibration log stopped$", stream="stderr", timeout=15)
        run.press("Escape")
        run.assert_orderly_end()
        self.assertEqual(run.status_numbers()[before:], list(range(25)))
        with open(run.path("calib.csv"), "rb") as f:
            return f.read()

    def test_key_c_writes_the_same_calib_csv_as_linux(self):
        linux = self.calibration_log("linux")
        windows = self.calibration_log("windows")
        self.assertEqual(windows, linux)
        lines = linux.split(b"\n")
        self.assertEqual(len(lines), 25 + 4)  # points, two empty lines, the curve, the end
        self.assertRegex(lines[-2], rb"^The normalization curve is Y = \S+\.e\^\S+$")
        self.assertNotIn(b"\r", linux)


class WindowsSimulator(unittest.TestCase):
    def test_fanview_sim_exe_feeds_the_linux_viewer(self):
        run = ViewerRun(self, "linux")
        run.simulate("--count", 3, "--rate", 5)  # the first geometry's tables
        run.wait_for_status_lines(2)
        before = run.wait_until_idle()
        sim = Program(self, "windows", "sim", ["--count", 30, "--rate", 10], before_start=run.wait_for_receive_window)
        self.assertEqual(sim.process.wait_exit(120), 0, sim.process.output("stderr"))
        self.assertEqual(sim.process.output("stderr")[-1], "Sent 30 pairs (60 datagrams)")
        run.wait_for_status_lines(before + 30)
        self.assertEqual(run.status_numbers()[before:], list(range(30)))
        run.press("Escape")
        run.assert_orderly_end()


if __name__ == "__main__":
    unittest.main()
