"""Paths of the build, the private network and its namespaces, and programs
run and watched.

Paths
  BUILD, SOURCE                   the build and source folders (environment)
  build_path(...), tool(name)     a built file; a companion program
  NETNS_RUN                       scripts/netns-run
  SANITIZED                       the build is a sanitizer build (slower)
The private network
  require_private_network(test)   stops a run outside scripts/netns-run
  without_group_route(args)       a command in a namespace of its own with
                                  loopback up but no route for the group
  in_namespace(pid, args)         a command in the network namespace of pid
  VethPair                        two namespaces joined by a 1500-byte link
Programs
  run(args, timeout)              a program run to its end, output as text
  Process, start(args, cwd, env)  a program with its output lines collected
  sim_fault_options()             fanview-sim's fault-injection options
  descriptors(pid), open_files(pid), resident_mb(pid)
                                  its open descriptors; the files it holds
                                  open; its resident memory
Tests
  TempDirTest                     a test case in the private network with a
                                  fresh folder, removed afterwards
"""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("FANVIEW_SOURCE", os.path.normpath(os.path.join(HERE, "..", "..")))
BUILD = os.environ.get("FANVIEW_BUILD", "build")
NETNS_RUN = os.path.join(SOURCE, "scripts", "netns-run")
SANITIZED = bool(os.environ.get("FANVIEW_SANITIZE"))


def build_path(*parts):
    """A path in the build folder (FANVIEW_BUILD)."""
    return os.path.join(BUILD, *parts)


def tool(name):
    """Path of a built companion program, e.g. tool("capture")."""
    return build_path("tools", name, "fanview-" + name)


# --- The private network ----------------------------------------------------

def private_network_problem():
    """Why this process is not in a namespace holding only loopback, or None."""
    names = set(name for _, name in socket.if_nameindex())
    return None if names == {"lo"} else "run through scripts/netns-run: interfaces %s" % sorted(names)


def require_private_network(test=None):
    """Fails `test`, or ends the program without one, outside the private
    namespace: its programs and senders would reach the host's real
    interfaces."""
    problem = private_network_problem()
    if problem is None:
        return
    if test is not None:
        test.fail(problem)
    raise SystemExit(problem)


def without_group_route(args):
    """`args` run in a namespace of their own with loopback up and no route
    for the group, so joining it fails."""
    return [NETNS_RUN, "--no-group-route"] + list(args)


def in_namespace(pid, args):
    """`args` run in the network namespace of process `pid`; `args` as they
    are when `pid` is None."""
    if pid is None:
        return list(args)
    return ["nsenter", "--net=/proc/%d/ns/net" % pid] + list(args)


class VethPair:
    """Two network namespaces of the test's own, joined by a veth pair at MTU
    1500 with a route for the sensor's group; no unicast address anywhere.
    Datagrams sent in `sender` with TTL 1 leave as IPv4 fragments and arrive
    at `receiver`'s interface `receiver_link`."""

    def __init__(self):
        self.holders = [subprocess.Popen(["unshare", "-n", "sleep", "600"]) for _ in range(2)]
        self.sender, self.receiver = (p.pid for p in self.holders)
        deadline = time.monotonic() + 5
        while any(os.readlink("/proc/%d/ns/net" % pid) == os.readlink("/proc/self/ns/net")
                  for pid in (self.sender, self.receiver)):
            assert time.monotonic() < deadline, "namespaces not ready"
            time.sleep(0.02)
        self.sender_link, self.receiver_link = "fvsend", "fvrecv"
        self._ip("link", "add", self.sender_link, "type", "veth", "peer", "name", self.receiver_link)
        self._ip("link", "set", self.sender_link, "netns", str(self.sender))
        self._ip("link", "set", self.receiver_link, "netns", str(self.receiver))
        for pid, link in ((self.sender, self.sender_link), (self.receiver, self.receiver_link)):
            self._ip("link", "set", "lo", "up", netns_pid=pid)
            self._ip("link", "set", link, "mtu", "1500", "up", netns_pid=pid)
            self._ip("route", "add", "239.0.0.0/8", "dev", link, netns_pid=pid)

    @staticmethod
    def _ip(*args, netns_pid=None):
        result = subprocess.run(in_namespace(netns_pid, ["ip", *args]), capture_output=True, text=True, timeout=60)
        assert result.returncode == 0, "ip %s: %s" % (" ".join(args), result.stderr)

    def in_namespace(self, pid, args):
        return in_namespace(pid, args)

    def close(self):
        for holder in self.holders:
            holder.kill()
            holder.wait()


