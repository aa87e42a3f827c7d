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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def main(path):
    with tempfile.TemporaryDirectory() as workdir:
        sim = harness.start([harness.build_path("tools", "sim", "fanview-sim")])
        env = harness.quiet_gui_env(os.path.join(workdir, "xdg"))
        viewer = harness.start([harness.build_path("app", "fanview")], cwd=workdir, env=env)
        try:
            viewer.wait_for_line(r"^Data set ", count=40, timeout=60)
            window = harness.find_window("image")
            harness.move_window(window, 0, 0)
            time.sleep(0.5)
            harness.save_png(window, os.path.abspath(path))
            harness.send_key(window, "Escape")
            return 0 if viewer.wait_exit(20) == 0 else 1
        finally:
            viewer.stop()
            sim.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "window.png"))
