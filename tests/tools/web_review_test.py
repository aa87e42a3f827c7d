"""fanview-web's review of the recent past, end to end in the private
namespace, fed one pair at a time (none lost, however slow the build) and by
fanview-sim: pair numbers, pictures by number against
fanview-render's, the history's end, /frame.jpg's waits, kept stretches read
back by tshark and fanview-render, clips read by ffprobe, and the refusals."""
import calendar
import os
import random
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import packets  # noqa: E402
from support.processes import SANITIZED, TempDirTest, open_files, resident_mb, run, tool  # noqa: E402
from support.packets import pcap_records, udp_frame, write_pcap  # noqa: E402
from support.pictures import frame_digests, video_frames  # noqa: E402
from support.web import HOST, PORT, START_LIMIT_S, Web, deliver, get, start_sim, status  # noqa: E402

RATE = 2 if SANITIZED else 10  # pairs/s of the sender the long wait watches


def utc_seconds(iso):
    """Seconds since 1970 of "2026-12-16T01:02:03.456Z"."""
    whole, millis = iso.rstrip("Z").split(".")
    return calendar.timegm(time.strptime(whole, "%Y-%m-%dT%H:%M:%S")) + int(millis) / 1000


def picture(path):
    """(headers, body) of a 200 answer."""
    code, headers, body = get(path)
    assert code == 200, (path, code, body)
    return headers, body


def render(test, capture, folder):
    result = run([tool("render"), "--threads", "1", capture, folder], timeout=300)
    test.assertEqual(result.returncode, 0, result.stderr)
    return sorted(os.listdir(folder))


