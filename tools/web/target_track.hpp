// The target's track: the header fields of every pair (no images), for the
// track plot, /track.json and /track.csv. Live, the records of the last
// --track-minutes, far longer than the image history; a capture's track is
// the whole run, read from its index (capture_source.hpp).
//
// Thread: the composition loop records live pairs; server workers read.
// Every function takes the module's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/web/pair_source.hpp"

constexpr int kDefaultTrackMinutes = 30;
constexpr int kMaxTrackMinutes = 1440;
// Most records one answer holds (about 25 MB of JSON); a longer stretch is
// cut there and the answer names the next pair to ask from (X-Next-Pair).
constexpr uint64_t kMaxTrackRecords = 100000;

// Live: keeps the records of the last `minutes` of arrival time, and none
// before. Capture: the track reads the capture's index.
void startTargetTrack(double minutes);

// Composition loop, once per live pair.
void recordTrackPair(const PairSummary& summary);

// The numbers the track holds now: live, those kept; capture, the whole run.
PairRange trackRange();

// Where a pair number lies for the track: found, or why not (the numbers of
// pair_source.hpp).
PairLookup lookUpTrackPair(uint64_t number);

// The records of pairs from .. to (inclusive, within trackRange()), in order.
void trackRecords(uint64_t from, uint64_t to, std::vector<PairSummary>& records);

// The records as /track.json gives them: an array of objects with "pair",
// "seconds", "dataSetNumber", "beamCount", "sampleCount", "halfAngleDeg",
// "targetBeam", "targetSample", "targetValue", "secondTargetBeam",
// "secondTargetSample", "secondTargetValue"; numbers that are not finite
// are null.
std::string trackJson(const std::vector<PairSummary>& records);

// The same as CSV: a header line of those names, one line per record; a
// number that is not finite is an empty field.
std::string trackCsv(const std::vector<PairSummary>& records);

// Empty, live, kDefaultTrackMinutes (tests).
void resetTargetTrack();
