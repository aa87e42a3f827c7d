"""The sensor's datagrams, their senders, and capture files written, read
and recorded.

The header
  SENSOR_GROUP, SENSOR_PORT       where the sensor multicasts
  HEADER, HEADER_SIZE             the header's layout (struct), 19 bytes
  header(...), parse_header(d)    the 19 bytes of one packet; its fields
Pairs
  pair(...)                       both datagrams of one data set, given images
  packet(index, position, ...)    a datagram of the deterministic pairs: every
                                  data set its own asymmetric images and
                                  target; with cells=True every cell holds a
                                  code of its own (cell_code)
Senders (host-local: multicast TTL 0 on loopback)
  sender_socket()                 a socket that sends to the group
  PairSender(make_pair, period)   sends pairs from a background thread
  send_pairs(count, rate, ...)    sends deterministic pairs, then returns
  send_sim(count, rate, ...)      fanview-sim's scene with a fixed seed
Capture files (tshark, editcap)
  write_pcap(path, records)       a classic pcap of (seconds, frame) records
  udp_frame(payload, port, source)  an Ethernet/IPv4/UDP frame to the group
  pcap_records(path)              (time, captured length) of every record
  sensor_payloads(path)           the UDP payloads to the sensor's port
  payload_digests(path)           short digests of the same, for failure texts
  digest(data)                    the short digest of some bytes
  drop_records(source, path, n)   a copy without the given records
  Capture(path, ...)              fanview-capture in the background
  capture_sender(test, path, ...) a capture of fanview-sim's pairs
  record_fragmented(test, ...)    tcpdump's capture of a replay's fragments
  write_bad_files(test)           the bad files every capture reader survives
"""

import collections
import hashlib
import re
import signal
import socket
import struct
import subprocess
import threading
import time

from .processes import VethPair, run, tool

# --- The header ---------------------------------------------------------------

SENSOR_GROUP = "239.0.0.1"
SENSOR_PORT = 6001
# dataSetNumber, pairPosition, beamCount, sampleCount, halfAngleDeg, the
# unused byte, targetValue, targetBeam, targetSample: little-endian, unaligned.
HEADER = struct.Struct("<BBHHfBIHH")
HEADER_SIZE = HEADER.size  # 19
Header = collections.namedtuple("Header", "number position beams samples half_angle unused target_value "
                                          "target_beam target_sample")


def header(number, position, beams, samples, half_angle, target_beam=0, target_sample=0, target_value=1000,
           unused=0):
    """The 19 header bytes of one packet; the data set number wraps at 256."""
    return HEADER.pack(number & 0xFF, position, beams, samples, half_angle, unused, target_value, target_beam,
                       target_sample)


def parse_header(datagram):
    """The header fields of a datagram of at least 19 bytes."""
    return Header(*HEADER.unpack_from(datagram))


# --- Pairs --------------------------------------------------------------------

def pair(number, beams, samples, half_angle, image_a, image_b, target_a=(0, 0), target_b=(0, 0)):
    """Both datagrams of data set `number`; images are bytes of beams x samples,
    one row per beam; targets are (beam, sample)."""
    first = header(number, 0, beams, samples, half_angle, target_a[0], target_a[1]) + bytes(image_a)
    second = header(number, 1, beams, samples, half_angle, target_b[0], target_b[1]) + bytes(image_b)
    return first, second


def image(number, position, beams, samples):
    """Rows of a ramp that shifts with the beam, the data set and the packet."""
    pattern = bytes((i * 3 + number * 11 + position * 97) & 0xFF for i in range(samples + beams * 5 + 256))
    return b"".join(pattern[b * 5 + (b * b) % 13: b * 5 + (b * b) % 13 + samples] for b in range(beams))


def cell_code(position, beam, sample):
    """The byte of cell (beam, sample) in cells=True blocks: its neighbours all
    hold other values, and the two packets differ."""
    if position == 0:
        return (beam * 7 + sample * 13) & 0xFF
    return (beam * 11 + sample * 3 + 100) & 0xFF


def cells_image(position, beams, samples):
    return bytes(cell_code(position, b, s) for b in range(beams) for s in range(samples))


