// fanview-web --capture FILE: a recorded run served by pair number from an
// index of the file (tools/traffic/capture_index.hpp), re-read as the file
// grows. Joins no group and opens no socket.
//
// Threads: main opens and closes it; a watcher thread of its own extends the
// index while the file grows; server workers fetch, each through a reader
// of its own when one is free.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/traffic/capture_index.hpp"
#include "tools/web/pair_types.hpp"

// One libpcap handle for fetches: a fetch seeks its handle's stdio stream
// and reads on, so a handle serves one fetch at a time. Measured
// (bench/tools/capture_index_bench.cpp): opening a handle per fetch costs
// about 1.7 times a seek on an open one, and two workers sharing one handle
// wait on each other; so one per server thread.
struct FetchReader {
    std::mutex lock;  // held for a whole fetch: seek, skip, read
    SensorTraffic traffic;
    SensorDatagram first;
    SensorDatagram second;
};

struct CaptureSource {
    // Main, in openCaptureSource, before the watcher and the workers start.
    std::string path;
    std::vector<std::unique_ptr<FetchReader>> readers;

    // The watcher thread's after the first indexing.
    CaptureIndexer indexer;
    std::thread watcher;

    // Guards everything below. The watcher writes; the workers read.
    std::mutex lock;
    bool open = false;               // main, at the open and the close
    std::vector<IndexedPair> pairs;  // by number
    PairingCounts counts;            // as fanview-render would report them if the file ended here
    bool growing = false;
    bool cutShort = false;
    bool stopping = false;           // main, at the close
    std::condition_variable wake;    // stopping

    CaptureSource() = default;
    CaptureSource(const CaptureSource&) = delete;
    CaptureSource& operator=(const CaptureSource&) = delete;
    ~CaptureSource();  // closes it if still open
};

// Indexes what the file holds now (a progress line on standard error for
// big files), opens `readers` fetch readers and starts watching the file
// grow. False, with a message naming the file and why, when it is not a
// capture or cannot be read; the source stays closed then. `onlySource`
// (network byte order; 0: every sender) serves one sender's pairs only.
bool openCaptureSource(CaptureSource& capture, const std::string& path, int readers, std::string& error,
                       uint32_t onlySource = 0);

// Stops the watcher and closes the file; no fetch may run meanwhile.
void closeCaptureSource(CaptureSource& capture);

PairRange capturePairRange(CaptureSource& capture);

// Pair `number` read back from the file through the index, never replaying
// it from its start.
PairLookup fetchCapturePair(CaptureSource& capture, uint64_t number, StoredPair& pair);

// The header fields of pairs from .. to (inclusive, clipped to what exists).
void captureSummaries(CaptureSource& capture, uint64_t from, uint64_t to, std::vector<PairSummary>& summaries);

// The status panel's capture block: {"file":..., "pairs":..., "durationSeconds":...,
// "startTime":"2026-12-16T01:02:03.456Z" (UTC, null before the first pair),
// "packetsSkipped":..., "pairsBroken":... (as fanview-render counts them),
// "growing":bool, "cutShort":bool}. Null while closed.
nlohmann::json captureStatus(CaptureSource& capture);
