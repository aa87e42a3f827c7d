"""Several heads on one group, told apart by the address they send from.

Live: two fanview-sim heads with their own seeds and geometries send from
127.0.0.2 and 127.0.0.3 at once, and a third sender nobody named from
127.0.0.4, while fanview-capture records all of it. fanview-web --sensor
shows each head as its own sensor: every pair it holds is its head's, its
pictures are fanview-render --source's of the same data set in the capture,
and the stranger is counted. The same capture reviewed with --capture and
the two sensors gives fanview-render --source's pictures by number; without
--sensor it pairs every sender's datagrams together, as it always did.

A hand-made capture of two senders whose datagrams interleave one by one
shows what --source does in fanview-render and fanview-replay, and the
refusals of the new options and of sensor=NAME close the file."""
import json
import os
import socket
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import packets  # noqa: E402
from support.packets import Capture, parse_header, udp_frame, write_pcap  # noqa: E402
from support.processes import SANITIZED, TempDirTest, run, tool  # noqa: E402
from support.web import Web, get, wait_for_status  # noqa: E402

RATE = 10 if SANITIZED else 30  # pairs/s of each head
PAIRS = 90                      # fewer than 256: a data set number names one pair of a head
HEADS = {"ahead": ("127.0.0.2", ["--seed", "4"], 128),
         "down": ("127.0.0.3", ["--seed", "9", "--beams", "64", "--samples", "300", "--half-angle", "40"], 64)}
STRANGER = "127.0.0.4"
SENSOR_OPTIONS = [word for name, (address, _, _) in HEADS.items() for word in ("--sensor", "%s=%s" % (name, address))]


def envelope(body):
    """The facts and both datagrams of a /pair.bin answer."""
    assert body[:4] == b"FVP1", body[:16]
    length = struct.unpack("<I", body[4:8])[0]
    facts = json.loads(body[8:8 + length])
    first = body[8 + length:8 + length + facts["firstBytes"]]
    return facts, first, body[8 + length + facts["firstBytes"]:]


def render_source(test, capture, folder, *options):
    """fanview-render's PNGs of `capture`: {name: path}."""
    result = run([tool("render"), "--threads", "2", *options, capture, folder], timeout=300)
    test.assertEqual(result.returncode, 0, result.stderr)
    return sorted(os.listdir(folder))


def by_data_set(names):
    """fanview-render's PNG names by the data set number in them."""
    return {int(name[-7:-4]): name for name in names}


