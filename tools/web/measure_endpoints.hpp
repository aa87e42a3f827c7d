// fanview-web's measuring endpoints, answered from a query string:
//   /probe?x=X&y=Y&pair=I        what mosaic pixel (X, Y) of pair I shows
//   /profile.json?beam=B&pair=I  the intensities along beam B, both packets
//   /track.json?from=I&to=J      the target's track (target_track.hpp)
//   /track.csv?from=I&to=J       the same as a spreadsheet file
// Without `pair`: the newest pair. A parameter that is not a number, or a
// pixel or beam outside the picture: 400 (query_parameters.hpp's texts). A
// pair that cannot be shown, or a track number outside the track: 404 with
// pair_source.hpp's message. registerMeasureEndpoints (web_endpoints.hpp)
// serves them.
//
// Threads: server workers. The range scale is written once, before the
// server starts.
#pragma once

#include <string>

#include "tools/web/web_answer.hpp"

// --metres-per-sample: metres per range sample, or not a number when the
// range scale is unknown (the header carries none).
void setMetresPerSample(double metres);
double metresPerSample();

Reply answerProbe(const std::string& query);
Reply answerProfile(const std::string& query);
Reply answerTrackJson(const std::string& query);
Reply answerTrackCsv(const std::string& query);
