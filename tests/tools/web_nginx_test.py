"""nginx in front of fanview-web, with the configuration docs/nginx/fanview.conf
gives: 50 clients follow the live edge through it as the page does
(/live.json, then /pair.bin?run=R&pair=N+1 again and again, which waits at
the server) while fanview-sim sends. nginx's cache lock passes one request
per pair on to the server, whose own count of the /pair.bin requests it
answered (/status "answered") stays near one per pair, and every client
gets nearly every pair from where it joined."""
import gzip
import http.client
import json
import os
import shutil
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import SANITIZED, TempDirTest  # noqa: E402
from support.web import HOST, Counted, Web, deliver, get, sim, status  # noqa: E402

CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "nginx", "fanview.conf")
DOCUMENTED_CACHE = "/var/cache/nginx/fanview"
NGINX_PORT = 8081  # the configuration's listen
CLIENTS = 50
SECONDS = 8
RATE = 3 if SANITIZED else 10  # modest: the point is the cache, not the server's speed
PAIRS = SECONDS * RATE
WARM_UP = 3  # pairs before the clients come: the live edge has a number
# Generous limits for a busy machine; they bound a fault, they time nothing.
JOIN_LIMIT_S = 60
CATCH_UP_LIMIT_S = 60


def nginx_binary():
    found = shutil.which("nginx") or "/usr/sbin/nginx"
    assert os.path.exists(found), "nginx not installed (scripts/deps: nginx-light)"
    return found


class Nginx:
    """nginx in the foreground with the documented server block, its cache
    and logs in `folder`."""

    def __init__(self, test, folder):
        with open(CONFIG) as source:
            block = source.read()
        assert DOCUMENTED_CACHE in block, "the documented cache folder moved"
        cache = os.path.join(folder, "cache")
        os.makedirs(cache)
        with open(os.path.join(folder, "fanview.conf"), "w") as out:
            out.write(block.replace(DOCUMENTED_CACHE, cache))
        temp = {name: os.path.join(folder, name) for name in ("body", "proxy", "fastcgi", "uwsgi", "scgi")}
        # Workers run as the test's own user: as root (in the namespace's
        # user namespace too) nginx would otherwise switch to nobody.
        main = "\n".join([
            "daemon off;", "worker_processes 1;", "user root root;" if os.geteuid() == 0 else "",
            "pid %s/nginx.pid;" % folder, "error_log %s/error.log;" % folder,
            "events { worker_connections 1024; }",
            "http {",
            "  access_log %s/access.log;" % folder,
            *("  %s_temp_path %s;" % (name if name != "body" else "client_body", path) for name, path in temp.items()),
            "  include %s/fanview.conf;" % folder,
            "}", ""])
        conf = os.path.join(folder, "nginx.conf")
        with open(conf, "w") as out:
            out.write(main)
        self.folder = folder
        self.process = subprocess.Popen([nginx_binary(), "-p", folder, "-c", conf, "-e", folder + "/error.log"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        test.addCleanup(self.stop)
        deadline = time.monotonic() + JOIN_LIMIT_S
        while True:
            try:
                get("/live.json", port=NGINX_PORT)
                return
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise AssertionError("nginx did not start:\n" + self.errors())
                time.sleep(0.1)

    def errors(self):
        with open(os.path.join(self.folder, "error.log")) as log:
            return log.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(20)


def ask(path):
    """(status, body decoded) of a GET through nginx, as a browser asks."""
    connection = http.client.HTTPConnection(HOST, NGINX_PORT, timeout=30)
    try:
        connection.request("GET", path, headers={"Accept-Encoding": "gzip"})
        answer = connection.getresponse()
        body = answer.read()
        if answer.getheader("Content-Encoding") == "gzip":
            body = gzip.decompress(body)
        return answer.status, body
    finally:
        connection.close()


def pair_number(body):
    """The pair number a /pair.bin body names."""
    assert body[:4] == b"FVP1", body[:16]
    length, = struct.unpack_from("<I", body, 4)
    return json.loads(body[8:8 + length])["pair"]


class Follower(threading.Thread):
    """A page at the live edge: asks /live.json until it answers, then the
    next pair after the newest, and after each pair the one after it. A
    pair that left the history sends it back to /live.json."""

    def __init__(self, stopping):
        super().__init__(daemon=True)
        self.stopping = stopping
        self.start_pair = None  # the first pair it asks for
        self.got = []
        self.error = None

    def live_edge(self):
        while not self.stopping.is_set():
            code, body = ask("/live.json")
            if code == 200:
                live = json.loads(body)
                return live["run"], live["newest"] + 1
            time.sleep(0.1)  # the server busy (503) or refusing for a moment (502): ask again
        return None, None

    def run(self):
        try:
            run, wanted = self.live_edge()
            self.start_pair = wanted
            while not self.stopping.is_set():
                code, body = ask("/pair.bin?run=%s&pair=%d" % (run, wanted))
                if code == 200:
                    number = pair_number(body)
                    assert number == wanted, (number, wanted)
                    self.got.append(number)
                    wanted += 1
                elif code == 404 and b"gone from the history" in body:
                    run, wanted = self.live_edge()
                elif code != 404:
                    time.sleep(0.1)  # the server busy or refusing for a moment: ask again soon
                # Else not arrived yet (the wait ended): ask again at once.
        except Exception as error:  # reported by the test
            self.error = error


class BehindNginx(TempDirTest):
    def test_fifty_clients_at_the_live_edge_cost_the_server_about_one_answer_per_pair(self):
        web = Web(self)
        self.assertEqual(deliver(WARM_UP)["pairsShown"], WARM_UP)
        nginx = Nginx(self, self.path("nginx"))

        stopping = threading.Event()
        followers = [Follower(stopping) for _ in range(CLIENTS)]
        self.addCleanup(stopping.set)
        for follower in followers:
            follower.start()
        deadline = time.monotonic() + JOIN_LIMIT_S
        while any(f.start_pair is None for f in followers) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(all(f.start_pair is not None for f in followers), "not every client joined the live edge")
        joined = max(f.start_pair for f in followers)

        counted = Counted()
        before = counted.before["answered"].get("/pair.bin", 0)
        sim(PAIRS, RATE)
        counted.wait(PAIRS)
        newest = json.loads(get("/live.json")[2])["newest"]
        self.assertGreater(newest, joined + PAIRS / 2, "most pairs sent were shown")

        deadline = time.monotonic() + CATCH_UP_LIMIT_S
        while any(newest not in f.got for f in followers if f.error is None) and time.monotonic() < deadline:
            time.sleep(0.2)
        stopping.set()
        for follower in followers:
            follower.join(40)
        answered = status()["answered"].get("/pair.bin", 0) - before

        got = set()
        for index, follower in enumerate(followers):
            with self.subTest(client=index):
                self.assertIsNone(follower.error)
                since = range(follower.start_pair, newest + 1)
                received = set(follower.got) & set(since)
                got |= received
                self.assertGreaterEqual(len(received), 0.9 * len(since),
                                        "client %d got %d of %d pairs" % (index, len(received), len(since)))
        # Every pair a client got went through the server at least once; a
        # cache that did not hold the waiting clients back would cost about
        # one answer per client and pair.
        self.assertGreaterEqual(answered, len(got))
        self.assertLessEqual(answered, 2 * len(got),
                             "%d /pair.bin answered for %d pairs; nginx's log:\n%s" % (answered, len(got),
                                                                                    nginx.errors()))
        nginx.stop()
        self.assertEqual(web.stop(), 0)


if __name__ == "__main__":
    unittest.main()
