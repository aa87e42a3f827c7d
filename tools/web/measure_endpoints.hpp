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
// Threads: server workers.
#pragma once

#include <string>

#include "tools/web/web_answer.hpp"

struct PairSource;
struct WebSettings;

// The range scale is settings.metresPerSample.
Reply answerProbe(const PairSource& source, const WebSettings& settings, const std::string& query);
Reply answerProfile(const PairSource& source, const WebSettings& settings, const std::string& query);
Reply answerTrackJson(const PairSource& source, const WebSettings& settings, const std::string& query);
Reply answerTrackCsv(const PairSource& source, const WebSettings& settings, const std::string& query);
