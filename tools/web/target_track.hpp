// The target's track: the header fields of every pair (no images), for the
// track plot, /track.json and /track.csv. Live, the records of the last
// --track-minutes, far longer than the image history, kept here; a
// capture's track is the whole run, read from its index (pair_source.hpp
// chooses).
//
// Threads: main starts it; the composition loop records live pairs; server
// workers read. Every function takes the track's lock.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "tools/web/pair_types.hpp"
#include "tools/web/web_settings.hpp"

// Most records one answer holds (about 25 MB of JSON); a longer stretch is
// cut there and the answer names the next pair to ask from (X-Next-Pair).
constexpr uint64_t kMaxTrackRecords = 100000;

struct TargetTrack {
    std::mutex lock;  // guards both
    double keptSeconds = kDefaultTrackMinutes * 60.0;  // main, in startTargetTrack
    std::deque<PairSummary> records;                  // composition loop; oldest first, numbers rising
};

// Keeps the records of the last `minutes` of arrival time, and none before.
void startTargetTrack(TargetTrack& track, double minutes);

// Composition loop, once per live pair.
void recordTrackPair(TargetTrack& track, const PairSummary& summary);

// The numbers the track holds now.
PairRange liveTrackRange(TargetTrack& track);

// Where a pair number lies for the track: found, or why not.
PairLookup lookUpLiveTrackPair(TargetTrack& track, uint64_t number);

// The records of pairs from .. to (inclusive, within the range), in order.
void liveTrackRecords(TargetTrack& track, uint64_t from, uint64_t to, std::vector<PairSummary>& records);

// The records as /track.json gives them: an array of objects with "pair",
// "seconds", "dataSetNumber", "beamCount", "sampleCount", "halfAngleDeg",
// "targetBeam", "targetSample", "targetValue", "secondTargetBeam",
// "secondTargetSample", "secondTargetValue"; numbers that are not finite
// are null.
std::string trackJson(const std::vector<PairSummary>& records);

// The same as CSV: a header line of those names, one line per record; a
// number that is not finite is an empty field.
std::string trackCsv(const std::vector<PairSummary>& records);
