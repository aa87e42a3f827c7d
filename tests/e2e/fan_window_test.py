"""fanview end to end under a private X server: the window "image" shows both
fans in their places, and Esc or the close button ends the program in order,
also while the sensor is silent. Run through scripts/netns-run --display."""

import math
import os
import re
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

BEAMS = 64
SAMPLES = 500
HALF_ANGLE = 45.0
# Beams 0-31 (the right half of fan A) bright, beams 32-63 dim; fan B differs.
IMAGE_A = bytes((250 if beam < 32 else 60) for beam in range(BEAMS) for _ in range(SAMPLES))
IMAGE_B = bytes((200 if beam < 32 else 20) for beam in range(BEAMS) for _ in range(SAMPLES))

# cv::COLORMAP_JET of the intensities above, as RGB.
JET = {0: (0, 0, 128), 20: (0, 0, 208), 60: (0, 112, 255), 200: (255, 92, 0), 250: (148, 0, 0)}
BLACK = (0, 0, 0)

STARTUP_LINES = [
    "WSA Startup",
    "Opening socket",
    "Socket set to reuse port number",
    "Bind to socket",
    "Socket set to join multicast group",
    "Socket set to timeout if no data available",
    "Creating output window and sliders",
    "Capture device init",
    "Starting packet capture from ethernet",
]
# Receiver lines that may appear while it falls into step with the pairs or
# waits on a silent sensor.
RECEIVER_LINES = re.compile(r"^(Skipping one packet to get sync|Wrong data pair, skipping \.\.\. |"
                            r"Image block larger than packet, skipping \.\.\. |recvfrom: timed out.*)$")
STATUS_LINE = re.compile(r"^Data set \d+ at FPS: \d+\.\d$")


def scene(number):
    return harness.pair(number, BEAMS, SAMPLES, HALF_ANGLE, IMAGE_A, IMAGE_B, target_a=(16, 300),
                        target_b=(48, 400))


def mosaic_point(row, col, area):
    """Screen position of mosaic pixel (row, col) in the shown image area."""
    x, y, width, height = area
    return x + int((col + 0.5) * width / 1200), y + int((row + 0.5) * height / 800)


def canvas_point(distance, angle_deg):
    """Fan canvas (row, column) at `distance` pixels from the apex, `angle_deg`
    from the downward centre line, positive to the right."""
    radians = math.radians(angle_deg)
    return round(distance * math.cos(radians)), 400 + round(distance * math.sin(radians))


class ViewerTest(unittest.TestCase):
    """Runs fanview in a fresh folder, fed by `sender_args` (fanview-sim) or
    by the test scene above."""

    sender_args = None

    def setUp(self):
        self.workdir = tempfile.TemporaryDirectory()
        if self.sender_args is None:
            self.sender = harness.PairSender(scene).start()
        else:
            self.sender = harness.start([harness.build_path("tools", "sim", "fanview-sim")] + self.sender_args)
        env = harness.quiet_gui_env(os.path.join(self.workdir.name, "xdg"))
        self.viewer = harness.start([harness.build_path("app", "fanview")], cwd=self.workdir.name, env=env)
        self.viewer.wait_for_line(r"^Data set ", count=3, timeout=20)
        self.window = harness.find_window("image")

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
        harness.move_window(self.window, 0, 0)  # wholly on the screen
        x, y, width, height = harness.window_geometry(self.window)
        self.assertEqual((width, height), (1200, 800))

        shot = harness.screenshot()
        # The colour of 0 fills the mosaic's corners, so its bounding box is
        # the shown mosaic.
        area = shot.bounding_box(JET[0], (x, y, width, height))
        self.assertIsNotNone(area)
        # The mosaic fills the window's image area with its 3:2 shape kept.
        self.assertAlmostEqual(area[2] / area[3], 1.5, delta=0.01)
        self.assertGreater(area[2], 1000)

        def colour_at(row, col):
            return shot.pixel(*mosaic_point(row, col, area))

        # Fan A, rows 400-799 and columns 400-1199, opening downwards: beam 0
        # (bright) on the right.
        i, j = canvas_point(320, 25)
        self.assertEqual(colour_at(400 + i, 400 + j), JET[250])
        i, j = canvas_point(320, -25)
        self.assertEqual(colour_at(400 + i, 400 + j), JET[60])
        # Fan B, columns 0-399, turned clockwise: canvas (i, j) at (j, 399 - i),
        # beam 0 towards the bottom.
        i, j = canvas_point(320, 25)
        self.assertEqual(colour_at(j, 399 - i), JET[200])
        i, j = canvas_point(320, -25)
        self.assertEqual(colour_at(j, 399 - i), JET[20])
        # Outside the fans and in the near zone: the colour of 0, not black.
        self.assertEqual(colour_at(20, 20), JET[0])
        self.assertEqual(colour_at(780, 1180), JET[0])
        self.assertEqual(colour_at(400 + 60, 800), JET[0])
        self.assertEqual(colour_at(400, 399 - 60), JET[0])
        # No camera in the test machine: the panel above fan A is black.
        self.assertEqual(colour_at(200, 800), BLACK)

        harness.send_key(self.window, "Escape")
        self.assertOrderlyShutdown()

    def test_close_button_ends_the_program_like_esc(self):
        harness.close_window("image")
        self.assertOrderlyShutdown()

    def test_esc_ends_the_program_while_the_sensor_is_silent(self):
        self.sender.stop()
        time.sleep(0.5)
        shown = len(self.viewer.output("stdout"))
        time.sleep(1.0)
        self.assertEqual(len(self.viewer.output("stdout")), shown, "status lines went on without pairs")
        harness.send_key(self.window, "Escape")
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
        self.viewer.wait_for_line(r"^Data set ", count=60, timeout=60)
        harness.send_key(self.window, "Escape")
        self.assertOrderlyShutdown()


if __name__ == "__main__":
    unittest.main(verbosity=2)
