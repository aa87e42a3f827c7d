#include "tools/web/live_history.hpp"

#include "tools/traffic/capture_index.hpp"  // wallClockNs

namespace {

// Counts capacity, the memory really held. An entry must measure the same when added and when
// dropped, or the running total drifts.
uint64_t entryBytes(const HistoryEntry& entry)
{
    return sizeof(HistoryEntry) + entry.first.capacity() + entry.second.capacity();
}

// Under the history's lock: drops the pairs that arrived more than
// historySeconds before `nowNs`; the newest stays while the sensor is silent
// only as long as it is young enough.
void dropOldPairs(LiveHistory& history, int64_t nowNs)
{
    const int64_t keepFrom = nowNs - static_cast<int64_t>(history.historySeconds * 1e9);
    // Stops at the first pair young enough, which relies on arrival times not going back. With 20
    // seconds kept, a pair exactly 20 seconds old stays.
    while (!history.entries.empty() && history.entries.front().secondTimeNs < keepFrom) {
        history.bytes -= entryBytes(history.entries.front());
        history.entries.pop_front();
        ++history.firstKept;
    }
}

std::vector<uint8_t> bytesOf(const PacketBuffer& packet)
{
    // A negative length would put the end of the range before its start, so it counts as empty.
    const int32_t length = packet.length < 0 ? 0 : packet.length;
    return std::vector<uint8_t>(packet.bytes, packet.bytes + length);
}

}  // namespace

void startLiveHistory(LiveHistory& history, double historySeconds, int64_t originNs)
{
    std::lock_guard<std::mutex> lock(history.lock);
    history.historySeconds = historySeconds;
    history.originNs = originNs != 0 ? originNs : wallClockNs();
}

uint64_t addLivePair(LiveHistory& history, const PacketPair& pair, const FanGeometry& geometryBefore,
                     int64_t firstTimeNs, int64_t secondTimeNs)
{
    // Copied before the lock: the workers wait only for the append.
    HistoryEntry entry{firstTimeNs, secondTimeNs, geometryBefore, bytesOf(pair.first), bytesOf(pair.second)};
    // Measured before the move below empties the entry's vectors.
    const uint64_t bytes = entryBytes(entry);
    std::lock_guard<std::mutex> lock(history.lock);
    history.entries.push_back(std::move(entry));
    history.bytes += bytes;
    dropOldPairs(history, wallClockNs());
    return history.nextNumber++;
}

PairRange livePairRange(LiveHistory& history)
{
    std::lock_guard<std::mutex> lock(history.lock);
    dropOldPairs(history, wallClockNs());
    return PairRange{history.firstKept, history.entries.size()};
}

PairLookup fetchLivePair(LiveHistory& history, uint64_t number, StoredPair& pair)
{
    std::lock_guard<std::mutex> lock(history.lock);
    dropOldPairs(history, wallClockNs());
    if (number < history.firstKept) return PairLookup::goneFromHistory;
    // With firstKept 40 and three entries, 39 is gone, 40 to 42 are found and 43 is not yet
    // received.
    if (number >= history.firstKept + history.entries.size()) return PairLookup::notYetReceived;
    const HistoryEntry& entry = history.entries[static_cast<size_t>(number - history.firstKept)];
    pair.number = number;
    pair.seconds = liveSeconds(history, entry.secondTimeNs);
    pair.firstTimeNs = entry.firstTimeNs;
    pair.secondTimeNs = entry.secondTimeNs;
    pair.geometryBefore = entry.geometryBefore;
    pair.first = entry.first;
    pair.second = entry.second;
    return PairLookup::found;
}

double liveSeconds(const LiveHistory& history, int64_t timeNs)
{
    return static_cast<double>(timeNs - history.originNs) / 1e9;
}

double liveSecondsNow(const LiveHistory& history) { return liveSeconds(history, wallClockNs()); }

// Drops nothing first, so the total may include pairs already too old to fetch.
uint64_t liveHistoryBytes(LiveHistory& history)
{
    std::lock_guard<std::mutex> lock(history.lock);
    return history.bytes;
}
