"""Helpers for end-to-end tests of fanview under a private X server.

Run only inside scripts/netns-run --display: the senders here multicast to
the sensor's group with TTL 0, and the X helpers need the private Xvfb.

Paths, the packet header, the private-network guard, processes and the
viewer's start-up and status lines come from tests/support/fanview_test.py;
the names the e2e tests use are taken over here (build_path, start, header,
STARTUP_LINES, ...).

Sensor traffic
  pair(...)                      datagrams of one data set
  PairSender                     sends pairs from a background thread
The viewer
  scene(n), scene_colours()      pairs of a scene whose mosaic colours are known
Window
  find_window(name, timeout)     X window id of the first visible match
  window_geometry(window)        (x, y, width, height) of the client area
  move_window(window, x, y)      moves the window's frame to (x, y)
  send_key(window, key)          key press through xdotool
  close_window(name)             close through the window manager, like the
                                 close button (wmctrl -c)
  screenshot()                   the whole screen as an Image (ImageMagick)
  Image.pixel(x, y)              (r, g, b)
  Image.bounding_box(colour, box)  smallest box holding every pixel of a colour
  move_video_slider_to_one(window) starts a recording with the mouse, as an
                                 operator does
Recorded video
  probe_video(path)              codec, size, frames read and rate (ffprobe)
  decode_errors(path)            (exit status, messages) of a full decode
"""

import math
import os
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from fanview_test import (SENSOR_GROUP, SENSOR_PORT, STARTUP_LINES, Process, build_path, header,  # noqa: E402,F401
                          quiet_gui_env, require_private_network, start)

require_private_network()


def pair(number, beams, samples, half_angle, image_a, image_b, target_a=(0, 0), target_b=(0, 0)):
    """Both datagrams of data set `number`; images are bytes of beams x samples,
    one row per beam; targets are (beam, sample)."""
    first = header(number, 0, beams, samples, half_angle, target_a[0], target_a[1]) + bytes(image_a)
    second = header(number, 1, beams, samples, half_angle, target_b[0], target_b[1]) + bytes(image_b)
    return first, second


class PairSender:
    """Sends data sets to the sensor's group from a background thread, host-local
    (multicast TTL 0, loopback). make_pair(n) returns the two datagrams of the
    n-th data set."""

    def __init__(self, make_pair, period=0.04):
        self.make_pair = make_pair
        self.period = period
        self.sent = 0
        self.stopping = threading.Event()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
        self.thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def _run(self):
        while not self.stopping.is_set():
            for datagram in self.make_pair(self.sent):
                self.sock.sendto(datagram, (SENSOR_GROUP, SENSOR_PORT))
            self.sent += 1
            self.stopping.wait(self.period)

    def stop(self):
        """Stops sending (the sensor falls silent)."""
        self.stopping.set()
        if self.thread.is_alive():
            self.thread.join(timeout=5)
        self.sock.close()


# A scene whose mosaic colours are known: beams 0-31 (the right half of fan
# A) bright, beams 32-63 dim; fan B differs.
SCENE_BEAMS = 64
SCENE_SAMPLES = 500
SCENE_HALF_ANGLE = 45.0
SCENE_IMAGE_A = bytes((250 if beam < 32 else 60) for beam in range(SCENE_BEAMS) for _ in range(SCENE_SAMPLES))
SCENE_IMAGE_B = bytes((200 if beam < 32 else 20) for beam in range(SCENE_BEAMS) for _ in range(SCENE_SAMPLES))
# cv::COLORMAP_JET of the intensities above, as RGB.
JET = {0: (0, 0, 128), 20: (0, 0, 208), 60: (0, 112, 255), 200: (255, 92, 0), 250: (148, 0, 0)}
BLACK = (0, 0, 0)


def scene(number):
    """Both datagrams of data set `number` of the known scene."""
    return pair(number, SCENE_BEAMS, SCENE_SAMPLES, SCENE_HALF_ANGLE, SCENE_IMAGE_A, SCENE_IMAGE_B,
                target_a=(16, 300), target_b=(48, 400))


def canvas_point(distance, angle_deg):
    """Fan canvas (row, column) at `distance` pixels from the apex, `angle_deg`
    from the downward centre line, positive to the right."""
    radians = math.radians(angle_deg)
    return round(distance * math.cos(radians)), 400 + round(distance * math.sin(radians))


def scene_colours():
    """(row, column, rgb) of mosaic pixels whose colour the known scene fixes."""
    right = canvas_point(320, 25)
    left = canvas_point(320, -25)
    return [
        # Fan A, rows 400-799 and columns 400-1199, opening downwards: beam 0
        # (bright) on the right.
        (400 + right[0], 400 + right[1], JET[250]),
        (400 + left[0], 400 + left[1], JET[60]),
        # Fan B, columns 0-399, turned clockwise: canvas (i, j) at (j, 399 - i),
        # beam 0 towards the bottom.
        (right[1], 399 - right[0], JET[200]),
        (left[1], 399 - left[0], JET[20]),
        # Outside the fans and in the near zone: the colour of 0, not black.
        (20, 20, JET[0]),
        (780, 1180, JET[0]),
        (400 + 60, 800, JET[0]),
        (400, 399 - 60, JET[0]),
        # No camera in the test machine: the panel above fan A is black.
        (200, 800, BLACK),
    ]


