"""fanview-calib end to end: logs written by the viewer's own calibration log
code (tests/tools/write_calib_log) and by hand, the report and exit status
for each, bad input and bad options, and the plot read back pixel by pixel
where the curve must be. Last, a real calibration run: fanview fed by
fanview-sim under Xvfb, the key c pressed twice, then fanview-calib on its
calib.csv.

Run inside scripts/netns-run --display. With --docs FOLDER it makes the
example in docs/tools.md instead: FOLDER/calibration.png and the printed report.
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import TempDirTest, build_path, run, start, tool  # noqa: E402
from support.viewer import STATUS_LINE, find_window, send_key, start_viewer  # noqa: E402

WRITE_LOG = build_path("tests", "tools", "write_calib_log")
SIM = tool("sim")

# The picture fanview-calib draws: its size and the plot area's edges as
# fractions of width and height from the left and bottom (tools/calib/calib_plot.hpp).
WIDTH, HEIGHT = 1000, 700
LEFT, RIGHT, BOTTOM, TOP = 0.10, 0.96, 0.10, 0.92

PLOT_LINE = re.compile(r"^Plot: (.+), (\d+) x (\d+) pixels; X axis (\S+) to (\S+), Y axis (\S+) to (\S+) "
                       r"\((linear|logarithmic)\)$", re.M)
CURVE_LINE = re.compile(r"^The normalization curve is Y = (\S+)\.e\^(\S+)$", re.M)
REPORT_FIT = re.compile(r"^Fit by the viewer's code: a = (\S+), b = (\S+)$", re.M)
WORST_LINE = re.compile(r"^  line (\d+): X = (\d+), Y = (\d+), curve (\d+), ([-+]\d+\.\d\d) %$", re.M)
SIM_CURVE_LINE = re.compile(r"Target level follows Y = (\S+) \* e\^\((\S+) \* X\)")


def curve_points(a, b, xs):
    return [(x, round(a * math.exp(b * x))) for x in xs]


def png_size(path):
    """(width, height) from the PNG's signature and IHDR chunk."""
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", head
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


class Picture:
    """A PNG's pixels (ImageMagick), and the plot's axes as fanview-calib printed them."""

    def __init__(self, path, report):
        self.width, self.height = png_size(path)
        self.rgb = subprocess.run(["convert", path, "-background", "white", "-alpha", "remove", "-depth", "8",
                                   "rgb:-"], check=True, capture_output=True).stdout
        assert len(self.rgb) == self.width * self.height * 3
        plot = PLOT_LINE.search(report)
        assert plot, report
        self.x_low, self.x_high, self.y_low, self.y_high = map(float, plot.group(4, 5, 6, 7))
        self.log_y = plot.group(8) == "logarithmic"

    def pixel(self, column, row):
        at = (row * self.width + column) * 3
        return tuple(self.rgb[at:at + 3])

    def column(self, x):
        fraction = (x - self.x_low) / (self.x_high - self.x_low)
        return round((LEFT + fraction * (RIGHT - LEFT)) * self.width)

    def row(self, y):
        if self.log_y:
            fraction = math.log(y / self.y_low) / math.log(self.y_high / self.y_low)
        else:
            fraction = (y - self.y_low) / (self.y_high - self.y_low)
        return round((1 - BOTTOM - fraction * (TOP - BOTTOM)) * self.height)

    def rows_of(self, column, rows, test):
        return [row for row in rows if test(self.pixel(column, row))]


def is_curve(rgb):  # the curve's red, 214 39 40, give or take its smoothed edge
    r, g, b = rgb
    return r > 170 and g < 110 and b < 110


def is_black(rgb):
    return max(rgb) < 60


