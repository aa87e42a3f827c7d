// What fanview-web is told at its start: the command line's settings
// (web_options.hpp fills them). Written by main before any other thread
// starts; read-only from then on, by every thread.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tools/web/connection_guard.hpp"
#include "tools/web/request_rules.hpp"

constexpr int kDefaultTrackMinutes = 30;
constexpr int kMaxTrackMinutes = 1440;

// The exports' cap: a /clip.avi of more pairs gets 400.
struct ReviewLimits {
    uint64_t clipPairs = 1800;  // --clip-pairs
};

// One head of several on the group (--sensor NAME=ADDRESS): its datagrams
// are told apart by their sender's address.
struct SensorSetting {
    std::string name;     // letters, digits, '-' and '_'
    std::string address;  // an IPv4 literal
};

// Without --sensor the one sensor takes every sender's datagrams, under this name.
constexpr const char* kDefaultSensorName = "sensor";

struct WebSettings {
    ListenAddress listen;        // --listen HOST:PORT
    int cameraDevice = -1;       // --camera N; -1: black camera panel
    std::string timingLogPath;   // --timing-log FILE; empty: off
    std::string capturePath;     // --capture FILE; empty: live from the group
    std::string captureSource;   // --source ADDRESS with --capture: one sender's pairs; empty: all
    std::vector<SensorSetting> sensors;  // --sensor NAME=ADDRESS, in the order given; empty: one sensor, every sender
    double historySeconds = 20;  // --history SECONDS: the live pairs kept for review
    ReviewLimits review;         // --clip-pairs
    // --metres-per-sample M; not a number: the range scale is unknown (the
    // header carries none).
    double metresPerSample = std::numeric_limits<double>::quiet_NaN();
    int trackMinutes = kDefaultTrackMinutes;  // --track-minutes N: the live target track's length
    GuardLimits limits;  // --max-clients, --heads-per-address, --pending-heads, --head-deadline, --write-timeout
    // The server's workers, the review composers and a capture's fetch
    // readers, one each per thread: a request never waits for a composer or
    // a reader while its worker is free.
    int serverThreads = 2;
};
