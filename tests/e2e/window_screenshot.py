"""Takes the picture of the window for the README and docs/viewer.md:
fanview fed by fanview-sim's scene, the window "image" saved as PNG once a few
dozen data sets have shown.

    scripts/netns-run --display env FANVIEW_BUILD=$PWD/build \\
        python3 tests/e2e/window_screenshot.py docs/window.png
"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import start, tool  # noqa: E402
from support.viewer import STATUS_LINE, find_window, move_window, save_png, send_key, start_viewer  # noqa: E402


def main(path):
    with tempfile.TemporaryDirectory() as workdir:
        sim = start([tool("sim")])
        viewer = start_viewer(workdir, ready=False)
        try:
            viewer.wait_for_line(STATUS_LINE.pattern, count=40, timeout=60)
            window = find_window("image")
            move_window(window, 0, 0)
            time.sleep(0.5)
            save_png(window, os.path.abspath(path))
            send_key(window, "Escape")
            return 0 if viewer.wait_exit(20) == 0 else 1
        finally:
            viewer.stop()
            sim.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "window.png"))
