"""fanview-web end to end in the private namespace, fed by fanview-sim: the
command line, the status counters against the simulator's faults, a
calibration run through the page's POSTs, the stream's and the snapshot's
pictures, and the stop signals."""
import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import SANITIZED, TempDirTest, run, tool, without_group_route  # noqa: E402
from support.packets import SENSOR_GROUP, SENSOR_PORT, parse_header  # noqa: E402
from support.web import (SERVED, Counted, StreamReader, Web, deliver, get, kernel_drops, post, sim,  # noqa: E402
                         start_sim, wait_for_status, wait_until_settled)

RATE = 2 if SANITIZED else 10  # pairs/s: the receiver keeps up on a busy machine


class CommandLine(TempDirTest):
    def test_help(self):
        result = run([tool("web"), "--help"])
        self.assertEqual(result.returncode, 0)
        self.assertIn("Usage: fanview-web [OPTIONS]", result.stdout)

    def test_bad_options_end_with_status_2_and_say_why(self):
        cases = [
            (["--listen"], "--listen needs a value"),
            (["--listen", "8080"], "--listen: expected HOST:PORT"),
            (["--listen", "localhost:8080"], "--listen: expected HOST:PORT"),
            (["--listen", "127.0.0.1:00"], "--listen: expected HOST:PORT"),
            (["--listen", "127.0.0.1:65536"], "--listen: expected HOST:PORT"),
            (["--listen", "256.0.0.1:80"], "--listen: expected HOST:PORT"),
            (["--camera", "-1"], "--camera: expected a device number"),
            (["--camera", "one"], "--camera: expected a device number"),
            (["--port", "80"], 'unknown option "--port"'),
            (["extra"], 'unexpected argument "extra"'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run([tool("web"), *args])
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("fanview-web: " + message, result.stderr)
                self.assertIn("Usage: fanview-web [OPTIONS]", result.stderr)

    def test_an_address_in_use_ends_with_status_1_and_says_so(self):
        holder = socket.socket()
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # past an earlier test's closed connections
        holder.bind(("127.0.0.1", 8080))
        holder.listen()
        try:
            result = run([tool("web")], timeout=30)
        finally:
            holder.close()
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("fanview-web: cannot serve on 127.0.0.1:8080: ", result.stderr)

    def test_an_address_of_another_host_cannot_be_served(self):
        result = run([tool("web"), "--listen", "192.0.2.1:8080"], timeout=30)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("fanview-web: cannot serve on 192.0.2.1:8080: ", result.stderr)

    def test_a_group_that_cannot_be_joined_ends_with_status_1_and_says_so(self):
        # A namespace of its own with loopback up but no multicast route.
        result = run(without_group_route([tool("web")]), timeout=30)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("setsockopt: ", result.stderr)
        self.assertIn("fanview-web: cannot join the sensor's group 239.0.0.1:6001", result.stderr)


class Counters(TempDirTest):
    """Each fault on every 4th of 18 pairs (pairs 3, 7, 11, 15), one run
    after the other; the counters grow by what the pair rules make of it.
    A complete pair is shown, or lost when composition fell behind (a slow
    sanitizer build on a busy machine): both count as "complete"."""

    def test_the_counters_match_the_faults_injected(self):
        web = Web(self)
        cases = [
            ((), {"complete": 18}),
            (("--drop-first", 4), {"complete": 14, "skippedForSync": 4}),
            # The next pair's first packet closes the pair; its second is then out of sync.
            (("--drop-second", 4), {"complete": 10, "wrongPairs": 4, "skippedForSync": 4}),
            (("--oversized-block", 4), {"complete": 14, "imageBlockTooLarge": 4}),
            (("--short-second", 4), {"complete": 14, "wrongPairs": 4}),
        ]
        keys = ("complete", "skippedForSync", "wrongPairs", "imageBlockTooLarge")

        def counts(s):
            return dict(s, complete=s["pairsShown"] + s["pairsLostRingFull"])

        def accounted(s):
            return sum(counts(s)[k] for k in keys)

        before = counts(wait_until_settled())
        for faults, growth in cases:
            with self.subTest(faults=faults):
                dropped = kernel_drops()
                sim(18, RATE, *faults)
                # Every data set sent ends in one of the counters (but one for
                # each datagram the kernel dropped); on a busy machine the last
                # ones are composed well after the sender ends.
                wait_for_status(lambda s: accounted(s) - accounted(before) >= 18 - (kernel_drops() - dropped),
                                what="18 data sets counted")
                after = counts(wait_until_settled())
                growth_seen = {k: after[k] - before[k] for k in keys}
                before = after
                if kernel_drops() > dropped:
                    # A receiver starved of the processor lost a datagram the
                    # sender sent: the rules then saw other traffic than this
                    # case's, so its counts say nothing.
                    self.skipTest("the kernel dropped %d datagrams during this case" % (kernel_drops() - dropped))
                self.assertEqual(growth_seen, {k: growth.get(k, 0) for k in keys})
        self.assertEqual(before["receiveErrors"], 0)
        if not SANITIZED:
            self.assertEqual(before["pairsLostRingFull"], 0)
        self.assertEqual((before["geometry"], before["dataSetNumber"]),
                         ({"beams": 128, "samples": 500, "halfAngleDeg": 65}, 17))
        self.assertFalse(before["silent"])
        # The sensor falls silent: a receive time-out (3 s) and the page's "silent".
        silent = wait_for_status(lambda s: s["silent"] and s["receiveTimeouts"] > 0, timeout=15, what="silence")
        self.assertGreater(silent["secondsSinceLastPair"], 3.0)
        self.assertEqual(web.stop(), 0)
        self.assertEqual(web.sanitizer_reports(), [])


class GroupListener:
    """Receives the group beside fanview-web, on a thread of its own, and
    keeps (targetSample, targetValue) of the first `count` first packets."""

    def __init__(self, count):
        self.count = count
        self.targets = []
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.bind(("0.0.0.0", SENSOR_PORT))
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                             socket.inet_aton(SENSOR_GROUP) + socket.inet_aton("0.0.0.0"))
        self.sock.settimeout(30)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while len(self.targets) < self.count:
            datagram = self.sock.recv(65535)
            fields = parse_header(datagram)
            if fields.position == 0:
                self.targets.append((fields.target_sample, fields.target_value))

    def first_packet_targets(self):
        self.thread.join(30)
        self.sock.close()
        return self.targets


class Calibration(TempDirTest):
    def test_a_run_through_the_pages_posts_gives_the_viewers_file(self):
        web = Web(self)
        # A few pairs first: the first of a geometry builds the fan tables,
        # which takes longer than a pair's period in a sanitizer build.
        deliver(3)
        # The file must hold exactly the targets sent: a run during which a
        # busy machine lost a pair is run again.
        for _ in range(3):
            listener = GroupListener(40)
            counted = Counted()
            code, _, body = post("/calibration/start")
            self.assertEqual(code, 200, body)
            self.assertEqual(json.loads(body)["running"], True)
            log = sim(40, RATE)
            sent = listener.first_packet_targets()
            shown = counted.wait(40)["pairsShown"] - counted.before["pairsShown"]
            code, _, body = post("/calibration/stop")
            self.assertEqual(code, 200, body)
            stopped = json.loads(body)
            if shown == 40:
                break
        self.assertEqual((stopped["running"], stopped["pointCount"]), (False, 40))

        code, headers, body = get("/calib.csv")
        self.assertEqual(code, 200)
        self.assertIn('filename="calib.csv"', headers["Content-Disposition"])
        lines = body.decode().split("\n")
        self.assertEqual(lines[:40], ["%d ; %d" % target for target in sent])
        self.assertEqual(lines[40:42], ["", ""])
        curve = re.fullmatch(r"The normalization curve is Y = (\S+)\.e\^(\S+)", lines[42])
        self.assertIsNotNone(curve, lines[42])
        self.assertEqual(lines[43:], [""])
        a, b = float(curve.group(1)), float(curve.group(2))
        printed = re.search(r"Y = (\S+) \* e\^\((\S+) \* X\)", log)
        self.assertAlmostEqual(a, float(printed.group(1)), delta=0.05 * abs(float(printed.group(1))))
        self.assertAlmostEqual(b, float(printed.group(2)), delta=0.05 * abs(float(printed.group(2))))
        # The page's figures are the file's.
        self.assertAlmostEqual(stopped["a"], a, delta=abs(a) * 1e-5)
        self.assertAlmostEqual(stopped["b"], b, delta=abs(b) * 1e-5)
        self.assertEqual([tuple(p) for p in stopped["points"]], sent)
        code, _, body = get("/calibration?from=38")
        self.assertEqual([tuple(p) for p in json.loads(body)["points"]], sent[38:])
        # Stopped: pairs add nothing; a new start begins an empty run.
        sim(3, RATE)
        wait_for_status(lambda s: s["pairsShown"] == 46, what="46 pairs shown")
        self.assertEqual(json.loads(get("/calibration")[2])["pointCount"], 40)
        restarted = json.loads(post("/calibration/start")[2])
        self.assertEqual((restarted["run"], restarted["pointCount"]), (stopped["run"] + 1, 0))
        self.assertEqual(web.stop(), 0)
        self.assertEqual(web.sanitizer_reports(), [])

    def test_the_controls_refuse_requests_not_from_their_page(self):
        Web(self)
        cases = [
            ("no Origin", SERVED, None, 403),
            ("no Host", None, "http://" + SERVED, 403),
            ("another page's Origin", SERVED, "http://attacker.example", 403),
            ("a rebound name", "attacker.example:8080", "http://attacker.example:8080", 403),
            ("the served address with another port", "10.1.1.1:8080", "http://10.1.1.1:8080", 403),
            ("https Origin", SERVED, "https://" + SERVED, 403),
            ("the served page", SERVED, "http://" + SERVED, 200),
            ("localhost through a tunnel", "localhost:9000", "http://localhost:9000", 200),
        ]
        for name, host, origin, expected in cases:
            with self.subTest(name):
                code, _, _ = post("/calibration/start", host=host, origin=origin)
                self.assertEqual(code, expected)
        code, headers, _ = get("/calibration/start")
        self.assertEqual((code, headers.get("Allow")), (405, "POST"))


class Pictures(TempDirTest):
    def test_stream_frames_are_1200_by_800_jpeg_and_the_snapshot_is_png(self):
        web = Web(self)
        code, _, _ = get("/snapshot.png")
        self.assertEqual(code, 503, "no mosaic before the first pair")
        sender = subprocess.Popen([tool("sim"), "--rate", str(RATE)], stderr=subprocess.DEVNULL)
        self.addCleanup(sender.kill)
        reader = StreamReader()
        parts = reader.wait_for_parts(3)
        reader.stop()
        self.assertEqual(reader.status, 200)
        self.assertEqual(reader.content_type, "multipart/x-mixed-replace; boundary=fanviewframe")
        sequences = [sequence for sequence, _ in parts]
        self.assertEqual(sequences, sorted(set(sequences)))
        for index, (_, jpeg) in enumerate(parts):
            path = self.path("frame%d.jpg" % index)
            with open(path, "wb") as f:
                f.write(jpeg)
            probe = run(["ffprobe", "-v", "error", "-of", "json", "-show_entries",
                         "stream=codec_name,width,height", path])
            self.assertEqual(json.loads(probe.stdout)["streams"][0],
                             {"codec_name": "mjpeg", "width": 1200, "height": 800})
            decode = run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"])
            self.assertEqual((decode.returncode, decode.stderr), (0, ""))
        code, headers, png = get("/snapshot.png")
        self.assertEqual((code, headers["Content-Type"]), (200, "image/png"))
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", png[16:24]), (1200, 800))
        sender.kill()
        self.assertEqual(web.stop(), 0)


class Camera(TempDirTest):
    def test_a_camera_that_is_not_there_leaves_the_panel_black_and_the_fans_live(self):
        web = Web(self, "--camera", 9)
        self.assertTrue(any("Capture device init" in line for line in web.stderr), web.stderr)
        # One at a time: each pair's camera shot may take a slow build a
        # while, and a lost pair would leave the numbers below short.
        deliver(3)
        wait_for_status(lambda s: s["pairsShown"] == 3, what="3 pairs shown")
        code, _, png = get("/snapshot.png")
        self.assertEqual(code, 200)
        path = self.path("snapshot.png")
        with open(path, "wb") as f:
            f.write(png)
        # Mean colour of the camera panel (rows 0-399, columns 400-1199) and of fan A below it.
        means = [run(["convert", path, "-crop", crop, "-format", "%[fx:mean]", "info:"]).stdout
                 for crop in ("800x400+400+0", "800x400+400+400")]
        self.assertEqual(float(means[0]), 0.0)
        self.assertGreater(float(means[1]), 0.1)

        # The panel kept per pair, by number: the camera gave no picture, so
        # one black shot serves all three pairs, encoded once (one tag).
        run_name = json.loads(get("/live.json")[2])["run"]
        tags = set()
        for pair in range(3):
            code, headers, jpeg = get("/camera.jpg?pair=%d&run=%s" % (pair, run_name))
            self.assertEqual((code, headers["Content-Type"]), (200, "image/jpeg"), jpeg[:80])
            self.assertEqual(headers["Cache-Control"], "public, max-age=31536000, immutable")
            tags.add(headers["ETag"])
            path = self.path("camera%d.jpg" % pair)
            with open(path, "wb") as f:
                f.write(jpeg)
            shape = run(["identify", "-format", "%w %h %[fx:maxima.r+maxima.g+maxima.b]", path]).stdout.split()
            self.assertEqual(shape, ["800", "400", "0"])
        self.assertEqual(len(tags), 1, tags)
        code, headers, _ = get("/camera.jpg?pair=0&run=%s" % run_name, {"If-None-Match": tags.pop()})
        self.assertEqual(code, 304)
        for query, answer in (("pair=3", b"Pair 3 has not been received yet.\n"),
                              ("pair=0&run=0000000000000000",
                               b"That pair is from another run of the server; reload the page.\n"),
                              ("pair=x", None)):
            with self.subTest(query=query):
                code, _, body = get("/camera.jpg?" + query)
                self.assertEqual(code, 404 if answer else 400, body)
                if answer:
                    self.assertEqual(body, answer)
        self.assertEqual(web.stop(), 0)

    def test_without_a_camera_there_is_no_camera_picture(self):
        web = Web(self)
        deliver(1)
        code, _, body = get("/camera.jpg?pair=0")
        self.assertEqual((code, body), (404, b"No camera.\n"))
        self.assertEqual(web.stop(), 0)


class StopSignals(TempDirTest):
    def test_ctrl_c_and_sigterm_end_it_in_order_while_a_client_watches(self):
        for signum in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signum):
                web = Web(self)
                sender = subprocess.Popen([tool("sim"), "--rate", str(RATE)], stderr=subprocess.DEVNULL)
                self.addCleanup(sender.kill)
                reader = StreamReader(keep=False)
                reader.wait_for_parts(2)
                self.assertEqual(web.stop(signum), 0)
                sender.kill()
                sender.wait()
                reader.stop()
                self.assertTrue(any("Stopping" in line for line in web.stderr), web.stderr)
                self.assertEqual(web.sanitizer_reports(), [])


