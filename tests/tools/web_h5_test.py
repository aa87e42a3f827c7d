"""fanview-web's /keep.h5: a stretch of the live history is fanview-render's
export of /keep.pcap for the same stretch (its pairs numbered from the
stretch's first, its times to the microsecond the pcap keeps), a stretch of a capture is fanview-render's export of the
capture with --from and --to; refusals as /keep.pcap's."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.hdf5 import h5py  # noqa: E402
from support.processes import TempDirTest, run, tool  # noqa: E402
from support.web import Web, deliver, get  # noqa: E402
from web_review_test import write_reviewed_capture  # noqa: E402


def datasets(f):
    """Every dataset's name and values (pair numbers and all) as numpy arrays."""
    found = {}
    f.visititems(lambda name, item: found.__setitem__(name, item[()]) if isinstance(item, h5py.Dataset) else None)
    return found


class KeepArrays(TempDirTest):
    def fetch(self, path, name):
        code, headers, body = get(path)
        self.assertEqual(code, 200, body)
        with open(self.path(name), "wb") as f:
            f.write(body)
        return headers

    def export(self, *words):
        result = run([tool("render")] + list(words), timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)

    def assertSameArrays(self, served, written, offset=0, microseconds=False):
        """The same datasets holding the same values; pair numbers in
        `served` `offset` above those `written`; with `microseconds` the
        served times cut to the microsecond a capture file keeps."""
        with h5py.File(served, "r") as a, h5py.File(written, "r") as b:
            ours, theirs = datasets(a), datasets(b)
            if microseconds:
                for field in ("firstTimeNs", "secondTimeNs"):
                    ours["pairs"][field] //= 1000
                    ours["pairs"][field] *= 1000
            self.assertEqual(sorted(ours), sorted(theirs))
            self.assertGreater(len(ours["pairs"]), 0)
            for name, values in theirs.items():
                if name == "pairs":
                    values = values.copy()
                    values["pair"] += offset
                elif name.endswith("/pair"):
                    values = values + offset
                self.assertEqual(ours[name].tobytes(), values.tobytes(), name)
            return a.attrs["source"], b.attrs["source"]

    def test_a_live_stretch_is_the_export_of_its_kept_capture(self):
        web = Web(self, "--history", 120)
        deliver(10, 128, 500, 65.0)
        self.assertEqual(deliver(10, 64, 1000, 40.0)["pairsShown"], 20)
        # Across the change of geometry.
        headers = self.fetch("/keep.h5?from=7&to=14", "served.h5")
        self.assertEqual((headers["Content-Type"], headers["Content-Disposition"]),
                         ("application/x-hdf5", 'attachment; filename="fanview-pairs-7-14.h5"'))
        self.fetch("/keep.pcap?from=7&to=14", "kept.pcap")
        for path, status, text in [("/keep.h5?from=3&to=2", 400, b"Bad stretch: from is after to.\n"),
                                   ("/keep.h5?from=a", 400, b"Bad from: a whole decimal pair number is expected.\n"),
                                   ("/keep.h5?from=18&to=40", 404, None)]:
            with self.subTest(path=path):
                code, _, body = get(path)
                self.assertEqual(code, status, body)
                if text is not None:
                    self.assertEqual(body, text)
        self.assertEqual(web.stop(), 0)
        self.assertEqual(web.sanitizer_reports(), [])

        self.export(self.path("kept.pcap"), self.path("written.h5"))
        served, written = self.assertSameArrays(self.path("served.h5"), self.path("written.h5"), offset=7,
                                                microseconds=True)
        self.assertEqual((served, written), ("live", "kept.pcap"))
        with h5py.File(self.path("served.h5"), "r") as f:
            self.assertEqual(list(f["pairs"]["pair"]), list(range(7, 15)))
            self.assertEqual(sorted(f["images"]), ["128x500", "64x1000"])

    def test_a_capture_stretch_is_fanview_renders_export_of_it(self):
        write_reviewed_capture(self.path("run.pcap"))
        web = Web(self, "--capture", self.path("run.pcap"))
        self.fetch("/keep.h5?from=8&to=20", "served.h5")
        self.fetch("/keep.h5", "whole.h5")
        code, _, body = get("/keep.h5?from=20&to=27")
        self.assertEqual((code, body), (404, b"Pair 27 is beyond the capture. The last pair is 26: mark a stretch "
                                              b"that ends there or before.\n"))
        self.assertEqual(web.stop(), 0)
        self.assertEqual(web.sanitizer_reports(), [])
        self.export("--from", "8", "--to", "20", self.path("run.pcap"), self.path("written.h5"))
        self.assertEqual(self.assertSameArrays(self.path("served.h5"), self.path("written.h5")),
                         ("run.pcap", "run.pcap"))
        self.export(self.path("run.pcap"), self.path("all.h5"))
        self.assertSameArrays(self.path("whole.h5"), self.path("all.h5"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
