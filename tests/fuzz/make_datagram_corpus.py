#!/usr/bin/env python3
"""Writes the seed inputs of the datagram fuzzer into tests/fuzz/corpus/datagram.

Each input is a sequence of records in the fuzz target's framing: a 2-byte
little-endian length, then that many datagram bytes; the length 65534 makes
the display loop miss a look at the ring and 65535 is a failed receive.
Seeds are named seed-*; inputs the fuzzer found to crash are kept beside
them as they were found (crash-*), and this script leaves them alone.

    tests/fuzz/make_datagram_corpus.py [FOLDER]
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.packets import header  # noqa: E402
DISPLAY_MISSES_A_LOOK = 65534
FAILED_RECEIVE = 65535
MAX_INPUT = 131072  # the fuzzer's -max_len: two of the largest datagrams


def block(beams, samples, salt=0):
    """beams x samples bytes without symmetry: a ramp along range, an offset per beam."""
    row = bytes((s * 7 + salt) & 0xFF for s in range(min(samples, 256)))
    rows = []
    for b in range(beams):
        shifted = row[b % len(row):] + row[:b % len(row)] if row else b""
        rows.append((shifted * (samples // 256 + 1))[:samples])
    return b"".join(rows)


def record(datagram):
    return struct.pack("<H", len(datagram)) + datagram


def marker(length):
    return struct.pack("<H", length)


def pair(number, beams, samples, half_angle, target_a=(0, 0), target_b=(0, 0), value=1000, carried=None):
    """Records of both packets of one data set; `carried` (beams, samples) is
    what the datagrams really hold when it differs from the header."""
    body_beams, body_samples = carried if carried else (beams, samples)
    first = header(number, 0, beams, samples, half_angle, *target_a, target_value=value)
    second = header(number, 1, beams, samples, half_angle, *target_b, target_value=value)
    return (record(first + block(body_beams, body_samples, 1)) +
            record(second + block(body_beams, body_samples, 2)))


def first_only(number, beams=4, samples=6, half_angle=30.0):
    return record(header(number, 0, beams, samples, half_angle) + block(beams, samples))


def second_only(number, beams=4, samples=6, half_angle=30.0):
    return record(header(number, 1, beams, samples, half_angle) + block(beams, samples))


NAN = float("nan")
INF = float("inf")

SEEDS = {
    # Valid pairs: a geometry, the same again (no rebuild), two changes.
    "geometries": pair(1, 5, 400, 40.0, (1, 300), (3, 250), 5000) + pair(2, 20, 300, 65.0, (4, 280), (15, 260), 900)
    + pair(3, 20, 300, 65.0, (10, 290), (2, 230), 800) + pair(4, 12, 600, 90.0, (11, 599), (0, 221), 40),
    "simulator-geometry": pair(9, 128, 500, 65.0, (64, 400), (100, 300), 250000),
    "two-beams": pair(1, 2, 300, 45.0, (1, 250), (0, 260)),
    # The edges of the header.
    "zero-beams": pair(1, 0, 500, 65.0, (0, 300)) + pair(2, 0, 500, 65.0),
    "one-beam": pair(1, 1, 500, 65.0, (0, 300), (0, 400)) + pair(2, 1, 500, 65.0, (0, 300), (0, 400)),
    "one-beam-zero-angle": pair(1, 1, 300, 0.0, (0, 250)) + pair(2, 1, 300, 0.0, (0, 250)),
    "zero-samples": pair(1, 128, 0, 65.0, (5, 0)) + pair(2, 128, 0, 65.0, (5, 9)),
    "all-zero-geometry": pair(1, 0, 0, 0.0) + pair(2, 0, 0, -0.0) + pair(3, 4, 300, 0.0) + pair(4, 4, 300, -0.0),
    "not-a-number-angle": pair(1, 8, 300, NAN, (3, 250)) + pair(2, 8, 300, NAN, (3, 250)),
    "infinite-angles": pair(1, 8, 300, INF, (3, 250)) + pair(2, 8, 300, -INF, (3, 250)),
    "huge-angles": pair(1, 8, 300, 3.0e38, (7, 299)) + pair(2, 8, 300, -1.0e30, (7, 299))
    + pair(3, 8, 300, 1.0e-40, (7, 299)),
    "right-angle": pair(1, 78, 230, 90.0, (77, 230)) + pair(2, 78, 230, 180.0, (77, 230))
    + pair(3, 8, 300, 720.0, (4, 300)),
    # Targets far off: beyond the fan, past the last beam, the largest values.
    "far-targets": pair(1, 10, 500, 60.0) + pair(2, 10, 1000, 60.0, (9, 600), (65535, 65535), 0)
    + pair(3, 10, 250, 60.0, (65535, 65535), (9, 0), 0xFFFFFFFF),
    "same-x-calibration": pair(1, 6, 300, 30.0, (2, 250), (2, 250), 700) + pair(2, 6, 300, 30.0, (2, 250), (2, 250), 700),
    # Blocks that do not fit the datagrams, or the tables.
    "oversized-block": pair(1, 9, 400, 40.0, carried=(8, 400)) + pair(2, 300, 300, 40.0, carried=(1, 300)),
    "first-packet-longer": record(header(1, 0, 4, 300, 40.0) + block(4, 300)) + record(header(1, 1, 4, 300, 40.0)
                                                                                      + block(3, 300)),
    "wide-1x40000": pair(1, 1, 40000, 65.0, (0, 30000), (0, 39999)),
    "tall-40000x1": pair(1, 40000, 1, 65.0, (39999, 0), (20000, 1)),
    "32767-samples": pair(1, 1, 32767, 10.0, (0, 32766)),
    "32766-samples": pair(1, 1, 32766, 10.0, (0, 32765)),
    "largest-datagrams": pair(1, 1, 65507 - 19, 65.0, (0, 60000)),
    # Datagrams too short for a header, empty, header only.
    "short-datagrams": record(b"") + record(header(1, 0, 4, 6, 30.0)[:10]) + record(header(1, 0, 4, 6, 30.0)[:18])
    + first_only(2) + record(header(2, 1, 4, 6, 30.0)[:18]) + first_only(3) + record(b"")
    + record(header(4, 0, 0, 0, 30.0)) + record(header(4, 1, 0, 0, 30.0))
    + record(header(5, 0, 4, 6, 30.0)) + record(header(5, 1, 4, 6, 30.0)),
    # Lost, repeated and mismatched packets, and failed receives.
    "receiver-faults": second_only(1) + first_only(2) + first_only(3) + second_only(3) + first_only(4)
    + second_only(5) + record(header(6, 2, 4, 6, 30.0)) + first_only(7)
    + record(header(7, 2, 4, 6, 30.0)) + first_only(8) + second_only(8) + first_only(9) + second_only(9),
    "failed-receives": first_only(1) + marker(FAILED_RECEIVE) + second_only(1) + first_only(2) + second_only(2)
    + marker(FAILED_RECEIVE) + marker(65508) + first_only(3) + second_only(3),
    "numbers-wrap": first_only(255) + second_only(255) + first_only(0) + second_only(0),
    "trailing-byte": first_only(1) + second_only(1) + b"\x07",
    "input-ends-inside-a-pair": first_only(1) + second_only(1) + first_only(2),
    # More pairs than an input shows, the geometry changing on every one.
    "geometry-on-every-pair": b"".join(pair(n, 4 + n % 2, 230 + 10 * (n % 3), 20.0 + n, (n % 4, 225))
                                       for n in range(8)),
    # The display loop falls behind: the ring fills and later pairs overwrite
    # an unpublished slot, with other geometries and shorter datagrams.
    "full-ring": marker(DISPLAY_MISSES_A_LOOK) * 4 + pair(1, 20, 300, 65.0) + pair(2, 10, 250, 30.0)
    + pair(3, 30, 400, 50.0) + pair(4, 3, 221, 10.0) + pair(5, 20, 300, 65.0) + pair(6, 4, 230, 20.0)
    + pair(7, 10, 250, 30.0),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "datagram")
    os.makedirs(folder, exist_ok=True)
    for name, data in sorted(SEEDS.items()):
        if len(data) > MAX_INPUT:
            raise SystemExit("seed %s has %d bytes, more than the fuzzer takes (%d)" % (name, len(data), MAX_INPUT))
        with open(os.path.join(folder, "seed-" + name), "wb") as f:
            f.write(data)
    print("%d seeds written to %s" % (len(SEEDS), folder))


if __name__ == "__main__":
    main()