# --- Programs ---------------------------------------------------------------

def run(args, timeout=60, **kwargs):
    """A program run to its end; its CompletedProcess with text output."""
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kwargs)


class Process:
    """A started program with its output lines collected as they come."""

    def __init__(self, args, cwd=None, env=None):
        self.args = list(args)
        self.popen = subprocess.Popen(self.args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lock = threading.Lock()
        self.lines = {"stdout": [], "stderr": []}
        self.raw_lines = {"stdout": [], "stderr": []}  # as read, line ends included
        self.readers = [threading.Thread(target=self._read, args=(self.popen.stdout, "stdout"), daemon=True),
                        threading.Thread(target=self._read, args=(self.popen.stderr, "stderr"), daemon=True)]
        for reader in self.readers:
            reader.start()

    def _read(self, stream, name):
        for raw in iter(stream.readline, b""):
            with self.lock:
                self.raw_lines[name].append(raw)
                self.lines[name].append(raw.decode("utf-8", "replace").rstrip("\r\n"))

    def output(self, name):
        """Lines of 'stdout' or 'stderr' so far, without line ends."""
        with self.lock:
            return list(self.lines[name])

    def raw_output(self, name):
        """Lines of 'stdout' or 'stderr' so far as bytes, line ends included."""
        with self.lock:
            return list(self.raw_lines[name])

    def wait_for_line(self, pattern, stream="stdout", timeout=10.0, count=1):
        """The count-th line matching the regular expression; raises on time-out."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        ended = None
        while ended is None:
            if self.popen.poll() is not None:
                ended = self.wait_exit(0)  # its output read to the end, then one last look
            matches = [line for line in self.output(stream) if regex.search(line)]
            if len(matches) >= count:
                return matches[count - 1]
            if time.monotonic() >= deadline:
                break
            time.sleep(0.05)
        if ended is not None:  # say why it ended: the cause is usually on stderr
            raise AssertionError("%s ended with status %d before %d line(s) matching %r on %s; stderr ends:\n%s"
                                 % (self.args[0], ended, count, pattern, stream,
                                    "\n".join(self.output("stderr")[-20:])))
        raise AssertionError("no %d line(s) matching %r on %s of %s within %.0f s; got:\n%s"
                             % (count, pattern, stream, self.args[0], timeout,
                                "\n".join(self.output(stream)[-20:])))

    def wait_exit(self, timeout):
        """Exit status, or None if the program is still running after timeout."""
        try:
            status = self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        for reader in self.readers:
            reader.join(timeout=2)
        for stream in (self.popen.stdout, self.popen.stderr):
            if not stream.closed:
                stream.close()
        return status

    def stop(self):
        """Ends this process (terminate, then kill) if it still runs."""
        if self.popen.poll() is None:
            self.popen.terminate()
            if self.wait_exit(5) is None:
                self.popen.kill()
                self.wait_exit(5)


def start(args, cwd=None, env=None):
    return Process(args, cwd=cwd, env=env)


FAULT_OPTION = re.compile(r"^\s+(--[a-z-]+) N\|P\s")


def sim_fault_options():
    """Every fault-injection option fanview-sim offers, read from its --help."""
    text = subprocess.run([tool("sim"), "--help"], check=True, capture_output=True, text=True).stdout
    options = [match.group(1) for match in map(FAULT_OPTION.match, text.splitlines()) if match]
    if not options:
        raise AssertionError("fanview-sim --help lists no fault options")
    return options


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def open_files(pid):
    """Paths of the files process `pid` holds open; a removed one by the
    name it had."""
    paths = set()
    for descriptor in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, descriptor))
        except OSError:  # closed meanwhile
            continue
        if target.startswith("/"):
            paths.add(target[:-len(" (deleted)")] if target.endswith(" (deleted)") else target)
    return paths


def resident_mb(pid):
    with open("/proc/%d/status" % pid) as text:
        for line in text:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    raise AssertionError("no VmRSS for process %d" % pid)


# --- Tests ------------------------------------------------------------------

class TempDirTest(unittest.TestCase):
    """A test case in the private network with a fresh folder, removed
    afterwards."""

    def setUp(self):
        require_private_network(self)
        self.dir = tempfile.mkdtemp(prefix="fanview-tools-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)
