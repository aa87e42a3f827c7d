// fanview-web's command line.
#pragma once

#include <string>

#include "tools/common/command_line.hpp"
#include "tools/web/connection_guard.hpp"
#include "tools/web/request_rules.hpp"
#include "tools/web/target_track.hpp"
#include "tools/web/web_endpoints.hpp"

struct WebOptions {
    ListenAddress listen;        // --listen HOST:PORT
    int cameraDevice = -1;       // --camera N; -1: black camera panel
    std::string timingLogPath;   // --timing-log FILE; empty: off
    std::string capturePath;     // --capture FILE; empty: live from the group
    double historySeconds = 20;  // --history SECONDS: the live pairs kept for review
    ReviewLimits review;         // --clip-pairs
    double metresPerSample = 0.0;  // --metres-per-sample M; 0: no range scale
    int trackMinutes = kDefaultTrackMinutes;       // --track-minutes N: the live target track's length
    GuardLimits limits;          // --max-clients, --heads-per-address, --pending-heads, --head-deadline, --write-timeout
};

// Binds every option of `app` (named fanview-web) to `options`; --help
// lists `endpoints`.
void bindWebOptions(CLI::App& app, WebOptions& options, const Endpoints& endpoints);