def xdotool(*args, check=True):
    result = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True, timeout=20)
    if check and result.returncode != 0:
        raise AssertionError("xdotool %s failed: %s" % (" ".join(map(str, args)), result.stderr))
    return result.stdout


def find_window(name, timeout=15.0):
    """Id of the first visible window whose title is exactly `name`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ids = xdotool("search", "--onlyvisible", "--name", "^%s$" % re.escape(name), check=False).split()
        if ids:
            return ids[0]
        time.sleep(0.1)
    raise AssertionError("no visible window %r within %.0f s" % (name, timeout))


def window_geometry(window):
    """(x, y, width, height) of the window's client area on the screen."""
    values = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window).split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def move_window(window, x, y):
    """Moves the window (frame included) so that it lies at (x, y) on the screen."""
    xdotool("windowmove", "--sync", window, x, y, check=False)
    time.sleep(0.3)  # let the toolkit repaint at the new place


def send_key(window, key):
    """Presses and releases `key` (an X key name such as Escape) in the window."""
    xdotool("windowactivate", "--sync", window, check=False)
    xdotool("key", key)  # through XTEST to the focused window, like a real key


def close_window(name):
    """Asks the window manager to close the window, as its close button does."""
    subprocess.run(["wmctrl", "-c", name], check=True, timeout=20)


class Image:
    """An RGB picture: width, height and rows of bytes."""

    def __init__(self, width, height, data):
        self.width = width
        self.height = height
        self.data = data

    def pixel(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self.data[offset:offset + 3])

    def bounding_box(self, colour, box=None):
        """(x, y, width, height) of the smallest box holding every pixel of
        `colour` (r, g, b) within `box` (x, y, width, height; default the
        whole image), or None when there is none."""
        bx, by, bw, bh = box if box else (0, 0, self.width, self.height)
        pattern = bytes(colour)
        left = top = right = bottom = None
        for y in range(max(by, 0), min(by + bh, self.height)):
            start = (y * self.width + max(bx, 0)) * 3
            end = (y * self.width + min(bx + bw, self.width)) * 3
            row = self.data[start:end]
            first = last = None
            position = row.find(pattern)
            while position != -1:
                if position % 3 == 0:
                    if first is None:
                        first = position
                    last = position
                    position = row.find(pattern, position + 3)
                else:
                    position = row.find(pattern, position + 1)
            if first is None:
                continue
            first_x, last_x = max(bx, 0) + first // 3, max(bx, 0) + last // 3
            left = first_x if left is None else min(left, first_x)
            right = last_x if right is None else max(right, last_x)
            top = y if top is None else top
            bottom = y
        if left is None:
            return None
        return left, top, right - left + 1, bottom - top + 1


def parse_ppm(blob):
    """An Image from binary PPM (P6, 8 bits per channel)."""
    fields = []
    position = 0
    while len(fields) < 4:
        while blob[position:position + 1].isspace():
            position += 1
        if blob[position:position + 1] == b"#":
            position = blob.index(b"\n", position) + 1
            continue
        end = position
        while not blob[end:end + 1].isspace():
            end += 1
        fields.append(blob[position:end])
        position = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError("not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    position += 1  # the single blank after the maximum value
    return Image(width, height, blob[position:position + width * height * 3])


def screenshot(window="root"):
    """The screen (or one window) as an Image, through ImageMagick's import."""
    blob = subprocess.run(["import", "-window", str(window), "-depth", "8", "ppm:-"], capture_output=True, check=True,
                          timeout=30).stdout
    return parse_ppm(blob)


def save_png(window, path):
    """Writes a PNG of one window (for documentation)."""
    subprocess.run(["import", "-window", str(window), path], check=True, timeout=30)


def find_slider_groove(image):
    """Window coordinates (x, y) of a point near the right end of the slider's
    groove: the lowest band of rows that hold a long white run."""
    def longest_white_run(y):
        best_start, best_length, start = 0, 0, None
        row = image.data[y * image.width * 3:(y + 1) * image.width * 3]
        for x in range(image.width + 1):
            white = x < image.width and row[3 * x:3 * x + 3] == b"\xff\xff\xff"
            if white and start is None:
                start = x
            elif not white and start is not None:
                if x - start > best_length:
                    best_start, best_length = start, x - start
                start = None
        return best_start, best_length

    band = []
    for y in range(image.height - 1, -1, -1):
        start, length = longest_white_run(y)
        if length >= image.width * 0.4:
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
    """Moves the slider "Video" of the window to position 1 with a mouse click."""
    # The window, 1200 x 800 and more with its tool bar and slider, fits the
    # screen only from its top-left corner.
    xdotool("windowmove", wid, 0, 0)
    time.sleep(0.5)  # no --sync: it would wait for ever for a window that is there already
    xdotool("windowactivate", "--sync", wid)
    x, y = find_slider_groove(screenshot(wid))
    # A click right of the handle pages it to the far end: position 1.
    xdotool("mousemove", "--window", wid, x, y, "click", 1)


def probe_video(path):
    """codec_name, width, height, nb_read_frames (every frame decoded) and
    r_frame_rate of the first video stream, as text."""
    output = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=codec_name,width,height,nb_read_frames,r_frame_rate", "-of",
                             "default=noprint_wrappers=1", path], check=True, capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in output.splitlines())


def decode_errors(path):
    """Exit status and error messages of decoding the whole file; (0, "") when clean."""
    result = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"], capture_output=True,
                            text=True)
    return result.returncode, result.stderr
