"""Soak run of fanview-web: the browser view under churning clients.

Runs inside scripts/netns-run (scripts/soak --web starts it so): fanview-web
serving 127.0.0.1:8080, fed by fanview-sim with every fault-injection option
on, while clients keep connecting and leaving for the given number of
minutes: stream watchers that stay a few seconds, page loads, seeks into the
live history (/frame.jpg and /snapshot.png of random pairs still held), and
stream clients that stop reading. Then SIGTERM, and a report: resident
memory and open descriptors over the run, the answers by status, and the
exit status. Fails when memory or descriptors grow once the history has
filled, or the program does not end cleanly.

    python3 soak_web.py MINUTES [--rate R] [--fault-fraction P] [--seed N] [--history S]
"""
import argparse
import collections
import http.client
import json
import os
import random
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.environ["FANVIEW_SOURCE"], "tests"))
from support.processes import descriptors, resident_mb, sim_fault_options, tool  # noqa: E402

HOST, PORT = "127.0.0.1", 8080
SIM = tool("sim")
WEB = tool("web")
# Growth allowed from the first sample after the history filled to the end.
RSS_SLACK_MB = 16.0
FD_SLACK = 8
SETTLE_MARGIN_S = 10.0


def parse_arguments():
    parser = argparse.ArgumentParser(description="Soak run of fanview-web with every fault on and churning clients.")
    parser.add_argument("minutes", type=float, nargs="?", default=10.0, help="length of the run (default 10)")
    parser.add_argument("--rate", type=float, default=15.0, help="pairs per second (default 15)")
    parser.add_argument("--fault-fraction", type=float, default=0.02,
                        help="probability of each fault on each pair (default 0.02)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--history", type=float, default=20.0, help="fanview-web --history (default 20)")
    return parser.parse_args()


class Tally:
    """Answers by kind and status, from every client thread."""

    def __init__(self):
        self.lock = threading.Lock()
        self.counts = collections.Counter()

    def add(self, kind, outcome):
        with self.lock:
            self.counts[(kind, outcome)] += 1


def fetch(path, timeout=10):
    connection = http.client.HTTPConnection(HOST, PORT, timeout=timeout)
    try:
        connection.request("GET", path)
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


def attempt(tally, kind, path):
    try:
        code, body = fetch(path)
        tally.add(kind, code)
        return code, body
    except (OSError, http.client.HTTPException) as failure:
        tally.add(kind, type(failure).__name__)
        return None, b""


def page_loads(tally, stopping, rng):
    while not stopping.is_set():
        for path in ("/", "/main.js", "/chart.min.js", "/status"):
            attempt(tally, "page", path)
        stopping.wait(rng.uniform(0.2, 1.0))


def seeks(tally, stopping, rng):
    """Random pairs the history still holds, as a reviewing browser asks for them."""
    while not stopping.is_set():
        code, body = attempt(tally, "status", "/status")
        if code == 200:
            status = json.loads(body)
            first, count = status.get("firstPair"), status.get("pairs")
            if first is not None and count:
                pair = first + rng.randrange(count)
                kind = "snapshot" if rng.random() < 0.1 else "frame"
                attempt(tally, kind, "/%s?pair=%d" % ("snapshot.png" if kind == "snapshot" else "frame.jpg", pair))
        stopping.wait(rng.uniform(0.05, 0.3))


def open_stream(receive_buffer=None):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer is not None:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.settimeout(10)
    sock.connect((HOST, PORT))
    sock.sendall(b"GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n")
    return sock


def streams(tally, stopping, rng, stall):
    """Watchers that read for a few seconds and leave; with `stall`, clients
    that stop reading and hold the connection until the server drops them."""
    while not stopping.is_set():
        kind = "stalled stream" if stall else "stream"
        try:
            sock = open_stream(receive_buffer=4096 if stall else None)
        except OSError as failure:
            tally.add(kind, type(failure).__name__)
            stopping.wait(1.0)
            continue
        try:
            until = time.monotonic() + rng.uniform(1.0, 8.0 if stall else 5.0)
            received = 0
            while time.monotonic() < until and not stopping.is_set():
                if stall:
                    stopping.wait(0.5)
                    continue
                chunk = sock.recv(65536)
                if not chunk:
                    break
                received += len(chunk)
            tally.add(kind, "left" if stall or received else "nothing received")
        except OSError as failure:
            tally.add(kind, type(failure).__name__)
        finally:
            sock.close()
        stopping.wait(rng.uniform(0.1, 1.0))


