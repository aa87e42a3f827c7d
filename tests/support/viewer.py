"""fanview started and watched, and its window under the private X server.

Run only inside scripts/netns-run (--display for the window): importing
this module ends a program that runs outside the private network.

The program
  FANVIEW, STARTUP_LINES          the program; its log lines from start-up
  STATUS_LINE, status_numbers()   its status lines; their data set numbers
  start_viewer(folder, ...)       fanview in `folder`, ready for pairs
  quiet_gui_env(runtime_dir)      the environment of a windowed program
The known scene
  scene(n), scene_colours()       pairs of a scene whose mosaic colours are
                                  known; JET, BLACK: colours of the colour map
The window
  find_window(name, timeout)      X window id of the first visible match
  window_geometry(window)         (x, y, width, height) of the client area
  move_window(window, x, y)       moves the window's frame to (x, y)
  send_key(window, key)           key press through xdotool
  close_window(name)              close through the window manager, like the
                                  close button (wmctrl -c)
  screenshot(window)              the screen or a window as a pictures.Image
  save_png(window, path)          a PNG of one window (for documentation)
  move_video_slider_to_one(window) starts a recording with the mouse, as an
                                  operator does
"""

import math
import os
import re
import subprocess
import time

from .packets import pair
from .pictures import parse_ppm
from .processes import build_path, require_private_network, start

require_private_network()

# --- The program ----------------------------------------------------------------

FANVIEW = build_path("app", "fanview")

# The viewer's log lines from start-up to the receiver thread's start, in order.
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
READY_LINE = "^" + re.escape(STARTUP_LINES[-1]) + "$"

# A status line without its line end: the data set number and the rate.
STATUS_LINE = re.compile(r"^Data set (\d+) at FPS: (\d+\.\d)$")


def status_numbers(lines):
    """Data set numbers of `lines`, which must all be status lines."""
    numbers = []
    for line in lines:
        match = STATUS_LINE.match(line)
        if not match:
            raise AssertionError("not a status line: %r" % line)
        numbers.append(int(match.group(1)))
    return numbers


def quiet_gui_env(runtime_dir):
    """The environment for a windowed program, with its own XDG runtime folder."""
    env = dict(os.environ)
    env["XDG_RUNTIME_DIR"] = runtime_dir
    os.makedirs(runtime_dir, mode=0o700, exist_ok=True)
    return env


def start_viewer(folder, ready=True, timeout=20, environment=None):
    """fanview started in `folder` (its working directory, where its files go),
    with `environment` added to ours; with `ready`, once its receiver runs."""
    env = quiet_gui_env(os.path.join(folder, "xdg-runtime"))
    env.update(environment or {})
    viewer = start([FANVIEW], cwd=folder, env=env)
    if ready:
        try:
            viewer.wait_for_line(READY_LINE, stream="stderr", timeout=timeout)
        except AssertionError:
            viewer.stop()
            raise
    return viewer


# --- The known scene ----------------------------------------------------------------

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


# --- The window ----------------------------------------------------------------------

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
