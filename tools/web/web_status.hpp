// The status panel's figures: the last mosaic's data set number, the
// viewer's smoothed rate, the geometry in force and the link's health since
// start, as one JSON object (/status).
//
// Threads: the composition thread notes each mosaic, the network thread the
// stream's clients; server workers read. Every function takes the status's
// lock, and statusJson takes it only once the figures of the other values
// are gathered.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "display/fan_canvas.hpp"

struct ConnectionGuard;
struct PairSource;
struct WebSettings;

// Longer than this without a pair and the link counts as silent.
constexpr double kSilentAfterSeconds = 3.0;

struct StatusFigures {
    // Composition thread.
    bool anyShown = false;
    uint8_t lastDataSetNumber = 0;
    float lastRate = 0.0f;  // pairs per second, the viewer's meter
    FanGeometry lastGeometry;
    uint64_t pairsShown = 0;
    // The last pair's time, or the status's making before the first: the
    // silence is counted from there.
    std::chrono::steady_clock::time_point lastPairTime = std::chrono::steady_clock::now();
    // Network thread.
    int streamClients = 0;
};

struct WebStatus {
    std::mutex lock;  // guards the figures
    StatusFigures figures;
};

// Composition thread, once per mosaic composed.
void noteMosaicShown(WebStatus& status, uint8_t dataSetNumber, float smoothedRate, const FanGeometry& geometry);

// Network thread: how many clients watch the stream now.
void noteStreamClients(WebStatus& status, int clients);

// {"mode":"live"|"capture","firstPair":...,"pairs":... (pair_source.hpp),
//  "dataSetNumber":...,"frameRate":...,"geometry":{...},"pairsShown":...,
//  "metresPerSample":... (--metres-per-sample),
//  the receiver's counts (linkCounts), "secondsSinceLastPair":...,
//  "silent":..., "streamClients":..., "refusals":{...} (connection_guard.hpp),
//  live: "historySeconds", "historyBytes"; a capture: "capture":{...} (capture_source.hpp),
//  and never silent}; numbers that are not yet known or not
// finite are null.
std::string statusJson(WebStatus& status, const PairSource& source, const ConnectionGuard& guard,
                       const WebSettings& settings);
