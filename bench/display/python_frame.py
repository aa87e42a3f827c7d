"""The frame fanview composes, written as a Python program with OpenCV would
write it: the fan tables in NumPy (single precision, the same formula), then
per frame two cv2.remap, two cv2.applyColorMap with COLORMAP_JET, the two
squares, cv2.vconcat, cv2.rotate and cv2.hconcat, every output reused.
Prints one JSON line per geometry with the median frame time.

    python3 bench/display/python_frame.py [--frames N]

Needs Debian's python3-opencv (cv2 and NumPy)."""
import argparse
import json
import time

import cv2
import numpy as np

HALF_ANGLE = np.float32(65.0)
GEOMETRIES = ((64, 1000), (128, 500), (256, 255))
ROWS, COLS, APEX, RADIUS, NEAR = 400, 800, 400, 400, 220


def fan_maps(beams, samples):
    i = np.arange(ROWS, dtype=np.float32)[:, None]
    a = (np.arange(COLS, dtype=np.int32) - APEX).astype(np.float32)[None, :]
    with np.errstate(invalid="ignore", divide="ignore"):
        r = np.sqrt(a * a + i * i, dtype=np.float32)
        theta = np.arcsin(a / r)
        s = np.float32(samples) * r / np.float32(RADIUS)
        s = np.where((np.float32(NEAR) > s) | (s > np.float32(samples)), np.float32(-1), s).astype(np.float32)
        step = (HALF_ANGLE * np.float32(2)) / np.float32(beams - 1)
        h = (HALF_ANGLE - theta / np.float32(0.017453292)) / step
        h = np.where((np.float32(0) > h) | (h > np.float32(beams - 1)), np.float32(-1), h).astype(np.float32)
    return cv2.convertMaps(s, h, cv2.CV_16SC2)


def image(beams, samples, salt):
    k = np.arange(beams * samples, dtype=np.int64)
    return ((((k + salt) * 37) >> 4) & 0xFF).astype(np.uint8).reshape(beams, samples)


def marker(beams, samples, beam, sample):
    step = (HALF_ANGLE + HALF_ANGLE) / np.float32(beams - 1)
    f = np.float32(sample * RADIUS // samples)
    theta = (HALF_ANGLE - np.float32(beam) * step) * np.float32(0.017453292)
    return int(np.rint(f * np.cos(theta))), int(np.rint(f * np.sin(theta))) + APEX


def time_frames(beams, samples, frames):
    points, fractions = fan_maps(beams, samples)
    image_a, image_b = image(beams, samples, 0), image(beams, samples, 11)
    mark_a = marker(beams, samples, beams // 3, samples * 3 // 4)
    mark_b = marker(beams, samples, beams // 2, samples * 3 // 4)
    panel = np.zeros((ROWS, COLS, 3), np.uint8)
    gray_a, gray_b = np.empty((ROWS, COLS), np.uint8), np.empty((ROWS, COLS), np.uint8)
    colour_a, colour_b = np.empty((ROWS, COLS, 3), np.uint8), np.empty((ROWS, COLS, 3), np.uint8)
    stack, turned = np.empty((2 * ROWS, COLS, 3), np.uint8), np.empty((COLS, ROWS, 3), np.uint8)
    mosaic = np.empty((2 * ROWS, COLS + ROWS, 3), np.uint8)
    times = []
    for _ in range(frames):
        start = time.perf_counter()
        cv2.remap(image_a, points, fractions, cv2.INTER_LINEAR, gray_a, cv2.BORDER_CONSTANT, 0)
        cv2.remap(image_b, points, fractions, cv2.INTER_LINEAR, gray_b, cv2.BORDER_CONSTANT, 0)
        cv2.applyColorMap(gray_a, cv2.COLORMAP_JET, colour_a)
        cv2.applyColorMap(gray_b, cv2.COLORMAP_JET, colour_b)
        for colour, (row, col) in ((colour_a, mark_a), (colour_b, mark_b)):
            cv2.rectangle(colour, (col - 5, row - 5, 10, 10), (255, 255, 255), 2, cv2.LINE_8, 0)
        cv2.vconcat([panel, colour_a], stack)
        cv2.rotate(colour_b, cv2.ROTATE_90_CLOCKWISE, turned)
        cv2.hconcat([turned, stack], mosaic)
        times.append(time.perf_counter() - start)
    times.sort()
    return times[len(times) // 2]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--frames", type=int, default=300)
    args = parser.parse_args()
    for beams, samples in GEOMETRIES:
        median = time_frames(beams, samples, args.frames)
        print(json.dumps({"beams": beams, "samples": samples, "frame_us": median * 1e6}))


if __name__ == "__main__":
    main()