class History(TempDirTest):
    """Twenty pairs in two geometries, data sets 0-9 in each: the second ten
    change it on their first pair."""

    def test_pairs_by_number_are_the_pairs_received_and_render_as_fanview_render_does(self):
        web = Web(self, "--history", 120)
        deliver(10, 128, 500, 65.0)
        shown = deliver(10, 64, 1000, 40.0)
        count = shown["pairsShown"]
        self.assertEqual((shown["mode"], shown["firstPair"], shown["pairs"], shown["historySeconds"]),
                         ("live", 0, count, 120))
        self.assertEqual(count, 20)

        heads, pngs = [], []
        for number in range(count):
            headers, body = picture("/frame.jpg?pair=%d" % number)
            self.assertEqual(headers["Content-Type"], "image/jpeg")
            self.assertEqual(body[:2], b"\xff\xd8")
            heads.append(headers)
            headers, body = picture("/snapshot.png?pair=%d" % number)
            name = "pair-%06d-set-%03d.png" % (number, int(heads[-1]["X-Data-Set"]))
            self.assertEqual(headers["Content-Disposition"], 'inline; filename="%s"' % name)
            pngs.append((name, body))
        # One number per pair, in the order sent: data sets count up with the numbers.
        sets = [int(h["X-Data-Set"]) for h in heads]
        self.assertEqual([int(h["X-Pair"]) for h in heads], list(range(count)))
        self.assertEqual(sets, list(range(10)) + list(range(10)))
        geometries = [(h["X-Beam-Count"], h["X-Sample-Count"], h["X-Half-Angle-Deg"]) for h in heads]
        self.assertEqual(geometries[:10], [("128", "500", "65.0")] * 10)
        self.assertEqual(geometries[10:], [("64", "1000", "40.0")] * 10)
        seconds = [float(h["X-Seconds"]) for h in heads]
        self.assertEqual(seconds, sorted(seconds))
        self.assertTrue(all(h["X-First-Pair"] == "0" and h["X-Pairs"] == str(count) for h in heads))

        # The whole history kept: two records a pair, at the pairs' arrival.
        code, headers, kept = get("/keep.pcap")
        self.assertEqual(code, 200, kept)
        self.assertEqual(headers["Content-Disposition"], 'attachment; filename="fanview-pairs-0-%d.pcap"' % (count - 1))
        with open(self.path("kept.pcap"), "wb") as f:
            f.write(kept)
        records = pcap_records(self.path("kept.pcap"))
        self.assertEqual(len(records), 2 * count)
        for number, h in enumerate(heads):
            first, second = records[2 * number], records[2 * number + 1]
            self.assertLessEqual(first.time, second.time)
            self.assertAlmostEqual(second.time, utc_seconds(h["X-Time"]), delta=0.0011)

        # fanview-render of the history from the program's start draws every
        # pair as the server's review did: same names, same bytes.
        names = render(self, self.path("kept.pcap"), self.path("rendered"))
        self.assertEqual(names, [name for name, _ in pngs])
        for name, body in pngs:
            with open(os.path.join(self.path("rendered"), name), "rb") as f:
                self.assertTrue(f.read() == body, name + " differs from the server's picture")

        # A stretch across the geometry change: render numbers from 0; from its
        # second pair on (the squares of the first are placed after no
        # geometry) each picture is the server's.
        code, headers, stretch = get("/keep.pcap?from=7&to=14")
        self.assertEqual(code, 200, stretch)
        self.assertEqual(headers["Content-Disposition"], 'attachment; filename="fanview-pairs-7-14.pcap"')
        with open(self.path("stretch.pcap"), "wb") as f:
            f.write(stretch)
        names = render(self, self.path("stretch.pcap"), self.path("stretch"))
        self.assertEqual([n.split("-set-")[1] for n in names], [n.split("-set-")[1] for n, _ in pngs[7:15]])
        for k in range(1, 8):
            with open(os.path.join(self.path("stretch"), names[k]), "rb") as f:
                self.assertTrue(f.read() == pngs[7 + k][1], names[k])

        # An old pair asked again after newer ones came is still that pair.
        old_headers, old = picture("/frame.jpg?pair=3")
        self.assertEqual(deliver(5, first_index=20)["pairs"], count + 5)
        again_headers, again = picture("/frame.jpg?pair=3")
        self.assertEqual((again_headers["X-Data-Set"], again_headers["X-Time"]),
                         (old_headers["X-Data-Set"], old_headers["X-Time"]))
        self.assertEqual(again, old)
        self.assertEqual(web.stop(), 0)
        self.assertEqual(web.sanitizer_reports(), [])

    def test_the_newest_frame_and_the_wait_for_a_newer_one(self):
        web = Web(self)
        code, _, body = get("/frame.jpg")
        self.assertEqual(code, 503, body)
        newest = deliver(3)["pairs"] - 1
        self.assertEqual(newest, 2)
        headers, _ = picture("/frame.jpg")
        self.assertEqual(headers["X-Pair"], str(newest))
        # Nothing newer comes: after about 2 s, the newest again.
        start = time.monotonic()
        headers, _ = picture("/frame.jpg?after=%d" % newest)
        self.assertGreaterEqual(time.monotonic() - start, 1.5)
        self.assertEqual(headers["X-Pair"], str(newest))
        # Something older than the newest: at once.
        headers, _ = picture("/frame.jpg?after=%d" % (newest - 1))
        self.assertEqual(headers["X-Pair"], str(newest))
        # A sender starts: a wait ends with a newer pair once one has come. On
        # a busy machine the sender may take longer than one wait to start,
        # and that wait ends with the newest as above.
        sender = start_sim(RATE)
        try:
            answers = []
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and (not answers or answers[-1] == newest):
                headers, _ = picture("/frame.jpg?after=%d" % newest)
                answers.append(int(headers["X-Pair"]))
            self.assertGreater(answers[-1], newest, answers)
        finally:
            sender.terminate()
            sender.wait(10)
        self.assertEqual(web.stop(), 0)
        self.assertEqual(web.sanitizer_reports(), [])

    def test_pairs_older_than_the_history_are_gone(self):
        web = Web(self, "--history", 1)
        shown = deliver(4)["pairsShown"]
        time.sleep(1.5)
        current = status()
        self.assertEqual((current["firstPair"], current["pairs"]), (shown, 0))
        gone = "Pair %d is gone from the history.\n"
        cases = [("/frame.jpg?pair=0", gone % 0), ("/snapshot.png?pair=%d" % (shown - 1), gone % (shown - 1)),
                 ("/keep.pcap?from=0&to=1", gone % 0), ("/clip.avi?from=0&to=0", gone % 0)]
        for path, text in cases:
            with self.subTest(path=path):
                code, _, body = get(path)
                self.assertEqual((code, body.decode()), (404, text))
        code, _, body = get("/keep.pcap")
        self.assertEqual(code, 404, body)
        self.assertEqual(web.stop(), 0)


