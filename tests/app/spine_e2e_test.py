"""fanview against fanview-sim in the private namespace, under Xvfb.

Every pair the simulator sends at a steady rate is shown once, in order; the
fault-injection options give the receiver's messages without a crash; Ctrl+C
and SIGTERM end the program through its orderly shutdown with status 0.
"""
import os
import re
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import processes  # noqa: E402
from support.processes import tool  # noqa: E402
from support.viewer import STATUS_LINE, start_viewer, status_numbers  # noqa: E402

SIM = tool("sim")
# Sanitizer builds draw slower than the sensor's usual rates.
SANITIZED = bool(os.environ.get("FANVIEW_SANITIZE"))
SANITIZER_REPORT = re.compile(r"runtime error|AddressSanitizer|LeakSanitizer|ThreadSanitizer")


class ViewerRun:
    """fanview in a scratch working directory, ready for pairs."""

    def __init__(self, test):
        self.folder = tempfile.TemporaryDirectory()
        test.addCleanup(self.folder.cleanup)
        self.viewer = start_viewer(self.folder.name)
        test.addCleanup(self.viewer.stop)
        self.sims = []
        test.addCleanup(self.stop_sims)

    def simulate(self, *options):
        sim = processes.start([SIM, "--seed", "3"] + [str(o) for o in options])
        self.sims.append(sim)
        return sim

    def stop_sims(self):
        for sim in self.sims:
            sim.stop()

    def status_numbers(self):
        return status_numbers(self.viewer.output("stdout"))

    def end_with(self, signum, test):
        self.viewer.popen.send_signal(signum)
        status = self.viewer.wait_exit(15)
        test.assertEqual(status, 0, "\n".join(self.viewer.output("stderr")[-10:]))
        errors = [line for line in self.viewer.output("stderr") if SANITIZER_REPORT.search(line)]
        test.assertEqual(errors, [])


class EveryPairShown(unittest.TestCase):
    def test_three_hundred_pairs_at_a_steady_rate(self):
        run = ViewerRun(self)
        # A few pairs first: the first of a geometry builds the tables and
        # sizes the window, which takes longer than a pair's period.
        warm_up = run.simulate("--count", 3, "--rate", 5)
        self.assertEqual(warm_up.wait_exit(20), 0)
        run.viewer.wait_for_line(STATUS_LINE.pattern, count=3, timeout=10)
        rate = 10 if SANITIZED else 30
        sim = run.simulate("--count", 300, "--rate", rate)
        self.assertEqual(sim.wait_exit(300 / rate + 30), 0)
        run.viewer.wait_for_line(STATUS_LINE.pattern, count=303, timeout=10)
        numbers = run.status_numbers()
        self.assertEqual(numbers[3:], [n % 256 for n in range(300)])
        # Nothing but start-up lines: no pair was skipped or lost.
        stderr = run.viewer.output("stderr")
        self.assertFalse([l for l in stderr if "skipping" in l.lower()], stderr)
        run.end_with(signal.SIGTERM, self)


class FaultInjection(unittest.TestCase):
    def test_damaged_traffic_gives_the_receiver_messages_and_the_viewer_goes_on(self):
        run = ViewerRun(self)
        # Faults on separate pairs (every 5th, 7th, ... of 120), each giving
        # its message; the pairs in between are shown.
        sim = run.simulate("--count", 120, "--rate", 30 if not SANITIZED else 10,
                           "--drop-first", 5, "--drop-second", 7, "--short-first", 11, "--short-second", 13,
                           "--header-only-second", 17, "--oversized-block", 19)
        self.assertEqual(sim.wait_exit(60), 0)
        run.viewer.wait_for_line("^Image block larger than packet, skipping \\.\\.\\. $", stream="stderr")
        stderr = run.viewer.output("stderr")
        for message in ("Skipping one packet to get sync", "Wrong data pair, skipping ... ",
                        "Image block larger than packet, skipping ... "):
            self.assertIn(message, stderr)
        numbers = run.status_numbers()
        self.assertGreater(len(numbers), 40, "the pairs between the faults are shown")
        self.assertEqual(numbers, sorted(numbers), "pairs are shown in order")
        for hit in (4, 6, 10, 12, 16, 18):  # pair N-1 of each fault: never shown
            self.assertNotIn(hit, numbers)
        run.end_with(signal.SIGTERM, self)


class StopSignals(unittest.TestCase):
    def check_signal_while_pairs_flow(self, signum):
        run = ViewerRun(self)
        run.simulate("--rate", 15)
        run.viewer.wait_for_line(STATUS_LINE.pattern, count=5, timeout=20)
        run.end_with(signum, self)
        shown = len(run.status_numbers())
        self.assertGreaterEqual(shown, 5)

    def test_ctrl_c_while_pairs_flow(self):
        self.check_signal_while_pairs_flow(signal.SIGINT)

    def test_sigterm_while_pairs_flow(self):
        self.check_signal_while_pairs_flow(signal.SIGTERM)

    def test_ctrl_c_while_the_sensor_is_silent(self):
        run = ViewerRun(self)
        run.end_with(signal.SIGINT, self)
        self.assertEqual(run.status_numbers(), [])


if __name__ == "__main__":
    unittest.main()
