// The pairs fanview-web can show again, by number: the live history (the
// raw pairs of the last --history seconds) or a capture file's index
// (tools/web/capture_source.hpp). Whichever the program serves, the
// endpoints ask here.
//
// Numbers: live, pairs are numbered from 0 at the program's start in the
// order the composition loop takes them, and keep counting, so a number
// always means the same pair; in a capture, from 0 in file order, as
// fanview-render numbers its PNG files.
//
// Thread: the composition loop adds live pairs; server workers read. Every
// function takes the module's lock; a fetch copies the bytes out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/fan_canvas.hpp"
#include "intake/packet.hpp"

// One pair as it can be composed again.
struct StoredPair {
    uint64_t number = 0;
    // Seconds from the origin: the capture's first pair's capture time, or
    // the program's start (live). Fixed origins: a value never shifts.
    double seconds = 0.0;
    // Each datagram's capture or arrival time, nanoseconds since 1970 UTC.
    int64_t firstTimeNs = 0;
    int64_t secondTimeNs = 0;
    // The geometry in force before this pair: the squares' positions
    // depend on it (composePairAfter, display/frame_composition.hpp).
    FanGeometry geometryBefore;
    std::vector<uint8_t> first;  // the datagrams as received
    std::vector<uint8_t> second;
};

// The header fields of a pair, without its images (the target's track).
struct PairSummary {
    uint64_t number = 0;
    double seconds = 0.0;
    int64_t timeNs = 0;  // the pair's (its second datagram's) time, nanoseconds since 1970 UTC
    PacketHeader first;
    PacketHeader second;
};

// Numbers first .. first + count - 1 can be shown now.
struct PairRange {
    uint64_t first = 0;
    uint64_t count = 0;
};

enum class PairLookup {
    found,
    goneFromHistory,  // live: older than the history keeps
    notYetReceived,   // live: newer than the newest pair
    beyondCapture,    // capture: past the last pair indexed
};

// The 404 text for a lookup that found nothing: "Pair 12 is gone from the
// history.", "Pair 12 is beyond the capture.", ...
std::string pairLookupMessage(PairLookup lookup, uint64_t number);

PairRange availablePairs();

// Copies pair `number` into `pair`.
PairLookup fetchStoredPair(uint64_t number, StoredPair& pair);

// Live only (composition loop): keeps a copy of the pair just taken from the
// ring, numbers it and drops what falls out of the history. Returns its number.
uint64_t addLivePair(const PacketPair& pair, const FanGeometry& geometryBefore, int64_t firstTimeNs,
                     int64_t secondTimeNs);

// Live: history of `historySeconds` (1-600), the origin is now. Capture:
// served from capture_source.hpp (open it first).
void startLiveHistory(double historySeconds);
void startCaptureSource();
bool servingCapture();

// Bytes the live history holds now (bench, status).
uint64_t liveHistoryBytes();

// Live: seconds from the origin of a time in nanoseconds since 1970 UTC
// (the stream's frames); the history's length, seconds (status).
double liveSeconds(int64_t timeNs);
double liveHistorySeconds();

// Empty, live, default history (tests).
void resetPairSource();
