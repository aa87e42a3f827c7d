#include "tools/web/capture_source.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "tools/web/json_text.hpp"

namespace {

constexpr auto kWatchPeriod = std::chrono::milliseconds(500);

// Folds what the indexer found into the shared state.
void publish(CaptureSource& capture, std::vector<IndexedPair>& added)
{
    const int64_t now = wallClockNs();
    std::lock_guard<std::mutex> guard(capture.lock);
    capture.pairs.insert(capture.pairs.end(), added.begin(), added.end());
    // Replaced, not added to: the indexer's pairing state covers the whole file so far.
    capture.counts = countsIfEndedNow(capture.indexer.pairing);
    capture.growing = captureGrowing(capture.indexer, now);
    capture.cutShort = capture.indexer.cutShort;
    // The caller reuses this vector; pairs left in it would be appended twice.
    added.clear();
}

// Watcher thread: reads on as the file grows, every kWatchPeriod.
void watchCapture(CaptureSource& capture)
{
    std::vector<IndexedPair> added;
    std::unique_lock<std::mutex> guard(capture.lock);
    // wait_for returns the predicate: false after a quiet period, which runs the body, and true
    // once `stopping` is set, which ends the thread.
    while (!capture.wake.wait_for(guard, kWatchPeriod, [&] { return capture.stopping; })) {
        // Released while the file is read, so requests go on, and because publish takes the same
        // lock and would deadlock.
        guard.unlock();
        extendCaptureIndex(capture.indexer, wallClockNs(), added, nullptr);
        publish(capture, added);
        guard.lock();
    }
}

// Subtracts as integers first, since nanoseconds since the epoch are too large for a double to
// hold exactly.
double secondsFrom(int64_t originNs, int64_t timeNs) { return static_cast<double>(timeNs - originNs) / 1e9; }

// A free reader if there is one, else the one `number` falls to.
FetchReader& takeReader(CaptureSource& capture, uint64_t number, std::unique_lock<std::mutex>& held)
{
    for (const std::unique_ptr<FetchReader>& reader : capture.readers) {
        std::unique_lock<std::mutex> attempt(reader->lock, std::try_to_lock);
        if (attempt.owns_lock()) {
            held = std::move(attempt);
            return *reader;
        }
    }
    // All are busy, so wait for one: with 4 readers, pair 10 waits for reader 2. The reader may be
    // used only while `held` owns its lock.
    FetchReader& reader = *capture.readers[number % capture.readers.size()];
    held = std::unique_lock<std::mutex>(reader.lock);
    return reader;
}

void closeFiles(CaptureSource& capture)
{
    for (const std::unique_ptr<FetchReader>& reader : capture.readers) closeSensorTraffic(reader->traffic);
    capture.readers.clear();
    closeCaptureIndexer(capture.indexer);
}

}  // namespace

CaptureSource::~CaptureSource() { closeCaptureSource(*this); }

bool openCaptureSource(CaptureSource& capture, const std::string& path, int readers, std::string& error,
                       uint32_t onlySource)
{
    closeCaptureSource(capture);
    capture.path = path;
    capture.stopping = false;
    if (!openCaptureIndexer(capture.indexer, path, error, onlySource)) return false;
    for (int i = 0; i < std::max(readers, 1); ++i) {
        capture.readers.push_back(std::make_unique<FetchReader>());
        if (!openPairReader(capture.readers.back()->traffic, path, error)) {
            error = "cannot read " + path + " as a capture: " + error;
            closeFiles(capture);
            return false;
        }
    }
    IndexProgress progress;
    progress.shown = true;
    std::vector<IndexedPair> added;
    extendCaptureIndex(capture.indexer, wallClockNs(), added, &progress);
    publish(capture, added);
    {
        std::lock_guard<std::mutex> guard(capture.lock);
        capture.open = true;
    }
    capture.watcher = std::thread(watchCapture, std::ref(capture));
    return true;
}