def packet(index, position, beams, samples, half_angle, cells=False):
    """Datagram `position` (0, 1) of the index-th deterministic pair; with
    `cells` the second packet names a target of its own."""
    number = index & 0xFF
    if cells:
        target_beam = (index * (7 if position == 0 else 5) + position) % beams
        target_sample = (index * (13 if position == 0 else 3) + 2 * position) % samples
        target_value = (1000 if position == 0 else 70000) + index
        return (header(number, position, beams, samples, half_angle, target_beam, target_sample, target_value) +
                cells_image(position, beams, samples))
    target_beam = (index * 7) % beams
    target_sample = (index * 13) % samples
    return (header(number, position, beams, samples, half_angle, target_beam, target_sample, 1000 + index) +
            image(number, position, beams, samples))


# --- Senders ------------------------------------------------------------------

def sender_socket():
    """A UDP socket that multicasts to the group through loopback; TTL 0
    keeps its datagrams on this host."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    return sock


class PairSender:
    """Sends data sets to the sensor's group from a background thread.
    make_pair(n) returns the two datagrams of the n-th data set."""

    def __init__(self, make_pair, period=0.04):
        self.make_pair = make_pair
        self.period = period
        self.sent = 0
        self.stopping = threading.Event()
        self.sock = sender_socket()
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


def send_pairs(count, rate=20, beams=128, samples=500, half_angle=65.0, first_index=0, cells=False):
    """Sends `count` deterministic pairs at `rate` pairs per second, from
    `first_index` on; returns once the last is sent."""
    sock = sender_socket()
    try:
        begin = time.monotonic()
        for step in range(count):
            time.sleep(max(0.0, begin + step / rate - time.monotonic()))
            for position in (0, 1):
                sock.sendto(packet(first_index + step, position, beams, samples, half_angle, cells),
                            (SENSOR_GROUP, SENSOR_PORT))
    finally:
        sock.close()


SIM_SEED = 7  # the simulator's datagrams depend on nothing else


def send_sim(count, rate, *options):
    """Sends `count` pairs of fanview-sim's scene with a fixed seed."""
    result = run([tool("sim"), "--count", str(count), "--rate", str(rate), "--seed", str(SIM_SEED),
                  *map(str, options)])
    assert result.returncode == 0, result.stderr


# --- Capture files --------------------------------------------------------------

def write_pcap(path, records, link_type=1):
    """A classic pcap file of (seconds, frame) records: hand-made fixtures."""
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, link_type))
        for seconds, frame in records:
            f.write(struct.pack("<IIII", int(seconds), int(round(seconds % 1 * 1e6)), len(frame), len(frame)))
            f.write(frame)


def udp_frame(payload, port=SENSOR_PORT, source="0.0.0.0"):
    """An Ethernet/IPv4/UDP frame to the sensor's group carrying `payload`,
    sent from `source`."""
    udp = struct.pack(">HHHH", 5000, port, 8 + len(payload), 0) + payload
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 1, 17, 0, socket.inet_aton(source),
                     socket.inet_aton(SENSOR_GROUP))
    return bytes([1, 0, 0x5E, 0, 0, 1]) + bytes(6) + b"\x08\x00" + ip + udp


def _tshark_fields(path, *fields, display_filter=None):
    """Rows of the given fields, one per record (tshark reassembles IPv4)."""
    args = ["tshark", "-n", "-r", path, "-T", "fields"]
    if display_filter:
        args += ["-Y", display_filter]
    for field in fields:
        args += ["-e", field]
    result = run(args, timeout=120)
    if result.returncode != 0:
        raise AssertionError("tshark cannot read %s: %s" % (path, result.stderr))
    return [line.split("\t") for line in result.stdout.splitlines()]


Record = collections.namedtuple("Record", "time length")


def pcap_records(path):
    """(time in seconds, captured length) of every record of a capture file."""
    return [Record(float(when), int(length)) for when, length in _tshark_fields(path, "frame.time_epoch",
                                                                                 "frame.cap_len")]


def sensor_payloads(path, port=SENSOR_PORT):
    """The payloads of the UDP datagrams to `port`, fragmented or not, in order."""
    rows = _tshark_fields(path, "udp.payload", display_filter="udp.dstport == %d" % port)
    return [bytes.fromhex(row[0]) for row in rows]


def digest(data):
    """A short digest of some bytes, with their length."""
    return hashlib.sha1(data).hexdigest()[:12] + "/%d" % len(data)


def payload_digests(path):
    """Digests of the UDP payloads to the sensor's port in a capture;
    digests keep failure reports short."""
    return [digest(payload) for payload in sensor_payloads(path)]


