"""fanview end to end under a private X server: the window "image" shows both
fans in their places, and Esc or the close button ends the program in order,
also while the sensor is silent. Run through scripts/netns-run --display."""

import os
import re
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import start, tool  # noqa: E402
from support.packets import PairSender  # noqa: E402
from support.viewer import (JET, STARTUP_LINES, STATUS_LINE, close_window, find_window, move_window,  # noqa: E402
                            scene, scene_colours, screenshot, send_key, start_viewer, window_geometry)

# Receiver lines that may appear while it falls into step with the pairs or
# waits on a silent sensor.
RECEIVER_LINES = re.compile(r"^(Skipping one packet to get sync|Wrong data pair, skipping \.\.\. |"
                            r"Image block larger than packet, skipping \.\.\. |recvfrom: timed out.*)$")


def mosaic_point(row, col, area):
    """Screen position of mosaic pixel (row, col) in the shown image area."""
    x, y, width, height = area
    return x + int((col + 0.5) * width / 1200), y + int((row + 0.5) * height / 800)


class ViewerTest(unittest.TestCase):
    """Runs fanview in a fresh folder, fed by `sender_args` (fanview-sim) or
    by the known scene (support.viewer.scene)."""

    sender_args = None

    def setUp(self):
        self.workdir = tempfile.TemporaryDirectory()
        if self.sender_args is None:
            self.sender = PairSender(scene).start()
        else:
            self.sender = start([tool("sim")] + self.sender_args)
        self.viewer = start_viewer(self.workdir.name, ready=False)
        self.viewer.wait_for_line(STATUS_LINE.pattern, count=3, timeout=20)
        self.window = find_window("image")

    def tearDown(self):
        self.viewer.stop()
        self.sender.stop()
        self.workdir.cleanup()

    def assertOrderlyShutdown(self, timeout=15):
        status = self.viewer.wait_exit(timeout)
        self.assertEqual(status, 0, "fanview did not end with status 0 within %d s" % timeout)
        errors = self.viewer.output("stderr")
        self.assertEqual([line for line in errors if not RECEIVER_LINES.match(line)], STARTUP_LINES)
        status_lines = self.viewer.output("stdout")
        self.assertTrue(status_lines)
        for line in status_lines:
            self.assertRegex(line, STATUS_LINE)


class FanWindow(ViewerTest):
    def test_window_shows_both_fans_and_esc_ends_the_program(self):
        move_window(self.window, 0, 0)  # wholly on the screen
        x, y, width, height = window_geometry(self.window)
        self.assertEqual((width, height), (1200, 800))

        shot = screenshot()
        # The colour of 0 fills the mosaic's corners, so its bounding box is
        # the shown mosaic.
        area = shot.bounding_box(JET[0], (x, y, width, height))
        self.assertIsNotNone(area)
        # The mosaic fills the window's image area with its 3:2 shape kept.
        self.assertAlmostEqual(area[2] / area[3], 1.5, delta=0.01)
        self.assertGreater(area[2], 1000)

        def colour_at(row, col):
            return shot.pixel(*mosaic_point(row, col, area))

        for row, col, colour in scene_colours():
            self.assertEqual(colour_at(row, col), colour, (row, col))

        send_key(self.window, "Escape")
        self.assertOrderlyShutdown()

    def test_close_button_ends_the_program_like_esc(self):
        close_window("image")
        self.assertOrderlyShutdown()

    def test_esc_ends_the_program_while_the_sensor_is_silent(self):
        self.sender.stop()
        time.sleep(0.5)
        shown = len(self.viewer.output("stdout"))
        time.sleep(1.0)
        self.assertEqual(len(self.viewer.output("stdout")), shown, "status lines went on without pairs")
        send_key(self.window, "Escape")
        # The receiver finishes its pass first: up to two receive time-outs
        # and two pauses.
        self.assertOrderlyShutdown(timeout=15)
        self.assertEqual(len(self.viewer.output("stdout")), shown)


class HeaderFaults(ViewerTest):
    """Headers with no beams, no samples, an angle that is not a number or is
    infinite, and blocks larger than their packets, mixed into a normal
    stream: the viewer shows them and goes on (in the sanitizer build any
    undefined behaviour would end it)."""

    sender_args = ["--rate", "40", "--zero-beams", "3", "--zero-samples", "4", "--nan-angle", "5",
                   "--inf-angle", "7", "--oversized-block", "11"]

    def test_the_viewer_shows_faulty_headers_and_goes_on(self):
        self.viewer.wait_for_line(STATUS_LINE.pattern, count=60, timeout=60)
        send_key(self.window, "Escape")
        self.assertOrderlyShutdown()


if __name__ == "__main__":
    unittest.main(verbosity=2)
