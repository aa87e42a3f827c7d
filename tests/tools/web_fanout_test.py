"""fanview-web's stream fan-out in the private namespace: 20 clients watch
while fanview-sim sends for 10 s at 15 pairs/s; one of them stops reading at
once. Each of the other 19 receives at least 90 % of the pairs, every one of
them composed and encoded once."""
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import TempDirTest  # noqa: E402
from webtest import HOST, PORT, SANITIZED, StreamReader, Web, sim, wait_for_status  # noqa: E402

CLIENTS = 20
SECONDS = 10
RATE = 5 if SANITIZED else 15  # the sanitizer build composes and encodes several times slower
PAIRS = SECONDS * RATE
WARM_UP = 3  # pairs before the clients come: the first builds the fan tables


class FanOut(TempDirTest):
    def test_twenty_clients_one_stalled_the_others_get_nine_tenths_of_the_pairs(self):
        web = Web(self)
        sim(WARM_UP, RATE)
        # The first pair builds the fan tables; in a sanitizer build that
        # takes long enough for the ring to fill behind it: a warm-up pair is
        # shown or lost, and the count starts from there.
        warm = wait_for_status(lambda s: s["pairsShown"] + s["pairsLostRingFull"] == WARM_UP,
                               what="the warm-up pairs")
        warmed = warm["pairsShown"]
        stalled = socket.socket()
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.connect((HOST, PORT))
        stalled.sendall(b"GET /stream.mjpg HTTP/1.1\r\n\r\n")
        self.addCleanup(stalled.close)
        readers = [StreamReader(keep=False) for _ in range(CLIENTS - 1)]
        for reader in readers:
            self.addCleanup(reader.stop)
        wait_for_status(lambda s: s["streamClients"] == CLIENTS, timeout=20, what="20 stream clients")

        sim(PAIRS, RATE)
        shown = wait_for_status(lambda s: s["pairsShown"] == warmed + PAIRS, timeout=20, what="every pair shown")
        time.sleep(1)  # the last frame through every client's socket
        for index, reader in enumerate(readers):
            with self.subTest(client=index):
                self.assertIsNone(reader.error)
                received = set(reader.sequences()) & set(range(warmed + 1, warmed + PAIRS + 1))
                self.assertGreaterEqual(len(received), 0.9 * PAIRS, "client %d got %d of %d pairs"
                                        % (index, len(received), PAIRS))
        self.assertEqual(shown["pairsLostRingFull"], warm["pairsLostRingFull"])
        for reader in readers:
            reader.stop()
        self.assertEqual(web.stop(), 0)
        self.assertEqual(web.sanitizer_reports(), [])


if __name__ == "__main__":
    unittest.main()
