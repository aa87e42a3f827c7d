// fanview-web --capture FILE: a recorded run served by pair number from an
// index of the file (tools/traffic/capture_index.hpp), re-read as the file
// grows. Joins no group and opens no socket.
//
// Thread: openCaptureSource on the main thread; a watcher thread of this
// module extends the index while the file grows; server workers fetch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/web/pair_source.hpp"

// Indexes what the file holds now (a progress line on standard error for
// big files) and starts watching it grow. False, with a message naming the
// file and why, when it is not a capture or cannot be read.
bool openCaptureSource(const std::string& path, std::string& error);

// Stops the watcher and closes the file; no fetch may run meanwhile.
void closeCaptureSource();

PairRange capturePairRange();

// Pair `number` read back from the file through the index, never replaying
// it from its start.
PairLookup fetchCapturePair(uint64_t number, StoredPair& pair);

// The header fields of pairs from .. to (inclusive, clipped to what exists).
void captureSummaries(uint64_t from, uint64_t to, std::vector<PairSummary>& summaries);

// The status panel's capture block: {"file":..., "pairs":..., "durationSeconds":...,
// "startTime":"2026-12-16T01:02:03.456Z" (UTC, null before the first pair),
// "packetsSkipped":..., "pairsBroken":... (as fanview-render counts them),
// "growing":bool, "cutShort":bool}.
nlohmann::json captureStatus();