class CalibCase(TempDirTest):
    def viewer_log(self, name, points, cut=False):
        """A log written by the viewer's calibration log code."""
        folder = self.path(name + ".d")
        os.mkdir(folder)
        args = [WRITE_LOG] + (["--cut"] if cut else []) + ["%d,%d" % p for p in points]
        result = run(args, cwd=folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        return os.path.join(folder, "calib.csv")

    def text_log(self, name, text):
        with open(self.path(name), "w", newline="") as f:
            f.write(text)
        return self.path(name)

    def calib(self, *args, status=0, env=None):
        result = run([tool("calib"), *args], env=env)
        self.assertEqual(result.returncode, status, result.stdout + result.stderr)
        return result

    def plot(self, log, name, *options):
        out = self.path(name)
        report = self.calib(log, "--plot", out, *options).stdout
        self.assertEqual(png_size(out), (WIDTH, HEIGHT))
        self.assertLess(os.path.getsize(out), 150_000)
        return Picture(out, report), report


class Reports(CalibCase):
    def test_viewer_logs_complete_cut_and_degenerate(self):
        falling = curve_points(250000, -0.004, range(100, 500, 23))
        cases = [
            ("complete", falling, False, ["a complete log, 18 points and the curve line (line 21)",
                                          "Points: 18, at 18 distinct X", "X (target range sample): 100 to 491",
                                          "The file's curve line (line 21) agrees.", "Fit in ln Y: R² = 1.0000"]),
            ("cut", falling[:5], True, ["a log cut short, 5 points and no curve line",
                                        "The file has no curve line to compare with.", "Worst points"]),
            ("one point", [(40, 900)], False, ["No fit: fewer than two distinct X (one point at X = 40)"]),
            ("one X", [(40, 900), (40, 950)], False, ["all 2 points at X = 40"]),
            ("a Y of 0", [(10, 900), (20, 0), (30, 100)], False, ["No fit: Y is 0 on line 2:"]),
        ]
        for name, points, cut, says in cases:
            with self.subTest(name):
                path = self.viewer_log(name, points, cut)
                report = self.calib(path).stdout
                for text in says:
                    self.assertIn(text, report)
                if not cut:  # a and b as the viewer wrote them, nan and inf included
                    with open(path) as f:
                        written = CURVE_LINE.search(f.read()).group(0)
                    self.assertIn("\n  " + written + "\n", report)

    def test_worst_points_name_their_lines(self):
        points = curve_points(60000, -0.006, range(50, 450, 25))
        points[6] = (points[6][0], points[6][1] * 4)  # line 7: a target lost behind clutter
        report = self.calib(self.viewer_log("outlier", points)).stdout
        worst = WORST_LINE.findall(report)
        self.assertEqual(len(worst), 5, report)
        self.assertEqual(worst[0][:3], ("7", str(points[6][0]), str(points[6][1])))
        self.assertGreater(float(worst[0][4]), 100.0)
        self.assertIn("worst %s %% (line 7)" % worst[0][4], report)

    def test_bad_logs_end_with_the_line_and_status_1(self):
        cases = [
            ("empty.csv", "", "empty.csv: empty file: no points and no curve line"),
            ("word.csv", "10 ; 1000\n20 ; 500\nsome note\n", "word.csv:3: neither a point \"X ; Y\", an empty line nor the curve line: "
                         "\"some note\""),
            ("x.csv", "70000 ; 5\n", "x.csv:1: X is 70000, beyond 65535"),
            ("y.csv", "1 ; 2\n7 ; 4294967296\n", "y.csv:2: Y is 4294967296, beyond 4294967295"),
            ("negative.csv", "1 ; 2\n\n-7 ; 40\n", "negative.csv:3: X is negative (-7)"),
            ("after.csv", "1 ; 2\n\n\nThe normalization curve is Y = 2.e^0\n3 ; 4\n",
             "after.csv:5: text after the curve line of line 4: \"3 ; 4\""),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                result = self.calib(self.text_log(name, text), status=1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, "fanview-calib: %s\n" % self.path(message))
        missing = self.calib(self.path("missing.csv"), status=1)
        self.assertEqual(missing.stderr, "fanview-calib: %s: cannot open: No such file or directory\n"
                         % self.path("missing.csv"))
        folder = self.calib(self.dir, status=1)
        self.assertEqual(folder.stderr, "fanview-calib: %s: cannot read: Is a directory\n" % self.dir)

    def test_bad_options_end_with_the_usage_and_status_2(self):
        log = self.viewer_log("good", [(10, 100), (20, 50)])
        for args in [[], ["--plots", "p.png", log], [log, "--plot"], [log, "--log-y"], [log, log], ["-x", log]]:
            with self.subTest(args):
                result = self.calib(*args, status=2)
                self.assertIn("Usage: fanview-calib [OPTIONS] FILE", result.stderr)
                self.assertEqual(result.stdout, "")
        self.assertIn("--log-y requires --plot", self.calib(log, "--log-y", status=2).stderr)
        help_text = self.calib("--help").stdout
        self.assertIn("Usage: fanview-calib", help_text)
        self.assertIn("Exit status", help_text)


class Plots(CalibCase):
    A, B = 200000.0, -0.005
    XS = range(100, 501, 50)

    def check_curve(self, picture, a, b):
        # Between the points, where no marker hides it, the curve passes
        # within a few pixels of where its value lies on the axes...
        for x in [x + 25 for x in self.XS][:-1]:
            column, row = picture.column(x), picture.row(a * math.exp(b * x))
            with self.subTest(x=x, column=column, row=row):
                self.assertTrue(picture.rows_of(column, range(row - 3, row + 4), is_curve),
                                "no curve pixel near (%d, %d)" % (column, row))
                self.assertFalse(picture.rows_of(column, list(range(row - 40, row - 20)) + list(range(row + 20, row + 40)),
                                                 is_curve))
        # ...and only over the points' X range: not where it would go on.
        for x in (min(self.XS) - 10, max(self.XS) + 10):
            row = picture.row(a * math.exp(b * x))
            self.assertFalse(picture.rows_of(picture.column(x), range(row - 20, row + 21), is_curve), x)

    def test_curve_lies_where_its_values_are_on_linear_and_logarithmic_axes(self):
        log = self.viewer_log("exact", curve_points(self.A, self.B, self.XS))
        linear, report = self.plot(log, "linear.png")
        self.assertFalse(linear.log_y)
        a, b = map(float, REPORT_FIT.search(report).groups())
        self.assertEqual(linear.pixel(5, 5), (255, 255, 255))
        # The plot area's frame stands where fanview-calib fixes it.
        middle = linear.row((linear.y_low + linear.y_high) / 2)
        self.assertTrue(linear.rows_of(round(LEFT * WIDTH), [middle], is_black))
        self.check_curve(linear, a, b)

        logarithmic, _ = self.plot(log, "log.png", "--log-y")
        self.assertTrue(logarithmic.log_y)
        self.check_curve(logarithmic, a, b)
        # A straight line: the rows at equal steps of X step evenly.
        rows = [logarithmic.row(a * math.exp(b * x)) for x in (150, 300, 450)]
        self.assertLessEqual(abs((rows[1] - rows[0]) - (rows[2] - rows[1])), 1)

    def test_worst_points_are_ringed(self):
        points = curve_points(self.A, self.B, self.XS)
        points[4] = (points[4][0], points[4][1] * 2)  # line 5
        picture, report = self.plot(self.viewer_log("outlier", points), "worst.png")
        worst = [int(line) for line, *_ in WORST_LINE.findall(report)]
        self.assertEqual(worst[0], 5)

        def black_near(x, y):
            column, row = picture.column(x), picture.row(y)
            return [(c, r) for c in range(column - 20, column + 21) for r in range(row - 20, row + 21)
                    if is_black(picture.pixel(c, r))]

        self.assertTrue(black_near(*points[4]))
        for line, point in enumerate(points, 1):
            if line not in worst:
                self.assertFalse(black_near(*point), "line %d is not among the worst" % line)

    def test_a_log_without_fit_still_plots_its_points(self):
        picture, report = self.plot(self.viewer_log("one x", [(300, 5000), (300, 9000)]), "one-x.png")
        self.assertIn("No fit", report)
        column = picture.column(300)
        blue = picture.rows_of(column, range(picture.height), lambda rgb: rgb[2] > 150 and rgb[0] < 80)
        self.assertTrue(any(abs(row - picture.row(5000)) <= 3 for row in blue), blue)
        self.assertTrue(any(abs(row - picture.row(9000)) <= 3 for row in blue), blue)
        self.assertFalse([c for c in range(picture.width) for r in range(0, picture.height, 7)
                          if is_curve(picture.pixel(c, r))])

    def test_plot_failures_end_with_status_1(self):
        log = self.viewer_log("good", curve_points(self.A, self.B, self.XS))
        no_gnuplot = dict(os.environ, PATH="/nonexistent")
        result = self.calib(log, "--plot", self.path("p.png"), status=1, env=no_gnuplot)
        self.assertIn("cannot run gnuplot", result.stderr)
        self.assertIn("Fit in ln Y", result.stdout)  # the report comes first
        result = self.calib(log, "--plot", self.path("no-folder/p.png"), status=1)
        self.assertIn("fanview-calib: no plot in %s: gnuplot failed" % self.path("no-folder/p.png"), result.stderr)


def calibration_run(folder, seconds):
    """fanview fed by fanview-sim in `folder`: the key c, `seconds` of data
    sets, c again, Esc. Returns the a and b fanview-sim printed."""
    sim = start([SIM, "--seed", "7"])
    viewer = start_viewer(folder, ready=False)
    try:
        curve = SIM_CURVE_LINE.search(sim.wait_for_line(SIM_CURVE_LINE.pattern, stream="stderr"))
        viewer.wait_for_line(STATUS_LINE.pattern, count=10, timeout=60)
        window = find_window("image")
        send_key(window, "c")
        viewer.wait_for_line("Calibration log started", stream="stderr")
        time.sleep(seconds)
        send_key(window, "c")
        viewer.wait_for_line("Calibration log stopped", stream="stderr")
        send_key(window, "Escape")
        assert viewer.wait_exit(30) == 0, viewer.output("stderr")[-10:]
        return float(curve.group(1)), float(curve.group(2))
    finally:
        viewer.stop()
        sim.stop()


class ViewerRun(CalibCase):
    SECONDS = 10  # most of the target's 13-second swing in range, for spread in X

    def test_report_on_a_run_of_the_viewer_fed_by_the_simulator(self):
        sim_a, sim_b = calibration_run(self.dir, self.SECONDS)
        with open(self.path("calib.csv")) as f:
            points = len(re.findall(r"^\d+ ; \d+$", f.read(), re.M))
        self.assertGreater(points, 30)
        picture, report = self.plot(self.path("calib.csv"), "run.png")
        self.assertIn("a complete log, %d points and the curve line (line %d)" % (points, points + 3), report)
        self.assertIn("agrees.", report)
        # Where the points lie the curve is the simulator's within its noise
        # (a itself, at X = 0, is an extrapolation and moves more).
        a, b = map(float, REPORT_FIT.search(report).groups())
        low, high = map(int, re.search(r"^X \(target range sample\): (\d+) to (\d+)$", report, re.M).groups())
        self.assertGreater(high - low, 100, report)
        for x in (low, (low + high) / 2, high):
            level = sim_a * math.exp(sim_b * x)
            self.assertAlmostEqual(a * math.exp(b * x), level, delta=level * 0.03)
        self.assertAlmostEqual(b, sim_b, delta=abs(sim_b) * 0.15)
        # The simulator's levels carry uniform noise within 3 %: 0.017 in ln Y.
        quality = re.search(r"R² = (\S+), residual standard error (\S+) ", report)
        self.assertGreater(float(quality.group(1)), 0.95)
        self.assertAlmostEqual(float(quality.group(2)), 0.03 / math.sqrt(3), delta=0.004)
        self.assertEqual(len(WORST_LINE.findall(report)), 5)
        for worst in WORST_LINE.findall(report):
            self.assertLess(abs(float(worst[4])), 5.0)  # no bad point: all within the noise


def make_docs(folder):
    with tempfile.TemporaryDirectory(prefix="fanview-calib-docs-") as work:
        sim_a, sim_b = calibration_run(work, 12)
        print("fanview-sim: Y = %g * e^(%g * X)" % (sim_a, sim_b))
        result = run([tool("calib"), "calib.csv", "--plot", "calibration.png"], cwd=work)
        print(result.stdout + result.stderr, end="")
        if result.returncode == 0:
            shutil.copy(os.path.join(work, "calibration.png"), folder)
        return result.returncode


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--docs":
        sys.exit(make_docs(sys.argv[2]))
    unittest.main()