def main():
    args = parse_arguments()
    faults = []
    for option in sim_fault_options():
        faults += [option, str(args.fault_fraction)]
    web = subprocess.Popen([WEB, "--history", str(args.history)], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    web_lines = []
    reader = threading.Thread(target=lambda: web_lines.extend(line.rstrip("\n") for line in web.stderr), daemon=True)
    reader.start()
    deadline = time.monotonic() + 30
    while not any("Serving http" in line for line in list(web_lines)):
        if web.poll() is not None or time.monotonic() > deadline:
            web.kill()
            raise SystemExit("fanview-web did not start:\n" + "\n".join(web_lines))
        time.sleep(0.05)
    sim = subprocess.Popen([SIM, "--rate", str(args.rate), "--seed", str(args.seed)] + faults,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print("fanview-sim %s" % " ".join(faults), flush=True)

    tally = Tally()
    stopping = threading.Event()
    rng = random.Random(args.seed)
    workers = [threading.Thread(target=page_loads, args=(tally, stopping, random.Random(rng.random()))),
               threading.Thread(target=seeks, args=(tally, stopping, random.Random(rng.random()))),
               threading.Thread(target=seeks, args=(tally, stopping, random.Random(rng.random())))]
    workers += [threading.Thread(target=streams, args=(tally, stopping, random.Random(rng.random()), False))
                for _ in range(3)]
    workers += [threading.Thread(target=streams, args=(tally, stopping, random.Random(rng.random()), True))
                for _ in range(2)]
    for worker in workers:
        worker.daemon = True
        worker.start()

    samples = []  # (seconds, VmRSS MB, descriptors, pairs shown)
    started = time.monotonic()
    seconds = args.minutes * 60
    interval = max(5.0, seconds / 20)
    try:
        while True:
            elapsed = time.monotonic() - started
            if web.poll() is not None:
                print("fanview-web ended during the run", flush=True)
                break
            try:
                shown = json.loads(fetch("/status")[1]).get("pairsShown")
            except (OSError, ValueError, http.client.HTTPException):
                shown = None
            samples.append((elapsed, resident_mb(web.pid), descriptors(web.pid), shown))
            print("[%3d:%02d] VmRSS %7.1f MB   descriptors %4d   pairs shown %s"
                  % (elapsed // 60, elapsed % 60, samples[-1][1], samples[-1][2], shown), flush=True)
            if elapsed >= seconds:
                break
            time.sleep(min(interval, max(0.0, seconds - elapsed)))
    finally:
        stopping.set()
        for worker in workers:
            worker.join(15)
        sim.terminate()
        sim.wait(10)
        status = None
        if web.poll() is None:
            web.terminate()
            try:
                status = web.wait(30)
            except subprocess.TimeoutExpired:
                web.kill()
                web.wait()
        else:
            status = web.returncode
        reader.join(5)

    print()
    print("== web soak report")
    print("traffic:      %.1f min at %g pairs/s, every fault at %g, --history %g"
          % (args.minutes, args.rate, args.fault_fraction, args.history))
    print("answers:")
    for (kind, outcome), count in sorted(tally.counts.items(), key=lambda item: (item[0][0], str(item[0][1]))):
        print("  %-16s %-22s %d" % (kind, outcome, count))
    print("samples (time, VmRSS MB, descriptors):")
    for elapsed, rss, fds, _ in samples:
        print("  %3d:%02d  %7.1f  %4d" % (elapsed // 60, elapsed % 60, rss, fds))
    verdicts = []
    # The history fills during its first --history seconds, the caches with
    # it; from the first sample after that, memory stays level.
    settled = [sample for sample in samples if sample[0] >= args.history + SETTLE_MARGIN_S]
    if len(settled) >= 2:
        settled_at, settled_rss, settled_fds, _ = settled[0]
        _, end_rss, end_fds, _ = samples[-1]
        peak_fds = max(fds for _, _, fds, _ in settled)
        print("from %d:%02d, once the history is full: VmRSS %+.1f MB, descriptors %+d (peak %d)"
              % (settled_at // 60, settled_at % 60, end_rss - settled_rss, end_fds - settled_fds, peak_fds))
        if end_rss - settled_rss > RSS_SLACK_MB:
            verdicts.append("resident memory grew by %.1f MB" % (end_rss - settled_rss))
        if end_fds - settled_fds > FD_SLACK:
            verdicts.append("descriptors grew by %d" % (end_fds - settled_fds))
    else:
        verdicts.append("too short a run to judge growth: it must outlast the history (%g s) by a minute" % args.history)
    if status != 0:
        verdicts.append("exit status %s after SIGTERM" % status)
    served = sum(count for (kind, outcome), count in tally.counts.items() if outcome == 200)
    if served == 0:
        verdicts.append("no request was answered")
    sanitizer = [line for line in web_lines if "Sanitizer" in line or "runtime error" in line]
    if sanitizer:
        verdicts.append("sanitizer reports: %s" % sanitizer[:3])
    print("exit status:  %s" % status)
    print("verdict:      %s" % ("; ".join(verdicts) if verdicts else "memory and descriptors level, clean exit"))
    return 1 if verdicts else 0


if __name__ == "__main__":
    sys.exit(main())
