// Sections: the live history (state, pruning), lookups, live pairs, the
// mode, the reset.
#include "tools/web/pair_source.hpp"

#include <deque>
#include <mutex>

#include "tools/traffic/capture_index.hpp"
#include "tools/web/capture_source.hpp"

namespace {

constexpr double kDefaultHistorySeconds = 20.0;

// A pair as kept: only the bytes received, not PacketBuffer's 64 KB arrays.
struct KeptPair {
    int64_t firstTimeNs = 0;
    int64_t secondTimeNs = 0;
    FanGeometry geometryBefore;
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
};

// Guards everything below. Written by the composition loop (addLivePair),
// read by the server's workers.
std::mutex sourceLock;
bool capture = false;
double historySeconds = kDefaultHistorySeconds;
int64_t originNs = 0;          // live: the program's start, nanoseconds since 1970 UTC
std::deque<KeptPair> history;  // oldest first
uint64_t firstKept = 0;        // number of history.front()
uint64_t nextNumber = 0;       // number the next live pair gets
uint64_t historyBytes = 0;

uint64_t keptBytes(const KeptPair& pair)
{
    return sizeof(KeptPair) + pair.first.capacity() + pair.second.capacity();
}

// Drops the pairs that arrived more than historySeconds before `nowNs`; the
// newest stays while the sensor is silent only as long as it is young enough.
void dropOldPairs(int64_t nowNs)
{
    const int64_t keepFrom = nowNs - static_cast<int64_t>(historySeconds * 1e9);
    while (!history.empty() && history.front().secondTimeNs < keepFrom) {
        historyBytes -= keptBytes(history.front());
        history.pop_front();
        ++firstKept;
    }
}

std::vector<uint8_t> bytesOf(const PacketBuffer& packet)
{
    const int32_t length = packet.length < 0 ? 0 : packet.length;
    return std::vector<uint8_t>(packet.bytes, packet.bytes + length);
}

}  // namespace

std::string pairLookupMessage(PairLookup lookup, uint64_t number)
{
    const std::string pair = "Pair " + std::to_string(number);
    switch (lookup) {
    case PairLookup::found: return pair + " is here.";
    case PairLookup::goneFromHistory: return pair + " is gone from the history.";
    case PairLookup::notYetReceived: return pair + " has not been received yet.";
    case PairLookup::beyondCapture: return pair + " is beyond the capture.";
    }
    return pair + " cannot be shown.";
}

PairRange availablePairs()
{
    if (servingCapture()) return capturePairRange();
    std::lock_guard<std::mutex> lock(sourceLock);
    dropOldPairs(wallClockNs());
    return PairRange{firstKept, history.size()};
}

PairLookup fetchStoredPair(uint64_t number, StoredPair& pair)
{
    if (servingCapture()) return fetchCapturePair(number, pair);
    std::lock_guard<std::mutex> lock(sourceLock);
    dropOldPairs(wallClockNs());
    if (number < firstKept) return PairLookup::goneFromHistory;
    if (number >= firstKept + history.size()) return PairLookup::notYetReceived;
    const KeptPair& kept = history[static_cast<size_t>(number - firstKept)];
    pair.number = number;
    pair.seconds = static_cast<double>(kept.secondTimeNs - originNs) / 1e9;
    pair.firstTimeNs = kept.firstTimeNs;
    pair.secondTimeNs = kept.secondTimeNs;
    pair.geometryBefore = kept.geometryBefore;
    pair.first = kept.first;
    pair.second = kept.second;
    return PairLookup::found;
}

uint64_t addLivePair(const PacketPair& pair, const FanGeometry& geometryBefore, int64_t firstTimeNs,
                     int64_t secondTimeNs)
{
    // Copied before the lock: the workers wait only for the append.
    KeptPair kept{firstTimeNs, secondTimeNs, geometryBefore, bytesOf(pair.first), bytesOf(pair.second)};
    const uint64_t bytes = keptBytes(kept);
    std::lock_guard<std::mutex> lock(sourceLock);
    history.push_back(std::move(kept));
    historyBytes += bytes;
    dropOldPairs(wallClockNs());
    return nextNumber++;
}

double liveSeconds(int64_t timeNs)
{
    std::lock_guard<std::mutex> lock(sourceLock);
    return static_cast<double>(timeNs - originNs) / 1e9;
}

void startLiveHistory(double seconds)
{
    std::lock_guard<std::mutex> lock(sourceLock);
    capture = false;
    historySeconds = seconds;
    originNs = wallClockNs();
}

void startCaptureSource()
{
    std::lock_guard<std::mutex> lock(sourceLock);
    capture = true;
}

bool servingCapture()
{
    std::lock_guard<std::mutex> lock(sourceLock);
    return capture;
}

double liveHistorySeconds()
{
    std::lock_guard<std::mutex> lock(sourceLock);
    return historySeconds;
}

uint64_t liveHistoryBytes()
{
    std::lock_guard<std::mutex> lock(sourceLock);
    return historyBytes;
}

void resetPairSource()
{
    std::lock_guard<std::mutex> lock(sourceLock);
    capture = false;
    historySeconds = kDefaultHistorySeconds;
    originNs = wallClockNs();
    history.clear();
    firstKept = 0;
    nextNumber = 0;
    historyBytes = 0;
}