class Rate(TempDirTest):
    def test_the_rate_is_that_of_the_arrivals_and_none_while_the_sensor_is_silent(self):
        web = Web(self)
        sender = start_sim(RATE)
        self.addCleanup(sender.kill)
        # The rate is taken once the arrivals span a second.
        sending = wait_for_status(lambda s: s["frameRate"] is not None, timeout=60, what="a rate")
        samples = [sending]
        shown = sending["pairsShown"]
        while samples[-1]["pairsShown"] < shown + 3 * RATE:  # three seconds of pairs, each seen
            last = samples[-1]["pairsShown"]
            samples.append(wait_for_status(lambda s: s["pairsShown"] > last, what="the next pair"))
        sender.kill()
        sender.wait()
        # Never more than arrived: the sender's pace, with room for a pair
        # or two a busy receiver took in late.
        for s in samples:
            if s["frameRate"] is not None:
                self.assertLessEqual(s["frameRate"], RATE * 1.5, s)

        # Silent: the banner's rule takes the rate away; by the time the
        # sensor has been silent 4 s (the server's own count, from the last
        # pair composed, which came after the last sent) it is null.
        def silent_long(s):
            samples.append(s)
            return s["secondsSinceLastPair"] >= 4.0
        wait_for_status(silent_long, timeout=60, what="4 s of silence")
        for s in samples:
            if s["secondsSinceLastPair"] is not None and s["secondsSinceLastPair"] > 3.0:
                self.assertTrue(s["silent"], s)
                self.assertIsNone(s["frameRate"], s)
        self.assertEqual(web.stop(), 0)
        self.assertEqual(web.sanitizer_reports(), [])


class ConsoleLines(TempDirTest):
    def test_start_and_ctrl_c_print_fanview_webs_own_lines(self):
        web = Web(self)
        # A silent sensor: receives time out, which the viewer reports.
        wait_for_status(lambda s: s["receiveTimeouts"] > 0, timeout=30, what="a receive time-out")
        sim(3, RATE)
        wait_for_status(lambda s: s["pairsShown"] == 3, what="3 pairs shown")
        # Ctrl+C while the receiver waits for the silent sensor.
        self.assertEqual(web.stop(signal.SIGINT), 0)
        self.assertEqual(web.stderr, ["Listening to the sensor's group 239.0.0.1:6001",
                                      "Serving http://127.0.0.1:8080/ (Ctrl+C stops)",
                                      "Stopping"])


if __name__ == "__main__":
    unittest.main()
