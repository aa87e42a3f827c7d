"""Runs every fanview benchmark and prints one table (Markdown), with the
machine it ran on. Called by scripts/bench after the Release build:

    python3 bench/report.py BUILD_DIR

The socket benchmarks and fanview-web's stream run inside scripts/netns-run,
the viewer's end-to-end one under scripts/netns-run --display. Timings come from Google Benchmark's medians over
repetitions; every figure is wall-clock time.
"""

import json
import os
import subprocess
import sys
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NETNS_RUN = os.path.join(SOURCE, "scripts", "netns-run")
GEOMETRIES = ((64, 1000), (128, 500), (256, 255))
REPETITIONS = ["--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2"]


def run_benchmark(command):
    """Google Benchmark results by run name: the median aggregate when there
    are repetitions, else the single run."""
    output = subprocess.run(command + ["--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    results = {}
    for entry in json.loads(output)["benchmarks"]:
        if entry.get("run_type") == "aggregate" and entry.get("aggregate_name") != "median":
            continue
        results[entry["run_name"]] = entry
    return results


def microseconds(entry):
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[entry["time_unit"]]
    return entry["real_time"] * scale


def geometry_name(name, beams, samples):
    return "%s/beams:%d/samples:%d/real_time" % (name, beams, samples)


def ms(us):
    return "%.2f ms" % (us / 1000.0)


def thousands(value):
    return "{:,.0f}".format(value)


def percent(share):
    return "%.1f %%" % (100.0 * share) if share > 0 else "0 %"


def verdict(met):
    return "met" if met else "not met"


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return os.cpu_count(), model


def time_python_frame():
    """Median frame times of bench/display/python_frame.py by geometry, with
    the first Python that has OpenCV (Debian's python3-opencv serves
    /usr/bin/python3); empty when none has."""
    for python in ("/usr/bin/python3", sys.executable):
        if subprocess.run([python, "-c", "import cv2, numpy"], capture_output=True).returncode != 0:
            continue
        lines = subprocess.run([python, os.path.join(SOURCE, "bench", "display", "python_frame.py")], check=True,
                               capture_output=True, text=True).stdout.splitlines()
        return {(run["beams"], run["samples"]): run["frame_us"] for run in map(json.loads, lines)}
    return {}


def capture_index_rows(runs):
    """The capture index (fanview-web --capture) on a 1 GB capture."""
    indexing = next(run for run in runs if run["figure"] == "indexing")
    memory = next(run for run in runs if run["figure"] == "memory")
    fetches = [run for run in runs if run["figure"] == "fetch"]
    return [
        ("capture index, a %.0f MB capture of %s pairs: indexed / a plain libpcap pass over every record"
         % (indexing["bytes"] / 1e6, thousands(indexing["pairs"])),
         "%.0f / %.0f MB/s: %.2f" % (indexing["index_mb_s"], indexing["plain_mb_s"], indexing["ratio"]),
         "≥ 0.5: %s" % verdict(indexing["ratio"] >= 0.5)),
        ("capture index: bytes per pair; resident memory before it / holding it and a handle per server worker",
         "%d B; %.1f / %.1f MB" % (memory["bytes_per_pair"], memory["rss_before_kb"] / 1024.0,
                                   memory["rss_holding_kb"] / 1024.0),
         "far below the file's %.0f MB: %s" % (memory["file_mb"],
                                               verdict(memory["rss_holding_kb"] / 1024.0 < memory["file_mb"] / 10))),
        ("capture index: a random pair fetched back, " + " / ".join(
            "%s (%d thread%s)" % (run["method"], run["threads"], "" if run["threads"] == 1 else "s") for run in fetches),
         " / ".join("%.0f µs" % run["us_per_fetch"] for run in fetches), "per fetch, wall clock"),
    ]


def h5_export_rows(run):
    """fanview-render's HDF5 export of a 1 GB capture."""
    return [
        ("fanview-render to HDF5, a %d MB capture of %s pairs (fanview-sim's scene): MB/s with --no-compress / "
         "deflated / a plain libpcap pass over every record / a plain copy of the file"
         % (run["capture_mb"], thousands(run["pairs"])),
         "%d / %d / %d / %d: %.2f" % (run["uncompressed_mb_s"], run["deflated_mb_s"], run["plain_mb_s"],
                                      run["copy_mb_s"], run["uncompressed_ratio"]),
         "≥ 0.5 of the libpcap pass: %s" % verdict(run["uncompressed_ratio"] >= 0.5)),
        ("fanview-render to HDF5: file sizes uncompressed / deflated; peak resident memory on the 1 GB capture / "
         "on a quarter of it",
         "%d / %d MB; %.1f / %.1f MB" % (run["uncompressed_file_mb"], run["deflated_file_mb"],
                                         run["rss_uncompressed_mb"], run["rss_quarter_capture_mb"]),
         "flat in the capture's size: %s" % verdict(run["rss_uncompressed_mb"] < 1.25 * run["rss_quarter_capture_mb"])),
    ]


def review_rows(review):
    """fanview-web's review: the seek and the live history's memory."""
    seek, history = review["seek"], review["history"]
    per_pair = history["history_bytes"] / max(history["pairs"], 1)
    return [
        ("fanview-web --capture, /snapshot.png?pair=I for %d random I of %s pairs, median / fanview-render "
         "composing and encoding one pair (its PNG run on one thread)" % (seek["seeks"], thousands(seek["pairs"])),
         "%.1f / %.1f ms: %.2f×" % (seek["seek_ms"], seek["render_ms_per_pair"], seek["ratio"]),
         "≤ 2×: %s" % verdict(seek["ratio"] <= 2.0)),
        ("the same, median for I in the first / last third of the capture",
         "%.1f / %.1f ms" % (seek["seek_first_third_ms"], seek["seek_last_third_ms"]), "no growth with I"),
        ("fanview-web live history, --history %d at %d pairs/s of 128 × 500: bytes per pair; the history held "
         "(%d pairs composed); at the full rate" % (history["history_s"], history["rate"], history["pairs"]),
         "%s B; %.1f MB; %.1f MB" % (thousands(per_pair), history["history_bytes"] / 1e6,
                                     per_pair * history["rate"] * history["history_s"] / 1e6),
         "resident memory %.0f MB at start, %.0f MB holding it" % (history["rss_start_mb"], history["rss_mb"])),
    ]


def page_pairs_rows(runs):
    """The page drawing the pairs itself against today's JPEG pictures."""
    rows = []
    for run in (run for run in runs if run["figure"] == "bytes"):
        rows.append(("fanview-web, bytes on the wire per pair of fanview-sim's scene, %d × %d: /pair.bin gzipped / "
                     "/frame.jpg of the same pair (the two datagrams raw), mean of %d pairs"
                     % (run["beams"], run["samples"], run["pairs"]),
                     "%s / %s B: %.2f (%s B)" % (thousands(run["pair_bytes"]), thousands(run["jpeg_bytes"]),
                                                 run["ratio"], thousands(run["datagram_bytes"])),
                     "≤ 0.85: %s" % verdict(run["ratio"] <= 0.85)))
    cpu = next(run for run in runs if run["figure"] == "processor")
    rows.append(("fanview-web's processor time per pair at %d pairs/s of 128 × 500 with no client / %d clients on "
                 "/stream.mjpg / %d clients doing what the page does (/live.json, /pair.bin?run&pair=N+1, gzip); "
                 "the page's / the stream's (a JPEG is still encoded per pair with no client)"
                 % (cpu["rate"], cpu["clients"], cpu["clients"]),
                 "%.2f / %.2f / %.2f ms: %.2f" % (cpu["none"]["cpu_ms_per_pair"], cpu["stream"]["cpu_ms_per_pair"],
                                                  cpu["pairs"]["cpu_ms_per_pair"], cpu["ratio"]),
                 "≤ 0.5: %s" % verdict(cpu["ratio"] <= 0.5)))
    rows.append(("the same %d clients asking /pair.bin for no content coding (what the deflate per answer costs)"
                 % cpu["clients"], "%.2f ms" % cpu["identity"]["cpu_ms_per_pair"], ""))
    arrival = next(run for run in runs if run["figure"] == "arrival")
    rows.append(("the page drawing the pairs in headless Chromium (WebGL2 on the software renderer) at %d pairs/s: "
                 "second packet's arrival → picture drawn, median (90th percentile); of it, the answer all in → "
                 "drawn, median; pairs drawn" % arrival["rate"],
                 "%.1f (%.1f) ms; %.1f ms; %s" % (arrival["median_ms"], arrival["p90_ms"],
                                                  arrival["answer_to_drawn_median_ms"],
                                                  percent(arrival["drawn_share"])),
                 "90th percentile < 50 ms: %s" % verdict(arrival["p90_ms"] < 50.0)))
    redraw = next(run for run in runs if run["figure"] == "redraw")
    rows.append(("the page: a palette or window change → picture redrawn, software renderer, median (90th "
                 "percentile) of %d changes" % redraw["changes"],
                 "%.1f (%.1f) ms" % (redraw["median_ms"], redraw["p90_ms"]),
                 "< 16 ms: %s" % verdict(redraw["median_ms"] < 16.0)))
    return rows


def sensors_rows(runs):
    """Several heads on one group: one head against two, a stranger's flood,
    and the two ways of receiving them."""
    served = {run["case"]: run for run in runs if "case" in run}
    one, two, flooded = served["one head"], served["two heads"], served["two heads and a flood"]
    rows = [("fanview-web, one head / two heads (--sensor) at %d pairs/s each, a stream client per sensor: pair "
             "arrival → JPEG handed to the client's socket, median (90th percentile); processor time per second"
             % one["rate"],
             "%.1f (%.1f) ms, %.2f s / %.1f (%.1f) ms, %.2f s" % (one["median_ms"], one["p90_ms"], one["cpu_per_second"],
                                                                 two["median_ms"], two["p90_ms"], two["cpu_per_second"]),
             ""),
            ("fanview-web, two heads: pairs of each composed, and of both sent to their clients, quiet / while a "
             "stranger floods the group with %s datagrams/s (counted per second)" % thousands(10000),
             "%s, %s / %s, %s (%s)" % (" and ".join(percent(share) for share in two["shown_share"].values()),
                                       percent(min(1.0, two["sent_share"])),
                                       " and ".join(percent(share) for share in flooded["shown_share"].values()),
                                       percent(min(1.0, flooded["sent_share"])),
                                       thousands(flooded["stranger_counted_per_second"])),
             "every pair of both, ≥ 99 %% flooded: %s" % verdict(
                 min(two["shown_share"].values()) >= 1.0 and two["sent_share"] >= 1.0 and
                 min(flooded["shown_share"].values()) >= 0.99))]
    for flood in sorted({run["flood_per_second"] for run in runs if "design" in run}, reverse=True):
        designs = {run["design"]: run for run in runs if run.get("flood_per_second") == flood}
        rows.append(("two heads under a stranger's flood of %s datagrams/s (%s): pairs of each taken and the "
                     "receiving's processor time per second, a socket per head joined for its sender / one socket "
                     "for every sender" % (thousands(flood), "419 B each" if flood >= 10000 else "64 KB each"),
                     " / ".join("%s, %.2f s" % (" and ".join(percent(share) for share in designs[d]["taken_share"]),
                                                designs[d]["cpu_per_second"]) for d in ("per-sensor", "one-socket")),
                     "the socket per head keeps every pair: %s" % verdict(min(designs["per-sensor"]["taken_share"]) >= 1.0)))
    return rows


def main():
    build = os.path.abspath(sys.argv[1])
    cores, model = machine()
    load_before = os.getloadavg()[0]
    started = time.strftime("%Y-%m-%d %H:%M")

    frame = run_benchmark([os.path.join(build, "bench", "display", "frame_composition_bench")] + REPETITIONS)
    ring = run_benchmark([os.path.join(build, "bench", "intake", "ring_bench")] + REPETITIONS)
    receiver = run_benchmark([NETNS_RUN, os.path.join(build, "bench", "intake", "receiver_bench")])
    env = dict(os.environ, FANVIEW_BUILD=build, FANVIEW_SOURCE=SOURCE)
    e2e_lines = subprocess.run([NETNS_RUN, "--display", "python3", os.path.join(SOURCE, "bench", "e2e",
                                                                                  "arrival_to_show.py")],
                               check=True, capture_output=True, text=True, env=env).stdout.splitlines()
    e2e = {run["rate"]: run for run in (json.loads(line) for line in e2e_lines if line.startswith("{"))}
    web_lines = subprocess.run([NETNS_RUN, "python3", os.path.join(SOURCE, "bench", "e2e", "web_streaming.py")],
                               check=True, capture_output=True, text=True, env=env).stdout.splitlines()
    web = {run["clients"]: run for run in (json.loads(line) for line in web_lines if line.startswith("{"))}
    flood_lines = subprocess.run([NETNS_RUN, "python3", os.path.join(SOURCE, "bench", "e2e", "web_flood.py")],
                                 check=True, capture_output=True, text=True, env=env).stdout.splitlines()
    flood = {run["phase"]: run for run in (json.loads(line) for line in flood_lines if line.startswith("{"))}
    playback_lines = subprocess.run([NETNS_RUN, "python3", os.path.join(SOURCE, "bench", "e2e", "web_playback.py")],
                                    check=True, capture_output=True, text=True, env=env).stdout.splitlines()
    playback = next(json.loads(line) for line in playback_lines if line.startswith("{"))
    startup_lines = subprocess.run([NETNS_RUN, "--display", "python3",
                                    os.path.join(SOURCE, "bench", "e2e", "startup_loss.py")],
                                   check=True, capture_output=True, text=True, env=env).stdout.splitlines()
    startup = next(json.loads(line) for line in startup_lines if line.startswith("{"))
    readout_lines = subprocess.run([NETNS_RUN, "python3", os.path.join(SOURCE, "bench", "e2e", "measure_readout.py")],
                                   check=True, capture_output=True, text=True, env=env).stdout.splitlines()
    readout = next(json.loads(line) for line in readout_lines if line.startswith("{"))
    python_frame = time_python_frame()
    render = [json.loads(line) for line in subprocess.run(
        [NETNS_RUN, "python3", os.path.join(SOURCE, "bench", "tools", "render_throughput.py")],
        check=True, capture_output=True, text=True, env=env).stdout.splitlines() if line.startswith("{")]
    capture_index = [json.loads(line) for line in subprocess.run(
        [os.path.join(build, "bench", "tools", "capture_index_bench")],
        check=True, capture_output=True, text=True).stdout.splitlines() if line.startswith("{")]
    h5_export = next(json.loads(line) for line in subprocess.run(
        [NETNS_RUN, "python3", os.path.join(SOURCE, "bench", "tools", "h5_export.py")],
        check=True, capture_output=True, text=True, env=env).stdout.splitlines() if line.startswith("{"))
    review = {run["figure"]: run for run in (json.loads(line) for line in subprocess.run(
        [NETNS_RUN, "python3", os.path.join(SOURCE, "bench", "e2e", "web_review.py")],
        check=True, capture_output=True, text=True, env=env).stdout.splitlines() if line.startswith("{"))}
    pairs_lines = subprocess.run([NETNS_RUN, "python3", os.path.join(SOURCE, "bench", "e2e", "web_pairs.py")],
                                 check=True, capture_output=True, text=True, env=env).stdout.splitlines()
    pairs = [json.loads(line) for line in pairs_lines if line.startswith("{")]
    sensors = [json.loads(line) for line in subprocess.run(
        [NETNS_RUN, "python3", os.path.join(SOURCE, "bench", "e2e", "web_sensors.py")],
        check=True, capture_output=True, text=True, env=env).stdout.splitlines() if line.startswith("{")]
    load_after = os.getloadavg()[0]

    rows = []
    for beams, samples in GEOMETRIES:
        tables = frame[geometry_name("BM_BuildFanTables", beams, samples)]
        rows.append(("buildFanTables, %d × %d" % (beams, samples), ms(microseconds(tables)),
                     "only on a change of geometry"))

    allocations = []
    one_pass = {}
    for beams, samples in GEOMETRIES:
        mosaic = frame[geometry_name("BM_BuildMosaic", beams, samples)]
        paired = next(entry for name, entry in frame.items()
                      if name.startswith("BM_FrameAgainstPrimitives/beams:%d/samples:%d/" % (beams, samples)))
        one_pass[(beams, samples)] = paired["frame us"]
        rows.append(("composition per frame, %d × %d: the one pass / the image-library calls it replaces, each "
                     "timed alone in the same iterations (2 remaps %s, 2 colourings %s, turn and concatenations %s)"
                     % (beams, samples, ms(paired["2 remaps us"]), ms(paired["2 colourings us"]),
                        ms(paired["layout us"])),
                     "%s / %s: %.2f" % (ms(paired["frame us"]), ms(paired["primitives us"]), paired["ratio"]),
                     "≤ 0.2: %s" % verdict(paired["ratio"] <= 0.2)))
        allocations.append(mosaic["allocations"])
    one_thread = [next(entry for name, entry in frame.items()
                       if name.startswith("BM_FrameAgainstPrimitivesOneThread/beams:%d/samples:%d/" % g))
                  for g in GEOMETRIES]
    rows.append(("the same with the image library and the one pass each on one thread "
                 "(64 × 1000 / 128 × 500 / 256 × 255)",
                 " / ".join("%s / %s: %.2f" % (ms(e["frame us"]), ms(e["primitives us"]), e["ratio"])
                            for e in one_thread),
                 "≤ 0.2: %s" % verdict(all(e["ratio"] <= 0.2 for e in one_thread))))
    for beams, samples in GEOMETRIES:
        painters = next(entry for name, entry in frame.items()
                        if name.startswith("BM_Painters/beams:%d/samples:%d/" % (beams, samples)))
        names = ("plain 1 thread", "plain 2 threads", "vector 1 thread", "vector 2 threads")
        rows.append(("the one pass by painter, %d × %d: plain on 1 / 2 threads, vector (AVX2) on 1 / 2 threads"
                     % (beams, samples),
                     " / ".join(ms(painters[n + " us"]) if n + " us" in painters else "—" for n in names),
                     ""))
    rows.append(("heap allocations per composed frame (64 × 1000 / 128 × 500 / 256 × 255)",
                 " / ".join("%.0f" % a for a in allocations), "0: %s" % verdict(max(allocations) == 0)))
    if python_frame:
        rows.append(("the same frame in Python with OpenCV (cv2.remap, cv2.applyColorMap, cv2.rectangle, "
                     "cv2.vconcat, cv2.rotate, cv2.hconcat), 64 × 1000 / 128 × 500 / 256 × 255; "
                     "the one pass / it",
                     " / ".join("%s: %.2f" % (ms(python_frame[g]), one_pass[g] / python_frame[g]) for g in GEOMETRIES),
                     "< 1: %s" % verdict(all(one_pass[g] < python_frame[g] for g in GEOMETRIES))))
    else:
        rows.append(("the same frame in Python with OpenCV", "not timed: no python3-opencv", ""))
    for kind, name in (("png", "PNG files"), ("avi", "MJPG video")):
        runs = sorted((run for run in render if run.get("output") == kind), key=lambda run: run["threads"])
        one, most = runs[0], runs[-1]
        gain = most["pairs_per_s"] / one["pairs_per_s"]
        rows.append(("fanview-render, %d pairs of fanview-sim's scene into %s: pairs/s on 1 / %d threads "
                     "(processor time per pair, all threads)" % (one["pairs"], name, most["threads"]),
                     "%.1f / %.1f: %.2f (%.1f / %.1f ms)" % (one["pairs_per_s"], most["pairs_per_s"], gain,
                                                          one["processor_ms_per_pair"],
                                                          most["processor_ms_per_pair"]),
                     "≥ 1.8: %s" % verdict(gain >= 1.8)))
    quality = next(run for run in render if "video_mean_psnr_db" in run)
    rows.append(("fanview-render's video, mean PSNR of its frames against the PNG pictures of the same pairs "
                 "(JPEG 4:4:4, quality 75) / the same pictures 4:2:0 at ffmpeg's best quality",
                 "%.2f dB / %.2f dB" % (quality["video_mean_psnr_db"], quality["best_420_mean_psnr_db"]),
                 "above any 4:2:0 writer (the image library's, 28.58 dB on 270 pairs): %s"
                 % verdict(quality["video_mean_psnr_db"] > quality["best_420_mean_psnr_db"])))

    rows.extend(capture_index_rows(capture_index))
    rows.extend(h5_export_rows(h5_export))
    rows.extend(review_rows(review))

    hand_off = ring["BM_RingHandOff/real_time"]
    stamp = ring["BM_ArrivalStamp"]
    rows.append(("ring hand-off, publishPair → waitForPair → releasePair on two threads",
                 "%s pairs/s" % thousands(hand_off["pairs/s"]), ""))
    rows.append(("arrival stamp, one clock read per packet", "%.0f ns" % (microseconds(stamp) * 1000.0), ""))

    drain = next(entry for name, entry in receiver.items() if name.startswith("BM_ReceiverAgainstBareLoop"))
    rows.append(("receiver into the ring / bare recvfrom loop into one buffer, 64 KB pairs "
                 "(median of the rounds' ratios)",
                 "%s / %s pairs/s: %.2f" % (thousands(drain["receiver pairs/s"]), thousands(drain["bare pairs/s"]),
                                            drain["ratio"]),
                 "≥ 0.9: %s" % verdict(drain["ratio"] >= 0.9)))
    losses = {}
    for name, entry in receiver.items():
        if name.startswith("BM_ReceiverLoss/rate:"):
            losses[int(name.split("rate:")[1].split("/")[0])] = entry
    rates = sorted(losses)
    rows.append(("pairs lost by the receiver at %s pairs/s" % " / ".join(thousands(r) for r in rates),
                 " / ".join("%s (%d of %d)" % (percent(losses[r]["lost share"]),
                                               round(losses[r]["sent"] - losses[r]["taken"]), round(losses[r]["sent"]))
                            for r in rates),
                 "none at 30: %s" % verdict(losses[30]["lost share"] == 0)))

    e2e_rates = sorted(e2e)
    rates_text = " / ".join(str(r) for r in e2e_rates)
    rows.append(("end to end, pairs shown at %s pairs/s; from the first second on" % rates_text,
                 "%s; %s" % (" / ".join(percent(e2e[r]["shown_share"]) for r in e2e_rates),
                             " / ".join(percent(min(1.0, e2e[r]["settled_shown_share"])) for r in e2e_rates)),
                 "all at 30: %s" % verdict(e2e[30]["shown_share"] >= 1.0)))
    rows.append(("end to end, second packet's arrival → show call returned, median (90th percentile)",
                 " / ".join("%.1f (%.1f) ms" % (e2e[r]["median_ms"], e2e[r]["p90_ms"]) for r in e2e_rates),
                 "< 8 ms at 30: %s" % verdict(e2e[30]["median_ms"] < 8.0)))
    rows.append(("end to end, pictures per second at %s pairs/s" % rates_text,
                 " / ".join("%.1f" % e2e[r]["shows_per_second"] for r in e2e_rates),
                 "bounded by the key wait"))

    counts = sorted(web)
    counts_text = " / ".join(str(c) for c in counts)
    rows.append(("fanview-web, JPEG encoding per mosaic (1200 × 800, quality 80), with %s stream clients"
                 % counts_text, " / ".join(ms(web[c]["encode_ms"] * 1000.0) for c in counts), "once per mosaic"))
    rows.append(("fanview-web at %d pairs/s, pair arrival → JPEG handed to the client's socket, median (90th "
                 "percentile), %s clients" % (web[counts[0]]["rate"], counts_text),
                 " / ".join("%.1f (%.1f) ms" % (web[c]["median_ms"], web[c]["p90_ms"]) for c in counts),
                 "< 15 ms at 10: %s" % verdict(web[10]["median_ms"] < 15.0)))
    rows.append(("fanview-web, pairs sent to every client, %s clients" % counts_text,
                 " / ".join(percent(min(1.0, web[c]["sent_share"])) for c in counts),
                 "all at 10: %s" % verdict(web[10]["sent_share"] >= 1.0)))
    rows.append(("fanview-web, processor time per second (both cores together), %s clients" % counts_text,
                 " / ".join("%.2f s" % web[c]["cpu_per_second"] for c in counts), ""))
    phases = ("no flood", "flood", "after")
    rows.append(("fanview-web flooded from 127.0.0.2 (1,000 idle connections, 100 heads a byte a second, one "
                 "client opening connections until refused): a well-behaved client's /status, /snapshot.png and "
                 "page, median (worst), without / during / after the flood",
                 " / ".join("%.0f (%.0f) ms" % (flood[p]["median_ms"], flood[p]["worst_ms"]) for p in phases),
                 "all within 1 s: %s" % verdict(all(flood[p]["worst_ms"] < 1000.0 and
                                                   flood[p]["answered"] == flood[p]["requests"] for p in phases))))
    rows.append(("fanview-web flooded: stream pairs received at %d pairs/s, without / during / after the flood"
                 % 15, " / ".join(percent(min(1.0, flood[p]["stream_share"])) for p in phases),
                 "≥ 80 %% during: %s" % verdict(flood["flood"]["stream_share"] >= 0.8)))
    rows.append(("fanview-web flooded: descriptors and resident memory, at the start and at the end of each phase",
                 " / ".join("%d, %.0f MB" % (flood[p]["descriptors"], flood[p]["rss_mb"])
                            for p in ("start",) + phases), "back to the start after"))
    rows.append(("fanview-web's page in headless Chromium, live at %d pairs/s: pointer move → readout text naming "
                 "the pixel, median / 90th percentile (%d moves); the same from before the DevTools call"
                 % (readout["rate"], readout["moves"]),
                 "%.1f / %.1f ms; %.1f / %.1f ms" % (readout["event_p50_ms"], readout["event_p90_ms"],
                                                     readout["call_p50_ms"], readout["call_p90_ms"]),
                 "90th percentile < 50 ms: %s" % verdict(readout["event_p90_ms"] < 50.0)))
    rows.append(("fanview-web playing its history back to %d clients at their own positions (2 to 14 s behind "
                 "live) while %d pairs/s arrive: pairs per second each client gets; processor time per second "
                 "(the live composition alone)" % (playback["clients"], playback["rate"]),
                 "%s; %.2f s (%.2f s)" % (" / ".join("%.1f" % n for n in playback["pairs_per_second"]),
                                          playback["cpu_per_second"], playback["cpu_live_alone_per_second"]),
                 "in order, none refused: %s" % verdict(playback["in_order"] and playback["refused"] == 0)))
    rows.extend(page_pairs_rows(pairs))
    rows.extend(sensors_rows(sensors))
    rows.append(("pairs lost at start-up: fanview started %d times beside fanview-sim at %d pairs/s, "
                 "its first %d pictures each" % (startup["starts"], startup["rate"], startup["shown"]),
                 "%d (per start: %s)" % (startup["lost"], ", ".join(str(n) for n in startup["per_start"])),
                 "none: %s" % verdict(startup["lost"] == 0)))

    print("fanview benchmarks, %s: %d cores (%s), Release build; load average %.2f before, %.2f after"
          % (started, cores, model, load_before, load_after))
    print()
    print("| Measure | Figure | Goal |")
    print("|---|---|---|")
    for row in rows:
        print("| %s | %s | %s |" % row)


if __name__ == "__main__":
    main()
