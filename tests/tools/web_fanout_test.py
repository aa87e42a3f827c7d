"""fanview-web's stream fan-out in the private namespace: 20 clients watch
while fanview-sim sends for 10 s at 15 pairs/s; one of them stops reading at
once. Each of the other 19 receives at least 90 % of the pictures published
meanwhile, every one of them composed and encoded once, and the stalled
client never holds up the composition."""
import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import SANITIZED, TempDirTest  # noqa: E402
from support.web import HOST, PORT, Counted, StreamReader, Web, deliver, sim, wait_for_status  # noqa: E402

CLIENTS = 20
SECONDS = 10
RATE = 5 if SANITIZED else 15  # the sanitizer build composes and encodes several times slower
PAIRS = SECONDS * RATE
WARM_UP = 3  # pairs before the clients come: the first builds the fan tables


class FanOut(TempDirTest):
    def test_twenty_clients_one_stalled_the_others_get_nine_tenths_of_the_pairs(self):
        web = Web(self)
        # The first mosaics composed (the fan tables built) and the ring empty.
        self.assertEqual(deliver(WARM_UP)["pairsShown"], WARM_UP)
        stalled = socket.socket()
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.connect((HOST, PORT))
        stalled.sendall(b"GET /stream.mjpg HTTP/1.1\r\n\r\n")
        self.addCleanup(stalled.close)
        readers = [StreamReader(keep=False) for _ in range(CLIENTS - 1)]
        for reader in readers:
            self.addCleanup(reader.stop)
        wait_for_status(lambda s: s["streamClients"] == CLIENTS, timeout=20, what="20 stream clients")

        counted = Counted()
        sim(PAIRS, RATE)
        shown = counted.wait(PAIRS)
        # Each pair shown publishes one picture, numbered on from the warm-up's.
        published = range(counted.before["pairsShown"] + 1, shown["pairsShown"] + 1)
        # A composition that waited for the stalled client would stop after a
        # picture or two and lose the rest to the full ring.
        self.assertGreaterEqual(len(published), PAIRS / 2, shown)
        for index, reader in enumerate(readers):
            with self.subTest(client=index):
                reader.wait_for_sequence(published[-1])
                self.assertIsNone(reader.error)
                received = set(reader.sequences()) & set(published)
                self.assertGreaterEqual(len(received), 0.9 * len(published), "client %d got %d of %d pictures"
                                        % (index, len(received), len(published)))
        for reader in readers:
            reader.stop()
        self.assertEqual(web.stop(), 0)
        self.assertEqual(web.sanitizer_reports(), [])


if __name__ == "__main__":
    unittest.main()
