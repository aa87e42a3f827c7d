"""fanview-web while another address floods it with connections, in the
private namespace, with fanview-sim sending and one stream client watching
from 127.0.0.1: 300 idle connections, 50 request heads trickled a byte a
second and a client that opens connections until refused, all from
127.0.0.2. The well-behaved requests are answered, the stream goes on, the
refusals are counted in /status and logged, and after each flood the
descriptors are back at their baseline; three floods in a row do not grow
the resident memory (in the plain build; the ASan+UBSan build checks for
leaks at the exit). Then the same server under a limit of 64 descriptors,
flooded from eight addresses at once, runs out of them, and serves again
once the flood ends (in the plain build only: the sanitizers need
descriptors of their own). Run against the ASan+UBSan build too."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import SANITIZED, TempDirTest, descriptors, resident_mb, tool  # noqa: E402
from support.web import Flood, StreamReader, Web, request, status  # noqa: E402

RATE = 5 if SANITIZED else 10
FLOOD_S = 2.0
# A head deadline shorter than the flood, so slow heads are cut off within it.
HEAD_DEADLINE_MS = 1000
ANSWER_WITHIN_S = 5  # generous: the figures are the benchmark's business
PATHS = ("/status", "/snapshot.png", "/")
RSS_GROWTH_MB = 12  # between the first flood and the third: buffers settle, leaks do not
DESCRIPTOR_LIMIT = 64


class Flooded(TempDirTest):
    def start(self, *options, prefix=()):
        self.web = Web(self, *options, prefix=prefix)
        self.sender = subprocess.Popen([tool("sim"), "--rate", str(RATE)], stderr=subprocess.DEVNULL)
        self.addCleanup(self.sender.kill)
        self.watcher = StreamReader(keep=False)
        self.addCleanup(self.watcher.stop)
        self.watcher.wait_for_parts(2)

    def ask_while_flooded(self, flood):
        """The well-behaved client's requests during the flood: all answered."""
        deadline = time.monotonic() + FLOOD_S
        index = 0
        while time.monotonic() < deadline:
            path = PATHS[index % len(PATHS)]
            started = time.monotonic()
            code, _, _ = request("GET", path, timeout=ANSWER_WITHIN_S)
            self.assertEqual(code, 200, path)
            self.assertLess(time.monotonic() - started, ANSWER_WITHIN_S, path)
            index += 1
            time.sleep(0.1)
        self.assertGreater(flood.opened, 300, "the flood did not get going")

    def wait_for_descriptors(self, baseline, timeout=5):
        deadline = time.monotonic() + timeout
        while descriptors(self.web.process.pid) > baseline and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(descriptors(self.web.process.pid), baseline)

    def finish(self):
        self.assertIsNone(self.watcher.error)
        self.watcher.stop()
        self.sender.kill()
        self.sender.wait()
        self.assertEqual(self.web.stop(), 0)
        self.assertEqual(self.web.sanitizer_reports(), [])

    def test_three_floods_from_another_address_leave_the_page_and_the_stream_to_the_rest(self):
        self.start("--head-deadline", HEAD_DEADLINE_MS)
        pid = self.web.process.pid
        baseline = descriptors(pid)
        memory = []
        for round in range(3):
            with self.subTest(flood=round + 1):
                parts_before = len(self.watcher.parts)
                flood = Flood(idle=300, slow=50, opener=True, source="127.0.0.2")
                try:
                    time.sleep(0.5)  # the flood at full size
                    self.ask_while_flooded(flood)
                finally:
                    flood.stop()
                self.assertGreaterEqual(len(self.watcher.parts) - parts_before, RATE * FLOOD_S / 2,
                                        "the stream stalled")
                self.wait_for_descriptors(baseline)
                memory.append(resident_mb(pid))
        refusals = status()["refusals"]
        self.assertGreater(refusals["addressHeads"], 0, refusals)
        self.assertGreater(refusals["headDeadline"], 0, refusals)
        self.assertEqual(refusals["descriptors"], 0, refusals)
        if not SANITIZED:  # AddressSanitizer holds freed memory back; its leak check runs at the exit
            self.assertLess(memory[2] - memory[0], RSS_GROWTH_MB, memory)
        logged = [line for line in self.web.stderr if "connections refused since the last report" in line]
        self.assertGreaterEqual(len(logged), 1)
        self.assertLessEqual(len(logged), 4, logged)  # at most one line every 5 s
        self.finish()

    # UndefinedBehaviorSanitizer reads memory through a pipe of its own for
    # its checks, and reports a false fault when no descriptor is left for it.
    @unittest.skipIf(SANITIZED, "the sanitizers need descriptors of their own")
    def test_a_server_out_of_descriptors_keeps_its_stream_and_serves_again_after_the_flood(self):
        self.start(prefix=["prlimit", "--nofile=%d" % DESCRIPTOR_LIMIT])
        pid = self.web.process.pid
        baseline = descriptors(pid)
        parts_before = len(self.watcher.parts)
        # Eight addresses of 16 pending heads each want twice the descriptors the server has.
        # While they last, a newcomer of 127.0.0.1 may be refused too: watched
        # from /proc, not asked.
        floods = [Flood(idle=40, slow=0, opener=True, source="127.0.1.%d" % n) for n in range(1, 9)]
        try:
            # At the limit the server gives a pending head up for each newcomer,
            # so the count goes between the limit and one below: the most seen.
            deadline = time.monotonic() + 10
            most = descriptors(pid)
            while most < DESCRIPTOR_LIMIT and time.monotonic() < deadline:
                time.sleep(0.05)
                most = max(most, descriptors(pid))
            self.assertEqual(most, DESCRIPTOR_LIMIT, "the flood did not use every descriptor")
            time.sleep(1)
        finally:
            for flood in floods:
                flood.stop()
        self.assertGreater(len(self.watcher.parts), parts_before, "the stream stalled")
        self.wait_for_descriptors(baseline)
        self.assertGreater(status()["refusals"]["descriptors"], 0)
        for path in PATHS:
            code, _, _ = request("GET", path, timeout=ANSWER_WITHIN_S)
            self.assertEqual(code, 200, path)
        self.watcher.wait_for_parts(len(self.watcher.parts) + 2, timeout=10)
        self.finish()


if __name__ == "__main__":
    unittest.main()
