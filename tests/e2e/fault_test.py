"""fanview against hostile surroundings, end to end, under Xvfb in the private
namespace: a working directory it cannot write, and a sender that changes the
fan geometry on every pair.

The directory is made read-only by a read-only bind mount in a private mount
namespace (unshare -m), which refuses writes to every user, root included:
permission bits would not stop a test run as root.
"""
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import processes  # noqa: E402
from support.processes import tool  # noqa: E402
from support.packets import PairSender, pair  # noqa: E402
from support.viewer import (FANVIEW, STATUS_LINE, find_window, move_video_slider_to_one, quiet_gui_env,  # noqa: E402
                            send_key, start_viewer, status_numbers)

SIM = tool("sim")
RECORDING_REFUSED = "Recording to out.avi could not start"
DROPPED = re.compile(r"skipping", re.IGNORECASE)
# Sanitizer builds draw and build tables slower than the sensor's usual rates.
SANITIZED = bool(os.environ.get("FANVIEW_SANITIZE"))

# Runs the program in $2 with the directory $1, made read-only, as its working
# directory. Exit status 97 when the directory can still be written.
READ_ONLY_RUN = """
mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" || exit 98
cd "$1" || exit 98
if touch probe 2>/dev/null; then exit 97; fi
exec "$2"
"""


def status_count(viewer):
    return len(status_numbers(viewer.output("stdout")))


def wait_for_status_lines(viewer, count, timeout=30):
    viewer.wait_for_line(STATUS_LINE.pattern, count=count, timeout=timeout)


class ScratchFolder:
    def __init__(self, test):
        folder = tempfile.TemporaryDirectory(prefix="fanview-faults-")
        test.addCleanup(folder.cleanup)
        self.path = folder.name

    def env(self):
        # Qt's runtime folder lies outside the viewer's working directory.
        return quiet_gui_env(os.path.join(self.path, "runtime"))


class WorkingDirectoryNotWritable(unittest.TestCase):
    def test_the_viewer_goes_on_and_says_once_that_recording_could_not_start(self):
        scratch = ScratchFolder(self)
        workdir = os.path.join(scratch.path, "work")
        os.mkdir(workdir)
        sim = processes.start([SIM, "--rate", "5" if SANITIZED else "20", "--seed", "5"])
        self.addCleanup(sim.stop)
        viewer = processes.start(["unshare", "-m", "sh", "-c", READ_ONLY_RUN, "sh", workdir, FANVIEW],
                                 env=scratch.env())
        self.addCleanup(viewer.stop)
        wait_for_status_lines(viewer, 5)
        wid = find_window("image")

        move_video_slider_to_one(wid)
        viewer.wait_for_line("^%s$" % re.escape(RECORDING_REFUSED), stream="stderr")
        send_key(wid, "c")  # the log cannot open its file either: nothing is said
        viewer.wait_for_line("^Calibration log started$", stream="stderr")
        # Pairs keep coming on screen, and the refusal is not repeated per frame.
        wait_for_status_lines(viewer, status_count(viewer) + 40)
        send_key(wid, "Escape")
        status = viewer.wait_exit(30)
        stderr = viewer.output("stderr")
        self.assertEqual(status, 0, "\n".join(stderr[-10:]))
        self.assertEqual(stderr.count(RECORDING_REFUSED), 1)
        self.assertEqual(os.listdir(workdir), [])


class GeometryChangesOnEveryPair(unittest.TestCase):
    # Neighbours differ in one field each, the last step in all three.
    GEOMETRIES = [(5, 400, 40.0), (5, 400, 25.0), (5, 700, 25.0), (9, 700, 25.0)]
    WARM_UP = 3
    PAIRS = 40

    @classmethod
    def make_pair(cls, n):
        beams, samples, half_angle = cls.GEOMETRIES[n % len(cls.GEOMETRIES)]
        image = bytes((40 + 20 * b + s // 100) & 0xFF for b in range(beams) for s in range(samples))
        return pair(n, beams, samples, half_angle, image, image, target_a=(beams // 2, samples // 2))

    def test_every_pair_is_shown_in_order_without_a_message(self):
        scratch = ScratchFolder(self)
        viewer = start_viewer(scratch.path)
        self.addCleanup(viewer.stop)

        # The first pairs also create and size the window: slowly.
        warm_up = PairSender(self.make_pair, period=0.5).start()
        wait_for_status_lines(viewer, self.WARM_UP)
        warm_up.stop()
        wait_for_status_lines(viewer, warm_up.sent)
        shown_before = warm_up.sent

        sender = PairSender(lambda n: self.make_pair(shown_before + n), period=0.25 if SANITIZED else 0.1)
        sender.start()
        wait_for_status_lines(viewer, shown_before + self.PAIRS, timeout=self.PAIRS * 0.25 + 30)
        sender.stop()
        wait_for_status_lines(viewer, shown_before + sender.sent)

        numbers = status_numbers(viewer.output("stdout"))
        self.assertEqual(numbers, list(range(shown_before + sender.sent)))
        stderr = viewer.output("stderr")
        self.assertEqual([line for line in stderr if DROPPED.search(line)], [])
        send_key(find_window("image"), "Escape")
        self.assertEqual(viewer.wait_exit(30), 0, "\n".join(stderr[-10:]))


if __name__ == "__main__":
    unittest.main()