def drop_records(source, path, indices):
    """Writes `source` without the records at the 0-based `indices` to `path`."""
    result = run(["editcap", source, path] + [str(i + 1) for i in indices])
    if result.returncode != 0:
        raise AssertionError("editcap: " + result.stderr)


class Capture:
    """fanview-capture in the background, ready once it has joined the group."""

    def __init__(self, path, *options):
        self.process = subprocess.Popen([tool("capture"), *options, path], stderr=subprocess.PIPE, text=True)
        banner = self.process.stderr.readline()
        if not banner.startswith("Capturing"):
            self.process.kill()
            raise AssertionError("fanview-capture did not start: " + banner + self.process.communicate()[1])

    def wait(self, timeout=30):
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            self.process.stderr.close()
            raise AssertionError("fanview-capture did not stop in %s s" % timeout)
        self.log = getattr(self, "early_log", "") + self.process.communicate()[1]
        return self.process.returncode

    def wait_for_datagrams(self, count, timeout=30):
        """Returns once the progress line counts `count` datagrams taken in:
        a Ctrl+C then loses none still waiting in the socket."""
        deadline = time.monotonic() + timeout
        self.early_log = ""
        while time.monotonic() < deadline:
            line = self.process.stderr.readline()
            if not line:
                break
            self.early_log += line
            taken = re.search(r"Captured (\d+) datagrams", line)
            if taken and int(taken.group(1)) >= count:
                return
        raise AssertionError("fanview-capture did not count %d datagrams:\n%s" % (count, self.early_log))

    def interrupt(self):
        self.process.send_signal(signal.SIGINT)
        return self.wait()


def capture_sender(test, path, pairs, rate, tries=3):
    """Captures `pairs` pairs of fanview-sim into `path`; the capture's log.
    A busy machine may drop a datagram before the capture takes it in: the
    capture then waits on for the one missing, and the run is made again."""
    for attempt in range(tries):
        capture = Capture(path, "--count", str(2 * pairs))
        send_sim(pairs, rate)
        try:
            status = capture.wait()
        except AssertionError:
            if attempt + 1 == tries:
                raise
            continue
        test.assertEqual(status, 0, capture.log)
        return capture.log


FRAGMENTS = 44  # a 64019-byte datagram on a 1500-byte link: 43 x 1480 bytes and the rest


def record_fragmented(test, source, path):
    """Replays the capture `source` across a veth link at MTU 1500 between two
    namespaces of the test's own, and writes tcpdump's capture of the
    fragments on the receiving end to `path`."""
    link = VethPair()
    test.addCleanup(link.close)
    records = len(pcap_records(source))
    dump = subprocess.Popen(link.in_namespace(link.receiver, ["tcpdump", "-Z", "root", "-U", "-i", link.receiver_link,
                                                              "-w", path, "dst", "host", SENSOR_GROUP]),
                            stderr=subprocess.PIPE, text=True)
    test.assertIn("listening on", dump.stderr.readline())
    replay = run(link.in_namespace(link.sender, [tool("replay"), "--ttl", "1", source]))
    test.assertEqual(replay.returncode, 0, replay.stderr)
    deadline = time.monotonic() + 10
    while captured(path) < records * FRAGMENTS and time.monotonic() < deadline:
        time.sleep(0.1)
    dump.send_signal(signal.SIGINT)
    dump.communicate(timeout=10)


def captured(path):
    """Records tcpdump has written to `path` so far (0 before its header)."""
    try:
        return len(pcap_records(path))
    except AssertionError:
        return 0


def write_bad_files(test):
    """Next to a good capture of two pairs, the bad files both readers must
    survive: cut inside the third record, text, empty, traffic to another
    port only, and a link type they do not read. Returns the folder's paths."""
    capture_sender(test, test.path("good.pcap"), 2, 10)
    with open(test.path("good.pcap"), "rb") as f:
        good = f.read()
    record = 16 + 14 + 28 + 64019
    with open(test.path("truncated.pcap"), "wb") as f:
        f.write(good[:24 + 2 * record + 1000])
    with open(test.path("text.pcap"), "w") as f:
        f.write("Data set 3 at FPS: 15.0\r\n" * 20)
    open(test.path("empty.pcap"), "wb").close()
    write_pcap(test.path("other-port.pcap"), [(1.0, udp_frame(bytes(19), port=6002))] * 3)
    write_pcap(test.path("radio.pcap"), [(1.0, bytes(40))], link_type=127)