class TwoHeadsLive(TempDirTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.folder = __import__("tempfile").mkdtemp(prefix="fanview-sensors-")
        cls.capture = os.path.join(cls.folder, "heads.pcap")

    @classmethod
    def tearDownClass(cls):
        __import__("shutil").rmtree(cls.folder, True)
        super().tearDownClass()

    def run_heads(self):
        """The two heads and the stranger, once: fanview-web's /status after
        the last pair, and what it says of each sensor's pairs."""
        capture = Capture(self.capture)
        self.addCleanup(lambda: capture.process.poll() is None and capture.process.kill())
        web = Web(self, "--history", 120, *SENSOR_OPTIONS)
        senders = []
        for address, options, _ in HEADS.values():
            senders.append(subprocess.Popen([tool("sim"), "--source", address, "--count", str(PAIRS),
                                             "--rate", str(RATE), *options], stderr=subprocess.DEVNULL))
        senders.append(subprocess.Popen([tool("sim"), "--source", STRANGER, "--count", str(PAIRS // 3),
                                         "--rate", "10", "--seed", "2"], stderr=subprocess.DEVNULL))
        for sender in senders:
            self.addCleanup(sender.kill)
        for sender in senders:
            self.assertEqual(sender.wait(120), 0)
        done = wait_for_status(lambda s: all(s["sensors"][name]["secondsSinceLastPair"] is not None and
                                             s["sensors"][name]["secondsSinceLastPair"] > 1 for name in HEADS),
                               timeout=60, what="both heads silent")
        self.assertEqual(capture.interrupt(), 0, capture.log)
        return web, done

    def test_each_head_its_own_sensor_as_fanview_render_source_draws_it_and_the_stranger_counted(self):
        web, done = self.run_heads()
        self.assertEqual(set(done["sensors"]), set(HEADS))
        self.assertEqual(list(done["unknownSources"]), [STRANGER], done["unknownSources"])
        self.assertGreater(done["unknownSources"][STRANGER]["datagrams"], 0)
        code, _, body = get("/sensors.json")
        self.assertEqual(code, 200)
        self.assertEqual(json.loads(body), [{"name": name, "source": address, "camera": False}
                                            for name, (address, _, _) in HEADS.items()])

        for name, (address, _, beams) in HEADS.items():
            with self.subTest(sensor=name):
                figures = done["sensors"][name]
                # Datagrams of one sender only: nothing breaks its pairs.
                self.assertEqual((figures["wrongPairs"], figures["skippedForSync"]), (0, 0), figures)
                self.assertGreater(figures["pairs"], PAIRS // 2, figures)
                rendered = by_data_set(render_source(self, self.capture, self.path(name), "--source", address))
                compared = 0
                for number in range(figures["firstPair"], figures["firstPair"] + figures["pairs"]):
                    code, _, body = get("/pair.bin?pair=%d&sensor=%s" % (number, name))
                    self.assertEqual(code, 200, body)
                    facts, first, second = envelope(body)
                    self.assertEqual(facts["pair"], number)
                    head = parse_header(first)
                    self.assertEqual((head.beams, head.position, parse_header(second).position),
                                     (beams, 0, 1), "pair %d of %s is its head's" % (number, name))
                    if number % 7 and number != figures["firstPair"] + figures["pairs"] - 1:
                        continue
                    # Against fanview-render's picture of the same data set
                    # (pairs may be lost on a busy machine, in either).
                    name_of = rendered.get(head.number)
                    if name_of is None:
                        continue
                    code, headers, picture = get("/snapshot.png?pair=%d&sensor=%s" % (number, name))
                    self.assertEqual((code, headers["X-Data-Set"]), (200, str(head.number)))
                    with open(os.path.join(self.path(name), name_of), "rb") as f:
                        self.assertTrue(f.read() == picture, "pair %d of %s differs from %s" % (number, name, name_of))
                    compared += 1
                self.assertGreater(compared, 3)
        self.assertEqual(web.stop(), 0)

        # The same capture reviewed: each sensor's pairs by number are
        # fanview-render --source's.
        review = Web(self, "--capture", self.capture, *SENSOR_OPTIONS)
        for name, (address, _, _) in HEADS.items():
            with self.subTest(review=name):
                names = sorted(os.listdir(self.path(name)))
                code, _, body = get("/status?sensor=%s" % name)
                self.assertEqual(json.loads(body)["capture"]["pairs"], len(names))
                for number in sorted({0, 1, len(names) // 2, len(names) - 1}):
                    code, _, picture = get("/snapshot.png?pair=%d&sensor=%s" % (number, name))
                    self.assertEqual(code, 200)
                    with open(os.path.join(self.path(name), names[number]), "rb") as f:
                        self.assertTrue(f.read() == picture, "review of pair %d of %s" % (number, name))
        self.assertEqual(review.stop(), 0)

        # Without --sensor every sender's datagrams pair as they come, as
        # fanview-render pairs them without --source: an old capture gives
        # the old pictures, every head's under one sensor.
        whole = render_source(self, self.capture, self.path("all"))
        self.assertGreater(len(whole), max(len(os.listdir(self.path(name))) for name in HEADS))
        review = Web(self, "--capture", self.capture)
        code, _, body = get("/status")
        shown = json.loads(body)
        self.assertEqual((shown["capture"]["pairs"], shown["sensor"]), (len(whole), "sensor"))
        code, _, picture = get("/snapshot.png?pair=%d" % (len(whole) // 2))
        with open(os.path.join(self.path("all"), whole[len(whole) // 2]), "rb") as f:
            self.assertTrue(f.read() == picture)
        self.assertEqual(review.stop(), 0)


def interleaved_capture(path):
    """Two senders' 12 data sets whose datagrams interleave one by one: A's
    first, B's first, A's second, B's second. Paired together they all
    break; each sender's alone pairs whole."""
    records = []
    when = 1796000000.0
    for index in range(12):
        for position in (0, 1):
            records.append((when, udp_frame(packets.packet(index, position, 16, 40, 60.0), source="127.1.0.1")))
            records.append((when + 0.001, udp_frame(packets.packet(index + 100, position, 8, 20, 30.0),
                                                    source="127.1.0.2")))
            when += 0.01
        when += 0.05
    write_pcap(path, records)


class SourceOption(TempDirTest):
    def test_render_and_replay_keep_one_senders_datagrams(self):
        capture = self.path("two.pcap")
        interleaved_capture(capture)
        mixed = run([tool("render"), capture, self.path("mixed")])
        self.assertEqual(mixed.returncode, 0, mixed.stderr)
        self.assertIn("Pairs rendered: 0", mixed.stderr)
        for address, beams, first_set in (("127.1.0.1", 16, 0), ("127.1.0.2", 8, 100)):
            with self.subTest(source=address):
                alone = run([tool("render"), "--source", address, capture, self.path(address)])
                self.assertEqual(alone.returncode, 0, alone.stderr)
                self.assertIn("Pairs rendered: 12", alone.stderr)
                self.assertIn("Datagrams from other senders than --source, passed over: 24", alone.stderr)
                self.assertEqual(sorted(os.listdir(self.path(address)))[0], "pair-000000-set-%03d.png" % first_set)
                exported = run([tool("render"), "--source", address, capture, self.path(address + ".h5")])
                self.assertEqual(exported.returncode, 0, exported.stderr)
                self.assertIn("Pairs exported: 12", exported.stderr)
        nobody = run([tool("render"), "--source", "127.1.0.9", capture, self.path("nobody")])
        self.assertEqual(nobody.returncode, 1)
        self.assertIn("fanview-render: no UDP datagrams to port 6001 from 127.1.0.9 in %s (48 records read, "
                      "48 datagrams from other senders)" % capture, nobody.stderr)

        # Replayed with --source, one sender's datagrams go out, in order.
        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(receiver.close)
        receiver.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        receiver.bind(("", packets.SENSOR_PORT))
        receiver.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                            socket.inet_aton(packets.SENSOR_GROUP) + socket.inet_aton("0.0.0.0"))
        receiver.settimeout(5)
        replay = run([tool("replay"), "--speed", "0", "--source", "127.1.0.2", capture])
        self.assertEqual(replay.returncode, 0, replay.stderr)
        self.assertIn("Datagrams sent: 24", replay.stderr)
        numbers = [parse_header(receiver.recv(65535)).number for _ in range(24)]
        self.assertEqual(numbers, [100 + k // 2 for k in range(24)])


class Refusals(TempDirTest):
    def test_bad_options_end_with_status_2_naming_the_option(self):
        capture = self.path("two.pcap")
        interleaved_capture(capture)
        many = [word for k in range(17) for word in ("--sensor", "s%d=127.0.1.%d" % (k, k + 1))]
        cases = [
            (["web", "--sensor", "ahead"], "--sensor"),
            (["web", "--sensor", "=127.0.0.2"], "--sensor"),
            (["web", "--sensor", "a=127.0.0"], "--sensor"),
            (["web", "--sensor", "a=127.0.0.2.5"], "--sensor"),
            (["web", "--sensor", "a b=127.0.0.2"], "--sensor"),
            (["web", "--sensor", "a/b=127.0.0.2"], "--sensor"),
            (["web", "--sensor", "a%00=127.0.0.2"], "--sensor"),
            (["web", "--sensor", "x" * 33 + "=127.0.0.2"], "--sensor"),
            (["web", "--sensor", "a=127.0.0.2", "--sensor", "a=127.0.0.3"], "the name a is given twice"),
            (["web", "--sensor", "a=127.0.0.2", "--sensor", "b=127.0.0.2"],
             "the address 127.0.0.2 is given to both a and b"),
            (["web"] + many, "at most 16 sensors"),
            (["web", "--source", "127.0.0.2"], "--source requires --capture"),
            (["web", "--capture", capture, "--source", "127.0.0"], "--source"),
            (["web", "--capture", capture, "--source", "127.0.0.2", "--sensor", "a=127.0.0.3"], "excludes"),
            (["render", "--source", "127.1.0", capture, self.path("out")], "--source"),
            (["replay", "--source", "sender", capture], "--source"),
            (["sim", "--source", "256.0.0.1"], "--source"),
        ]
        for words, expected in cases:
            with self.subTest(words=words[:4]):
                result = run([tool(words[0])] + words[1:], timeout=30)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(expected, result.stderr)

    def test_sensor_parameters_name_one_sensor(self):
        Web(self, *SENSOR_OPTIONS)
        paths = ["/snapshot.png?pair=0", "/frame.jpg", "/pair.bin?pair=0", "/live.json", "/layout.json",
                 "/track.json", "/calibration", "/calib.csv", "/probe?x=1&y=1&pair=0", "/keep.pcap",
                 "/profile.json?beam=0&pair=0", "/camera.jpg?pair=0"]
        cases = [
            ("", 400, b"Name a sensor: sensor=NAME, one of ahead and down.\n"),
            ("sensor=side", 404, b"No sensor side: the sensors are ahead and down.\n"),
            ("sensor=", 400, b"Bad sensor: one sensor's name (letters, digits, - and _) is expected.\n"),
            ("sensor=ahead&sensor=down", 400, b"Bad sensor: one sensor's name (letters, digits, - and _) is expected.\n"),
            ("sensor=ahead%00", 400, b"Bad sensor: one sensor's name (letters, digits, - and _) is expected.\n"),
            ("sensor=..%2Fahead", 400, b"Bad sensor: one sensor's name (letters, digits, - and _) is expected.\n"),
            ("sensor=" + "a" * 5000, 400, b"Bad sensor: one sensor's name (letters, digits, - and _) is expected.\n"),
        ]
        for path in paths:
            for query, status, text in cases:
                asked = path + ("&" if "?" in path else "?") + query if query else path
                with self.subTest(path=asked[:60]):
                    code, _, body = get(asked)
                    self.assertEqual((code, body), (status, text))
            with self.subTest(path=path, sensor="ahead"):
                code, _, body = get(path + ("&" if "?" in path else "?") + "sensor=ahead")
                self.assertNotIn(b"sensor", body[:200].lower(), body[:200])
        # /status answers for all of them without a name, and for one with it.
        code, _, body = get("/status")
        self.assertEqual((code, sorted(json.loads(body)["sensors"])), (200, ["ahead", "down"]))
        code, _, body = get("/status?sensor=down")
        self.assertEqual((code, json.loads(body)["sensor"]), (200, "down"))
        self.assertEqual(get("/status?sensor=side")[0], 404)


if __name__ == "__main__":
    unittest.main()
