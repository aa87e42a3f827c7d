// The live history: the raw pairs of the last --history seconds, by number,
// so the page can show them again (pair_source.hpp serves them).
//
// Threads: main starts it before the composition loop and the server; the
// composition loop adds pairs; server workers read. Every function takes
// the history's lock but liveSeconds and liveSecondsNow (they read only the
// origin); a fetch copies the bytes out.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "tools/web/pair_types.hpp"

// A pair as the history holds it: only the bytes received, not
// PacketBuffer's 64 KB arrays.
struct HistoryEntry {
    int64_t firstTimeNs = 0;   // nanoseconds since 1970 UTC
    int64_t secondTimeNs = 0;
    FanGeometry geometryBefore;
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
};

struct LiveHistory {
    // Main, in startLiveHistory, before any other thread reads them.
    double historySeconds = 20.0;
    int64_t originNs = 0;  // the program's start, nanoseconds since 1970 UTC

    // Guards everything below. The composition loop appends; whichever
    // thread looks drops what has grown too old.
    std::mutex lock;
    std::deque<HistoryEntry> entries;  // oldest first
    uint64_t firstKept = 0;            // number of entries.front()
    uint64_t nextNumber = 0;           // number the next pair gets
    uint64_t bytes = 0;                // held by the entries
};

// A history of `historySeconds` (1-600) whose origin is `originNs`
// (nanoseconds since 1970; by default now). Sensors served together share
// one origin, so that their pairs' seconds line up.
void startLiveHistory(LiveHistory& history, double historySeconds, int64_t originNs = 0);

// Composition loop: keeps a copy of the pair just taken from the ring,
// numbers it and drops what falls out of the history. Returns its number.
uint64_t addLivePair(LiveHistory& history, const PacketPair& pair, const FanGeometry& geometryBefore,
                     int64_t firstTimeNs, int64_t secondTimeNs);

PairRange livePairRange(LiveHistory& history);

// Copies pair `number` into `pair`.
PairLookup fetchLivePair(LiveHistory& history, uint64_t number, StoredPair& pair);

// Seconds from the origin of a time in nanoseconds since 1970 UTC.
double liveSeconds(const LiveHistory& history, int64_t timeNs);

// The live clock now, in those seconds: a pair of `seconds` leaves the
// history once this passes seconds + historySeconds.
double liveSecondsNow(const LiveHistory& history);

// Bytes the history holds now (bench, status).
uint64_t liveHistoryBytes(LiveHistory& history);
