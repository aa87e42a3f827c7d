"""fanview-render's HDF5 export of a 1 GB capture, deflated and with
--no-compress, against a plain libpcap pass over the same file in the same
run (every record read through pcap_next_ex, nothing else) and a plain copy
of it (read and written in 1 MB blocks: the file system's share); the files'
sizes; and the export's peak resident memory on that capture and on one a
quarter its size (flat in the capture's size: the same).

The capture: SEED pairs of fanview-sim's scene captured by fanview-capture,
then their records written again and again (new times, 30 pairs/s) until
the file holds 1 GB. Run inside the private namespace:

    FANVIEW_BUILD=build-bench scripts/netns-run python3 bench/tools/h5_export.py

Prints one JSON object. The runs take turns (plain, copy, deflated,
uncompressed, twice) and each keeps its faster, so the page cache and a burst of other
work weigh on no side alone. Files go to a temporary folder, removed after.
"""
import ctypes
import ctypes.util
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from support.processes import tool  # noqa: E402
from support.packets import Capture, send_sim  # noqa: E402

BYTES = 1 << 30
SEED = 40
RATE = 30
ROUNDS = 2


def seed_records(path):
    """The (frame) records of whole pairs in a classic pcap file: a first
    packet followed by its second."""
    with open(path, "rb") as f:
        data = f.read()
    frames, at = [], 24
    while at + 16 <= len(data):
        length = struct.unpack_from("<I", data, at + 8)[0]
        frames.append(data[at + 16:at + 16 + length])
        at += 16 + length
    position = lambda frame: frame[42 + 1]  # Ethernet, IPv4, UDP, then the header's pairPosition
    return [(a, b) for a, b in zip(frames, frames[1:]) if position(a) == 0 and position(b) == 1]


def write_capture(path, pairs, size):
    """Records of `pairs` repeated until the file holds `size` bytes; the pairs written."""
    count, written, when = 0, 24, 1_796_000_000.0
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, 1))
        while written < size:
            for k, frame in enumerate(pairs[count % len(pairs)]):
                t = when + k * 0.001
                f.write(struct.pack("<IIII", int(t), int(round(t % 1 * 1e6)), len(frame), len(frame)) + frame)
                written += 16 + len(frame)
            count += 1
            when += 1.0 / RATE
    return count


def plain_pass(path):
    """Seconds for every record of `path` through libpcap; the records."""
    pcap = ctypes.CDLL(ctypes.util.find_library("pcap"))
    pcap.pcap_open_offline.restype = ctypes.c_void_p
    pcap.pcap_open_offline.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    pcap.pcap_next_ex.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    pcap.pcap_close.argtypes = [ctypes.c_void_p]
    start = time.monotonic()
    message = ctypes.create_string_buffer(512)
    handle = pcap.pcap_open_offline(path.encode(), message)
    if not handle:
        raise SystemExit("libpcap cannot open %s: %s" % (path, message.value.decode()))
    header, data = ctypes.c_void_p(), ctypes.c_void_p()
    records = 0
    while pcap.pcap_next_ex(handle, ctypes.byref(header), ctypes.byref(data)) == 1:
        records += 1
    pcap.pcap_close(handle)
    return time.monotonic() - start, records


def copy_pass(path, out):
    """Seconds to read `path` and write its bytes to `out` in 1 MB blocks:
    what moving that many bytes through the file system costs here."""
    start = time.monotonic()
    with open(path, "rb") as source, open(out, "wb") as target:
        while True:
            block = source.read(1 << 20)
            if not block:
                break
            target.write(block)
    seconds = time.monotonic() - start
    os.remove(out)
    return seconds


def measured(capture, out, *options):
    """Seconds and peak resident memory (kB, this run alone) of an export."""
    start = time.monotonic()
    process = subprocess.Popen([tool("render"), *options, capture, out], stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    stderr = process.stderr.read()
    process.stderr.close()
    if status != 0:
        raise SystemExit("fanview-render failed: " + stderr.decode())
    return seconds, usage.ru_maxrss


def main():
    scratch = tempfile.mkdtemp(prefix="fanview-h5-bench-")
    try:
        seed = os.path.join(scratch, "seed.pcap")
        capture = Capture(seed, "--count", str(2 * SEED))
        send_sim(SEED + 10, RATE)
        if capture.wait() != 0:
            raise SystemExit("fanview-capture failed: " + capture.log)
        pairs = seed_records(seed)
        big, quarter = os.path.join(scratch, "big.pcap"), os.path.join(scratch, "quarter.pcap")
        pair_count = write_capture(big, pairs, BYTES)
        write_capture(quarter, pairs, BYTES // 4)
        deflated, plain_h5 = os.path.join(scratch, "deflated.h5"), os.path.join(scratch, "plain.h5")

        best = {"plain": 1e30, "copy": 1e30, "deflated": 1e30, "uncompressed": 1e30}
        rss = {}
        records = 0
        for _ in range(ROUNDS):
            seconds, records = plain_pass(big)
            best["plain"] = min(best["plain"], seconds)
            best["copy"] = min(best["copy"], copy_pass(big, os.path.join(scratch, "copy.pcap")))
            for name, out, options in (("deflated", deflated, ()), ("uncompressed", plain_h5, ("--no-compress",))):
                seconds, peak = measured(big, out, *options)
                best[name] = min(best[name], seconds)
                rss[name] = max(rss.get(name, 0), peak)
        _, rss_quarter = measured(quarter, os.path.join(scratch, "quarter.h5"))
        megabytes = os.path.getsize(big) / 1e6
        print(json.dumps({
            "capture_mb": round(megabytes), "pairs": pair_count, "records": records, "seed_pairs": len(pairs),
            "plain_mb_s": round(megabytes / best["plain"]),
            "copy_mb_s": round(megabytes / best["copy"]),
            "deflated_mb_s": round(megabytes / best["deflated"]),
            "uncompressed_mb_s": round(megabytes / best["uncompressed"]),
            "uncompressed_ratio": round(best["plain"] / best["uncompressed"], 2),
            "deflated_file_mb": round(os.path.getsize(deflated) / 1e6),
            "uncompressed_file_mb": round(os.path.getsize(plain_h5) / 1e6),
            "rss_deflated_mb": round(rss["deflated"] / 1024, 1),
            "rss_uncompressed_mb": round(rss["uncompressed"] / 1024, 1),
            "rss_quarter_capture_mb": round(rss_quarter / 1024, 1),
        }))
    finally:
        shutil.rmtree(scratch, True)


if __name__ == "__main__":
    main()
