// The pairs fanview-web can show again, whichever kind it serves: the live
// history (live_history.hpp, with the track and the stream the composition
// loop feeds) or a capture file's index (capture_source.hpp). The
// endpoints ask here and never which kind they have: every difference
// between the two lives in pair_source.cpp.
//
// Threads: main sets a source up before the server starts; any thread asks.
// Each call takes the locks of the values it reads, one after the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/web/pair_types.hpp"

struct CaptureSource;
struct FrameStream;
struct LiveHistory;
struct TargetTrack;

struct PairSource {
    // Live: what the composition loop keeps of each pair and shows.
    LiveHistory* history = nullptr;
    TargetTrack* track = nullptr;
    FrameStream* stream = nullptr;
    // A capture: all of it from the file's index.
    CaptureSource* capture = nullptr;
};

PairSource livePairSource(LiveHistory& history, TargetTrack& track, FrameStream& stream);
PairSource capturePairSource(CaptureSource& capture);

PairRange availablePairs(const PairSource& source);

// What the pairs come from, as an export names it: the capture's file name, or "live".
std::string sourceName(const PairSource& source);

// Copies pair `number` into `pair`.
PairLookup fetchStoredPair(const PairSource& source, uint64_t number, StoredPair& pair);

// Why `number`, outside `range` (availablePairs), cannot be shown.
PairLookup lookUpOutside(const PairSource& source, const PairRange& range, uint64_t number);

// The newest pair that can be shown. Live: the stream's last frame, with
// its JPEG as the stream's clients got it (null when nobody asked for one
// as it came); a capture: the last pair indexed,
// with no picture yet (`jpeg` null). False before the first.
struct NewestPair {
    uint64_t number = 0;
    EncodedImage jpeg;
    FramePair pair;  // with the jpeg
};
bool newestPair(const PairSource& source, NewestPair& newest);

// An answer that has no picture to give: its HTTP status and text.
struct NoPicture {
    int status = 503;
    std::string text;
};
// Before the newest pair exists.
NoPicture noNewestPair(const PairSource& source);
// When the current mosaic is empty: live, no pair has come yet; a capture
// has no current mosaic and names the way to ask by number.
NoPicture noCurrentMosaic(const PairSource& source);

// The target's track: live, the records of the last --track-minutes; a
// capture, the whole run from its index.
PairRange trackRange(const PairSource& source);
// Where a pair number lies for the track: found, or why not.
PairLookup lookUpTrackPair(const PairSource& source, uint64_t number);
// The records of pairs from .. to (inclusive, within trackRange), in order.
void trackRecords(const PairSource& source, uint64_t from, uint64_t to, std::vector<PairSummary>& records);

// The status's words about the source: "mode" ("live" or "capture"), and
// live "historySeconds" and "historyBytes", or a capture's "capture" block
// (captureStatus).
void addSourceStatus(const PairSource& source, nlohmann::json& status);

// Whether a long wait for the next pair means the sensor fell silent: live
// only; a capture is never silent.
bool silenceCounts(const PairSource& source);
