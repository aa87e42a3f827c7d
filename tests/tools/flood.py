"""A connection flood against fanview-web, from one loopback address (the
server's clients come from 127.0.0.1), on a thread of its own:

  Flood(idle, slow, opener, source)  starts it; stop() closes every socket
  idle     connections that send nothing; one the server closes is opened
           again, as an attacker keeps them up
  slow     connections that send an endless request head, one byte each
           per second
  opener   when true, one more client opens connections and holds them,
           ten at a time, until the server refuses one, then again a
           second later

Standard library only; non-blocking sockets on one selector, so a flood of
a thousand costs the test one thread.
"""
import selectors
import socket
import threading
import time

SLOW_HEAD = b"GET /status HTTP/1.1\r\nX-Slow: "
TICK_S = 0.05
REOPEN_PER_TICK = 20  # at most 400 reconnects a second: a flood, not a busy loop


class Flood:
    def __init__(self, idle=300, slow=50, opener=True, source="127.0.0.2", target=("127.0.0.1", 8080)):
        self.want = {"idle": idle, "slow": slow}
        self.opener = opener
        self.source = source
        self.target = target
        self.selector = selectors.DefaultSelector()
        self.sockets = {}  # socket -> [kind, bytes sent, next send time]
        self.closed_by_server = 0
        self.refused_opens = 0
        self.opened = 0
        self.opener_pause_until = 0.0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def counts(self):
        kinds = [entry[0] for entry in list(self.sockets.values())]
        return {kind: kinds.count(kind) for kind in ("idle", "slow", "opener")}

    def _open(self, kind):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        try:
            sock.bind((self.source, 0))
            sock.connect_ex(self.target)
        except OSError:
            sock.close()
            self.refused_opens += 1
            return False
        self.selector.register(sock, selectors.EVENT_READ)
        self.sockets[sock] = [kind, 0, time.monotonic() + 1.0]
        self.opened += 1
        return True

    def _close(self, sock):
        self.selector.unregister(sock)
        del self.sockets[sock]
        sock.close()

    def _run(self):
        while not self.stopping.is_set():
            now = time.monotonic()
            counts = self.counts()
            for kind in ("idle", "slow"):
                for _ in range(min(REOPEN_PER_TICK, self.want[kind] - counts[kind])):
                    self._open(kind)
            if self.opener and now >= self.opener_pause_until:
                for _ in range(10):
                    if not self._open("opener"):
                        self.opener_pause_until = now + 1.0
                        break
            for sock, entry in list(self.sockets.items()):
                if entry[0] == "slow" and now >= entry[2]:
                    byte = SLOW_HEAD[entry[1]:entry[1] + 1] or b"z"
                    try:
                        sock.send(byte)
                        entry[1] += 1
                    except (BlockingIOError, InterruptedError):
                        pass
                    except OSError:
                        self.closed_by_server += 1
                        self._close(sock)
                        continue
                    entry[2] = now + 1.0
            for key, _ in self.selector.select(TICK_S):
                sock = key.fileobj
                try:
                    data = sock.recv(4096)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                if data:
                    continue  # an answer (a refusal); the close follows
                if self.sockets[sock][0] == "opener":
                    self.opener_pause_until = time.monotonic() + 1.0
                self.closed_by_server += 1
                self._close(sock)

    def stop(self):
        self.stopping.set()
        self.thread.join(10)
        for sock in list(self.sockets):
            self._close(sock)
        self.selector.close()
