#include "tools/web/capture_source.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "tools/traffic/capture_index.hpp"
#include "tools/web/web_status.hpp"

namespace {

constexpr auto kWatchPeriod = std::chrono::milliseconds(500);
// One libpcap handle per server worker: a fetch seeks its handle's stdio
// stream and reads on, so a handle serves one fetch at a time
// (the measured choice: bench/tools/capture_index_bench.cpp).
constexpr size_t kFetchReaders = 2;

struct FetchReader {
    std::mutex lock;  // held for a whole fetch: seek, skip, read
    SensorTraffic traffic;
    SensorDatagram first;
    SensorDatagram second;
};

// The open capture. `indexer` is the watcher thread's after the first
// indexing; everything under `lock` is shared with the server's workers.
struct CaptureSource {
    std::string path;
    CaptureIndexer indexer;
    std::array<FetchReader, kFetchReaders> readers;

    std::mutex lock;
    std::vector<IndexedPair> pairs;  // by number
    PairingCounts counts;            // as fanview-render would report them if the file ended here
    bool growing = false;
    bool cutShort = false;
    bool stopping = false;
    std::condition_variable wake;  // stopping

    std::thread watcher;
};

std::unique_ptr<CaptureSource> source;

// Folds what the indexer found into the shared state.
void publish(CaptureSource& capture, std::vector<IndexedPair>& added)
{
    const int64_t now = wallClockNs();
    std::lock_guard<std::mutex> guard(capture.lock);
    capture.pairs.insert(capture.pairs.end(), added.begin(), added.end());
    capture.counts = countsIfEndedNow(capture.indexer.pairing);
    capture.growing = captureGrowing(capture.indexer, now);
    capture.cutShort = capture.indexer.cutShort;
    added.clear();
}

// Watcher thread: reads on as the file grows, every kWatchPeriod.
void watchCapture(CaptureSource& capture)
{
    std::vector<IndexedPair> added;
    std::unique_lock<std::mutex> guard(capture.lock);
    while (!capture.wake.wait_for(guard, kWatchPeriod, [&] { return capture.stopping; })) {
        guard.unlock();
        extendCaptureIndex(capture.indexer, wallClockNs(), added, nullptr);
        publish(capture, added);
        guard.lock();
    }
}

double secondsFrom(int64_t originNs, int64_t timeNs) { return static_cast<double>(timeNs - originNs) / 1e9; }

// A free reader if there is one, else the one `number` falls to.
FetchReader& takeReader(CaptureSource& capture, uint64_t number, std::unique_lock<std::mutex>& held)
{
    for (FetchReader& reader : capture.readers) {
        std::unique_lock<std::mutex> attempt(reader.lock, std::try_to_lock);
        if (attempt.owns_lock()) {
            held = std::move(attempt);
            return reader;
        }
    }
    FetchReader& reader = capture.readers[number % kFetchReaders];
    held = std::unique_lock<std::mutex>(reader.lock);
    return reader;
}

}  // namespace

bool openCaptureSource(const std::string& path, std::string& error)
{
    closeCaptureSource();
    auto capture = std::make_unique<CaptureSource>();
    capture->path = path;
    if (!openCaptureIndexer(capture->indexer, path, error)) return false;
    for (FetchReader& reader : capture->readers) {
        if (!openPairReader(reader.traffic, path, error)) {
            error = "cannot read " + path + " as a capture: " + error;
            for (FetchReader& opened : capture->readers) closeSensorTraffic(opened.traffic);
            closeCaptureIndexer(capture->indexer);
            return false;
        }
    }
    IndexProgress progress;
    progress.shown = true;
    std::vector<IndexedPair> added;
    extendCaptureIndex(capture->indexer, wallClockNs(), added, &progress);
    publish(*capture, added);
    source = std::move(capture);
    source->watcher = std::thread(watchCapture, std::ref(*source));
    return true;
}

void closeCaptureSource()
{
    if (!source) return;
    {
        std::lock_guard<std::mutex> guard(source->lock);
        source->stopping = true;
    }
    source->wake.notify_all();
    source->watcher.join();
    for (FetchReader& reader : source->readers) closeSensorTraffic(reader.traffic);
    closeCaptureIndexer(source->indexer);
    source.reset();
}

PairRange capturePairRange()
{
    if (!source) return {};
    std::lock_guard<std::mutex> guard(source->lock);
    return {0, source->pairs.size()};
}

PairLookup fetchCapturePair(uint64_t number, StoredPair& pair)
{
    if (!source) return PairLookup::beyondCapture;
    IndexedPair entry;
    int64_t originNs = 0;
    {
        std::lock_guard<std::mutex> guard(source->lock);
        if (number >= source->pairs.size()) return PairLookup::beyondCapture;
        entry = source->pairs[number];
        originNs = source->pairs.front().secondTimeNs;
    }
    std::unique_lock<std::mutex> held;
    FetchReader& reader = takeReader(*source, number, held);
    std::string error;
    if (!readIndexedPair(reader.traffic, entry, reader.first, reader.second, error)) {
        std::fprintf(stderr, "fanview-web: pair %llu of %s: %s\n", static_cast<unsigned long long>(number),
                     source->path.c_str(), error.c_str());
        return PairLookup::beyondCapture;
    }
    pair.number = number;
    pair.seconds = secondsFrom(originNs, entry.secondTimeNs);
    pair.firstTimeNs = entry.firstTimeNs;
    pair.secondTimeNs = entry.secondTimeNs;
    pair.geometryBefore = entry.geometryBefore;
    pair.first = reader.first.bytes;
    pair.second = reader.second.bytes;
    return PairLookup::found;
}

void captureSummaries(uint64_t from, uint64_t to, std::vector<PairSummary>& summaries)
{
    summaries.clear();
    if (!source) return;
    std::lock_guard<std::mutex> guard(source->lock);
    const std::vector<IndexedPair>& pairs = source->pairs;
    if (pairs.empty() || from > to || from >= pairs.size()) return;
    const uint64_t last = std::min<uint64_t>(to, pairs.size() - 1);
    const int64_t originNs = pairs.front().secondTimeNs;
    summaries.reserve(last - from + 1);
    for (uint64_t number = from; number <= last; ++number) {
        const IndexedPair& entry = pairs[number];
        summaries.push_back({number, secondsFrom(originNs, entry.secondTimeNs), entry.secondTimeNs, entry.first,
                             entry.second});
    }
}

nlohmann::json captureStatus()
{
    if (!source) return nullptr;
    std::lock_guard<std::mutex> guard(source->lock);
    const std::vector<IndexedPair>& pairs = source->pairs;
    nlohmann::json status;
    status["file"] = source->path;
    status["pairs"] = pairs.size();
    status["durationSeconds"] =
        pairs.empty() ? jsonNumber(0.0) : jsonNumber(secondsFrom(pairs.front().secondTimeNs, pairs.back().secondTimeNs));
    status["startTime"] = pairs.empty() ? nlohmann::json(nullptr) : nlohmann::json(utcTimeText(pairs.front().secondTimeNs));
    status["packetsSkipped"] = packetsSkipped(source->counts);
    status["pairsBroken"] = pairsBroken(source->counts);
    status["growing"] = source->growing;
    status["cutShort"] = source->cutShort;
    return status;
}