class Exports(TempDirTest):
    def test_a_clip_has_a_frame_a_pair_and_one_runs_at_a_time(self):
        pairs = 10 if SANITIZED else 60
        web = Web(self, "--history", 600, "--clip-pairs", 150)
        last = deliver(pairs)["pairs"] - 1
        self.assertEqual(last, pairs - 1)
        to = 9
        code, headers, body = get("/clip.avi?from=2&to=%d" % to)
        self.assertEqual(code, 200, body)
        self.assertEqual(headers["Content-Type"], "video/x-msvideo")
        self.assertEqual(headers["Content-Disposition"], 'attachment; filename="fanview-pairs-2-%d.avi"' % to)
        with open(self.path("clip.avi"), "wb") as f:
            f.write(body)
        self.assertEqual(video_frames(self.path("clip.avi")), ("mjpeg", to - 1))

        # Two long exports at once on the export thread: one is refused, and
        # the status answers meanwhile.
        answers = []
        exports = [threading.Thread(target=lambda: answers.append(get("/clip.avi?from=0&to=%d" % last)))
                   for _ in range(2)]
        for export in exports:
            export.start()
        while any(export.is_alive() for export in exports):
            self.assertEqual(get("/status")[0], 200)
        self.assertEqual(sorted(code for code, _, _ in answers), [200, 503])
        refused = [body for code, _, body in answers if code == 503]
        self.assertEqual(refused, [b"Another clip is being exported; try again when it is done.\n"])
        body = [body for code, _, body in answers if code == 200][0]
        with open(self.path("long.avi"), "wb") as f:
            f.write(body)
        self.assertEqual(video_frames(self.path("long.avi")), ("mjpeg", last + 1))
        self.assertEqual(web.stop(), 0)
        self.assertEqual(web.sanitizer_reports(), [])


class Refusals(TempDirTest):
    def test_bad_numbers_and_stretches_are_refused_and_the_server_goes_on(self):
        web = Web(self, "--clip-pairs", 3)
        count = deliver(6)["pairs"]
        bad_pair = b"Bad pair: a whole decimal pair number is expected.\n"
        cases = [
            ("/frame.jpg?pair=abc", 400, bad_pair),
            ("/frame.jpg?pair=-1", 400, bad_pair),
            ("/frame.jpg?pair=%2B1", 400, bad_pair),
            ("/frame.jpg?pair=1e3", 400, bad_pair),
            ("/frame.jpg?pair=1.0", 400, bad_pair),
            ("/frame.jpg?pair=%201", 400, bad_pair),
            ("/frame.jpg?pair=", 400, bad_pair),
            ("/frame.jpg?pair=18446744073709551616", 400, bad_pair),
            ("/frame.jpg?pair=99999999999999999999999", 400, bad_pair),
            ("/frame.jpg?after=x", 400, b"Bad after: a whole decimal pair number is expected.\n"),
            ("/snapshot.png?pair=0x1", 400, bad_pair),
            ("/frame.jpg?pair=18446744073709551615", 404, b"Pair 18446744073709551615 has not been received yet.\n"),
            ("/snapshot.png?pair=%d" % count, 404, b"Pair %d has not been received yet.\n" % count),
            ("/keep.pcap?from=a", 400, b"Bad from: a whole decimal pair number is expected.\n"),
            ("/keep.pcap?to=-2", 400, b"Bad to: a whole decimal pair number is expected.\n"),
            ("/keep.pcap?from=3&to=2", 400, b"Bad stretch: from is after to.\n"),
            ("/keep.pcap?from=0&to=%d" % count, 404,
             b"Pair %d has not been received yet. The last pair is %d: mark a stretch that ends there or before.\n"
             % (count, count - 1)),
            ("/clip.avi?from=0&to=3", 400,
             b"Too long: pairs 0 to 3 are 4, and a clip holds at most 3. "
             b"Mark a shorter stretch, or keep these pairs as a capture instead.\n"),
            # Past the newest pair: not there, whatever its length.
            ("/clip.avi?from=0&to=18446744073709551615", 404,
             b"Pair 18446744073709551615 has not been received yet. "
             b"The last pair is %d: mark a stretch that ends there or before.\n" % (count - 1)),
            ("/clip.avi?from=2&to=1", 400, b"Bad stretch: from is after to.\n"),
        ]
        # A refusal the page shows says what to do, never which option of the server to change.
        for _, _, text in cases:
            self.assertNotIn(b"--", text)
        for path, code, text in cases:
            with self.subTest(path=path):
                answer = get(path)
                self.assertEqual((answer[0], answer[2]), (code, text))
        headers, _ = picture("/frame.jpg?pair=0")
        self.assertEqual(headers["X-Pair"], "0")
        self.assertEqual(status()["pairs"], count)
        self.assertEqual(web.stop(), 0)
        self.assertEqual(web.sanitizer_reports(), [])


