#!/usr/bin/env python3
"""Deterministic sensor stand-in for the tools' tests: sends pairs to
239.0.0.1:6001 host-local (TTL 0). Every data set has its own asymmetric
images and target, so pictures of different pairs differ. With --cells,
every cell holds a code of its own beam and sample (a different code in
each packet) and the second packet names a target of its own."""
import argparse
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from fanview_test import SENSOR_GROUP, SENSOR_PORT, header  # noqa: E402


def image(number, position, beams, samples):
    """Rows of a ramp that shifts with the beam, the data set and the packet."""
    pattern = bytes((i * 3 + number * 11 + position * 97) & 0xFF for i in range(samples + beams * 5 + 256))
    return b"".join(pattern[b * 5 + (b * b) % 13: b * 5 + (b * b) % 13 + samples] for b in range(beams))


def cell_code(position, beam, sample):
    """The byte of cell (beam, sample) in --cells blocks: its neighbours all
    hold other values, and the two packets differ."""
    if position == 0:
        return (beam * 7 + sample * 13) & 0xFF
    return (beam * 11 + sample * 3 + 100) & 0xFF


def cells_image(position, beams, samples):
    return bytes(cell_code(position, b, s) for b in range(beams) for s in range(samples))


def packet(index, position, beams, samples, half_angle, cells=False):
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


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--count", type=int, default=10, help="pairs to send")
    parser.add_argument("--rate", type=float, default=10.0, help="pairs per second")
    parser.add_argument("--beams", type=int, default=128)
    parser.add_argument("--samples", type=int, default=500)
    parser.add_argument("--half-angle", type=float, default=65.0)
    parser.add_argument("--ttl", type=int, default=0)
    parser.add_argument("--first-index", type=int, default=0, help="index of the first pair sent")
    parser.add_argument("--cells", action="store_true", help="blocks that encode each cell's beam and sample")
    args = parser.parse_args()

    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, args.ttl)
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
    start = time.monotonic()
    for step in range(args.count):
        time.sleep(max(0.0, start + step / args.rate - time.monotonic()))
        index = args.first_index + step
        for position in (0, 1):
            sender.sendto(packet(index, position, args.beams, args.samples, args.half_angle, args.cells),
                          (SENSOR_GROUP, SENSOR_PORT))


if __name__ == "__main__":
    main()