void closeCaptureSource(CaptureSource& capture)
{
    {
        std::lock_guard<std::mutex> guard(capture.lock);
        // Makes a second close, such as the destructor's after an explicit one, do nothing.
        if (!capture.open) return;
        capture.stopping = true;
    }
    capture.wake.notify_all();
    // Joined without the lock, which the watcher needs to see `stopping` and leave its loop.
    capture.watcher.join();
    closeFiles(capture);
    std::lock_guard<std::mutex> guard(capture.lock);
    capture.pairs.clear();
    capture.open = false;
}

PairRange capturePairRange(CaptureSource& capture)
{
    std::lock_guard<std::mutex> guard(capture.lock);
    return {0, capture.pairs.size()};
}

PairLookup fetchCapturePair(CaptureSource& capture, uint64_t number, StoredPair& pair)
{
    IndexedPair entry;
    int64_t originNs = 0;
    {
        std::lock_guard<std::mutex> guard(capture.lock);
        if (number >= capture.pairs.size()) return PairLookup::beyondCapture;
        // Copied, not referenced: the watcher may append and move the vector's elements once the
        // lock is released.
        entry = capture.pairs[number];
        originNs = capture.pairs.front().secondTimeNs;
    }
    std::unique_lock<std::mutex> held;
    FetchReader& reader = takeReader(capture, number, held);
    std::string error;
    // A pair that cannot be read is logged and then answered like a number past the end.
    if (!readIndexedPair(reader.traffic, entry, reader.first, reader.second, error)) {
        std::fprintf(stderr, "fanview-web: pair %llu of %s: %s\n", static_cast<unsigned long long>(number),
                     capture.path.c_str(), error.c_str());
        return PairLookup::beyondCapture;
    }
    pair.number = number;
    pair.seconds = secondsFrom(originNs, entry.secondTimeNs);
    pair.firstTimeNs = entry.firstTimeNs;
    pair.secondTimeNs = entry.secondTimeNs;
    pair.geometryBefore = entry.geometryBefore;
    // Taken while `held` still owns the reader, whose buffers the next fetch refills.
    pair.first = reader.first.bytes;
    pair.second = reader.second.bytes;
    return PairLookup::found;
}

void captureSummaries(CaptureSource& capture, uint64_t from, uint64_t to, std::vector<PairSummary>& summaries)
{
    summaries.clear();
    std::lock_guard<std::mutex> guard(capture.lock);
    const std::vector<IndexedPair>& pairs = capture.pairs;
    // The empty test also protects `size() - 1` below from wrapping round.
    if (pairs.empty() || from > to || from >= pairs.size()) return;
    // With 100 pairs, asking for 95 to 200 gives the five summaries 95 to 99.
    const uint64_t last = std::min<uint64_t>(to, pairs.size() - 1);
    const int64_t originNs = pairs.front().secondTimeNs;
    summaries.reserve(last - from + 1);
    for (uint64_t number = from; number <= last; ++number) {
        const IndexedPair& entry = pairs[number];
        summaries.push_back({number, secondsFrom(originNs, entry.secondTimeNs), entry.secondTimeNs, entry.first,
                             entry.second});
    }
}

nlohmann::json captureStatus(CaptureSource& capture)
{
    std::lock_guard<std::mutex> guard(capture.lock);
    if (!capture.open) return nullptr;
    const std::vector<IndexedPair>& pairs = capture.pairs;
    nlohmann::json status;
    status["file"] = capture.path;
    status["pairs"] = pairs.size();
    // Runs from the first pair's second packet to the last pair's, so a single pair lasts 0
    // seconds.
    status["durationSeconds"] =
        pairs.empty() ? jsonNumber(0.0) : jsonNumber(secondsFrom(pairs.front().secondTimeNs, pairs.back().secondTimeNs));
    status["startTime"] = pairs.empty() ? nlohmann::json(nullptr) : nlohmann::json(utcTimeText(pairs.front().secondTimeNs));
    status["packetsSkipped"] = packetsSkipped(capture.counts);
    status["pairsBroken"] = pairsBroken(capture.counts);
    status["growing"] = capture.growing;
    status["cutShort"] = capture.cutShort;
    return status;
}