def write_reviewed_capture(path):
    """30 deterministic data sets (support.packets), 0.1 s apart: the geometry
    changes on data set 12, data set 5 loses its second packet (so 6's first
    closes a wrong pair) and data set 20 its first (a lone second packet)."""
    records = []
    when = 1796000000.0
    for index in range(30):
        geometry = (128, 500, 65.0) if index < 12 else (64, 1000, 40.0)
        if index != 20:
            records.append((when, udp_frame(packets.packet(index, 0, *geometry))))
        if index != 5:
            records.append((when + 0.01, udp_frame(packets.packet(index, 1, *geometry))))
        when += 0.1
    write_pcap(path, records)


class Capture(TempDirTest):
    def test_pictures_by_number_are_fanview_renders(self):
        write_reviewed_capture(self.path("run.pcap"))
        names = render(self, self.path("run.pcap"), self.path("rendered"))
        self.assertEqual(len(names), 27)
        web = Web(self, "--capture", self.path("run.pcap"))
        shown = status()
        self.assertEqual((shown["mode"], shown["firstPair"], shown["pairs"], shown["silent"]), ("capture", 0, 27, False))
        self.assertEqual((shown["capture"]["pairs"], shown["capture"]["pairsBroken"]), (27, 1))
        self.assertNotIn("historySeconds", shown)

        # Random pairs in random order, and those about the faults and the
        # geometry change (data sets 4, 7, 11, 12, 19, 21: pairs 4, 5, 9, 10, 17, 18).
        chosen = [4, 5, 9, 10, 17, 18, 0, 26] + random.Random(5).sample(range(27), 8)
        for number in chosen:
            with self.subTest(pair=number):
                headers, body = picture("/snapshot.png?pair=%d" % number)
                self.assertEqual(headers["Content-Disposition"], 'inline; filename="%s"' % names[number])
                with open(os.path.join(self.path("rendered"), names[number]), "rb") as f:
                    self.assertTrue(f.read() == body, names[number] + " differs from fanview-render's")
                self.assertEqual(headers["X-Pair"], str(number))
        headers, _ = picture("/frame.jpg?pair=10")
        # Data set 12's second packet, 1.2 s after the first pair's (float times in the file).
        self.assertEqual((headers["X-Data-Set"], headers["X-Beam-Count"]), ("12", "64"))
        self.assertAlmostEqual(utc_seconds(headers["X-Time"]), 1796000001.21, delta=0.0015)
        self.assertAlmostEqual(float(headers["X-Seconds"]), 1.2, delta=1e-5)
        headers, _ = picture("/frame.jpg")
        self.assertEqual(headers["X-Pair"], "26")
        for path in ("/frame.jpg?pair=27", "/snapshot.png?pair=27"):
            with self.subTest(path=path):
                code, _, body = get(path)
                self.assertEqual((code, body), (404, b"Pair 27 is beyond the capture.\n"))
        # A stretch past the capture's end says so, and where the end is,
        # however long it would be.
        past_end = b"Pair %d is beyond the capture. The last pair is 26: mark a stretch that ends there or before.\n"
        for path, last in (("/keep.pcap?from=20&to=27", 27), ("/clip.avi?from=0&to=99999", 99999),
                           ("/clip.avi?from=26&to=30", 30)):
            with self.subTest(path=path):
                code, _, body = get(path)
                self.assertEqual((code, body), (404, past_end % last))

        # A clip is fanview-render's video of the same pairs, frame for frame,
        # across the change of geometry (its frame times are its own).
        code, _, clip = get("/clip.avi?from=8&to=14")
        self.assertEqual(code, 200, clip)
        with open(self.path("clip.avi"), "wb") as f:
            f.write(clip)
        result = run([tool("render"), "--threads", "2", self.path("run.pcap"), self.path("whole.avi")], timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        pixels = [line.split(",")[-1].strip() for line in frame_digests(self.path("whole.avi"))]
        self.assertEqual(len(pixels), 27)
        self.assertEqual([line.split(",")[-1].strip() for line in frame_digests(self.path("clip.avi"))], pixels[8:15])

        # A stretch cut out replays through --capture and fanview-render to
        # the same pictures from its second pair on.
        code, _, kept = get("/keep.pcap?from=8&to=14")
        self.assertEqual(code, 200, kept)
        self.assertEqual(web.stop(), 0)
        self.assertEqual(web.sanitizer_reports(), [])
        with open(self.path("kept.pcap"), "wb") as f:
            f.write(kept)
        web = Web(self, "--capture", self.path("kept.pcap"))
        self.assertEqual(status()["pairs"], 7)
        for k in range(1, 7):
            _, body = picture("/snapshot.png?pair=%d" % k)
            with open(os.path.join(self.path("rendered"), names[8 + k]), "rb") as f:
                self.assertTrue(f.read() == body, names[8 + k])
        self.assertEqual(web.stop(), 0)

    def test_a_long_kept_stretch_arrives_whole_to_a_slow_client_from_disk(self):
        # 40 MB, ten times what the sockets buffer, taken in about 4 s by a
        # client with a small window: the write timeout (1 s) bounds each
        # piece the client takes, not the file, and the file is sent from
        # disk, not held in memory.
        records = []
        for index in range(320):
            for position in (0, 1):
                records.append((1796000000.0 + index / 30 + position / 100,
                                udp_frame(packets.packet(index % 256, position, 64, 1000, 40.0))))
        write_pcap(self.path("long.pcap"), records)
        # The file is written in the system's temporary folder, TMPDIR's: the
        # temporary files of this server alone, as others may run beside it.
        temporary = self.path("tmp")
        os.mkdir(temporary)
        web = Web(self, "--capture", self.path("long.pcap"), "--write-timeout", 1000,
                  env=dict(os.environ, TMPDIR=temporary))
        self.assertEqual(status()["pairs"], 320)
        resident_before = resident_mb(web.process.pid)
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        sock.settimeout(10)
        sock.connect((HOST, PORT))
        sock.sendall(b"GET /keep.pcap HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n")
        answer = bytearray()
        started = time.monotonic()
        grown = 0.0
        sent_from = []
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            answer += chunk
            if len(answer) > 20_000_000 and not grown:
                grown = resident_mb(web.process.pid) - resident_before
                sent_from = [path for path in open_files(web.process.pid)
                             if path.endswith(".pcap") and path != self.path("long.pcap")]
            time.sleep(0.006)
        sock.close()
        self.assertGreater(time.monotonic() - started, 2.0, "the client was meant to take longer than the timeout")
        head, _, body = bytes(answer).partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200"), head[:200])
        with open(self.path("kept.pcap"), "wb") as f:
            f.write(body)
        self.assertEqual(len(pcap_records(self.path("kept.pcap"))), 640)
        self.assertLess(grown, 20, "resident memory grew by %.1f MB while sending a 40 MB file" % grown)
        self.assertEqual(len(sent_from), 1, "the stretch was not sent from a file of its own")
        self.assertEqual(web.stop(), 0)
        self.assertFalse(os.path.exists(sent_from[0]), "temporary file left behind")
        self.assertEqual(os.listdir(temporary), [], "temporary files left behind")

        # A TMPDIR that is no folder: the stretch cannot be written, and the answer says why.
        web = Web(self, "--capture", self.path("long.pcap"), env=dict(os.environ, TMPDIR=self.path("long.pcap")))
        code, _, body = get("/keep.pcap?from=0&to=1")
        self.assertEqual(code, 500, body)
        self.assertTrue(body.startswith(b"Cannot keep the pairs: cannot find the temporary folder: "), body)
        self.assertEqual(web.stop(), 0)

    def test_files_that_are_not_captures_end_with_status_1(self):
        with open(self.path("notes.txt"), "w") as f:
            f.write("not a capture\n")
        open(self.path("empty.pcap"), "w").close()
        cases = [
            ("notes.txt", "fanview-web: cannot read %s as a capture: "),
            ("missing.pcap", "fanview-web: cannot read %s as a capture: "),
            ("empty.pcap", "fanview-web: cannot read %s as a capture: the file is empty\n"),
        ]
        for name, message in cases:
            path = self.path(name)
            with self.subTest(path=path):
                result = run([tool("web"), "--capture", path], timeout=START_LIMIT_S)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message % path, result.stderr)


class CommandLine(unittest.TestCase):
    def test_review_options_refused_with_status_2(self):
        cases = [
            (["--history", "0"], "--history: expected a number of seconds from 1 to 600"),
            (["--history", "601"], "--history: expected a number of seconds from 1 to 600"),
            (["--history", "ten"], "--history: expected a number of seconds from 1 to 600"),
            (["--clip-pairs", "0"], "--clip-pairs: expected a whole number 1-1000000"),
            (["--capture", "x.pcap", "--camera", "0"], "excludes"),
            (["--capture", "x.pcap", "--history", "5"], "excludes"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run([tool("web"), *args])
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    unittest.main()
