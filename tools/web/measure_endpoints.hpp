// fanview-web's measuring endpoints, answered from a query string:
//   /probe?x=X&y=Y&pair=I        what mosaic pixel (X, Y) of pair I shows
//   /profile.json?beam=B&pair=I  the intensities along beam B, both packets
//   /track.json?from=I&to=J      the target's track (target_track.hpp)
//   /track.csv?from=I&to=J       the same as a spreadsheet file
// Without `pair`: the newest pair. A parameter that is not a number, or a
// pixel or beam outside the picture: 400. A pair that cannot be shown, or a
// track number outside the track: 404 with pair_source.hpp's message.
//
// Threads: server workers. The range scale is --metres-per-sample's.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct PairSource;
struct WebSettings;

// What the server sends back: web_server.cpp turns it into its reply.
struct MeasureAnswer {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // beyond the server's own
};

MeasureAnswer answerProbe(const PairSource& source, const WebSettings& settings, const std::string& query);
MeasureAnswer answerProfile(const PairSource& source, const WebSettings& settings, const std::string& query);
MeasureAnswer answerTrackJson(const PairSource& source, const WebSettings& settings, const std::string& query);
MeasureAnswer answerTrackCsv(const PairSource& source, const WebSettings& settings, const std::string& query);
