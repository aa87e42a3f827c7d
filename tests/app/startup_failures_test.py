"""Network set-up failures end fanview with exit status 1 before any window.

Runs inside the private namespace (scripts/netns-run), without a display: a
fanview that got past the network set-up would fail differently.
"""
import os
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import require_private_network, without_group_route  # noqa: E402
from support.packets import SENSOR_PORT  # noqa: E402
from support.viewer import FANVIEW, STARTUP_LINES  # noqa: E402

require_private_network()

SET_UP_LINES = STARTUP_LINES[:5]  # up to the join


def run_fanview(command=(FANVIEW,)):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    return subprocess.run(list(command), capture_output=True, text=True, timeout=30, env=env)


class StartupFailures(unittest.TestCase):
    def test_bind_refused_when_the_port_is_held_without_address_reuse(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        holder.bind(("0.0.0.0", SENSOR_PORT))
        try:
            result = run_fanview()
        finally:
            holder.close()
        self.assertEqual(result.returncode, 1)
        lines = result.stderr.splitlines()
        self.assertEqual(lines, SET_UP_LINES[:4] + ["bind: Address already in use"])
        self.assertNotIn("Creating output window and sliders", result.stderr)
        self.assertEqual(result.stdout, "")

    def test_join_refused_without_a_route_for_the_group(self):
        result = run_fanview(without_group_route([FANVIEW]))
        self.assertEqual(result.returncode, 1)
        lines = result.stderr.splitlines()
        self.assertEqual(lines[:-1], SET_UP_LINES)
        self.assertTrue(lines[-1].startswith("setsockopt: "), lines[-1])
        self.assertNotIn("Creating output window and sliders", result.stderr)


if __name__ == "__main__":
    unittest.main()
