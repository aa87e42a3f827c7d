// The status panel's figures: the last mosaic's data set number, the rate
// pairs arrive at, the geometry in force and the link's health since start,
// as one JSON object (/status).
//
// Threads: the composition thread notes each mosaic, the network thread the
// stream's clients; server workers read. Every function takes the status's
// lock, and statusJson takes it only once the figures of the other values
// are gathered.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "display/fan_canvas.hpp"

struct ConnectionGuard;
struct LinkCounts;
struct PairSource;
struct WebSettings;

// Longer than this without a pair and the link counts as silent: the
// page's "No data from the sensor" and no rate.
constexpr double kSilentAfterSeconds = 3.0;

// The rate is taken over the arrivals of the last kRateWindowSeconds
// before the newest, once they span kShortestRateSpanSeconds.
constexpr double kRateWindowSeconds = 5.0;
constexpr double kShortestRateSpanSeconds = 1.0;

// The rate pairs arrive at, from their arrival times (the receiver's tick
// count): a composition that fell behind and catches up changes none of
// them, so it cannot raise the rate. Pairs lost before composition lower it.
struct ArrivalWindow {
    std::deque<int64_t> ticks;  // arrivals within the window, oldest first
};

// Adds an arrival (never earlier than the one before) and drops those that
// fell out of the window. Returns the pairs per second between the first
// and the last arrival held, or NaN while they span less than
// kShortestRateSpanSeconds.
double noteArrival(ArrivalWindow& window, int64_t arrivalTicks, double ticksPerSecond);

struct StatusFigures {
    // Composition thread.
    bool anyShown = false;
    uint8_t lastDataSetNumber = 0;
    double arrivalRate = 0.0;  // pairs per second (noteArrival), NaN while not known
    FanGeometry lastGeometry;
    uint64_t pairsShown = 0;
    // The last pair's time, or the status's making before the first: the
    // silence is counted from there.
    std::chrono::steady_clock::time_point lastPairTime = std::chrono::steady_clock::now();
    // Network thread.
    int streamClients = 0;
};

struct WebStatus {
    std::mutex lock;  // guards the figures and the window
    StatusFigures figures;
    ArrivalWindow arrivals;  // composition thread
};

// Composition thread, once per mosaic composed, with its pair's arrival
// (the second datagram's tick count, platform/clock.hpp).
void noteMosaicShown(WebStatus& status, uint8_t dataSetNumber, int64_t arrivalTicks, const FanGeometry& geometry);

// Network thread: how many clients watch the stream now.
void noteStreamClients(WebStatus& status, int clients);

// {"mode":"live"|"capture","firstPair":...,"pairs":... (pair_source.hpp),
//  "dataSetNumber":...,"frameRate":... (the arrival rate; null while
//  silent),"geometry":{...},"pairsShown":...,
//  "metresPerSample":... (--metres-per-sample),
//  the receiver's counts (linkCounts), "secondsSinceLastPair":...,
//  "silent":..., "streamClients":..., "refusals":{...}, "answered":{...} (connection_guard.hpp),
//  live: "historySeconds", "historyBytes"; a capture: "capture":{...} (capture_source.hpp),
//  and never silent}; numbers that are not yet known or not
// finite are null.
// `link`: the sensor's receiver's counts (zeros on a capture).
// The same as a document, for the endpoint to add the server's own words
// ("run", the sensor's name, the unknown senders).
nlohmann::json statusDocument(WebStatus& status, const PairSource& source, const LinkCounts& link,
                              const ConnectionGuard& guard, const WebSettings& settings);
std::string statusJson(WebStatus& status, const PairSource& source, const LinkCounts& link,
                       const ConnectionGuard& guard, const WebSettings& settings);

// Its two halves: one sensor's figures (everything but the refusals and
// the answered counts), and the server's (those two).
nlohmann::json sensorStatusDocument(WebStatus& status, const PairSource& source, const LinkCounts& link,
                                    const WebSettings& settings);
nlohmann::json serverStatusDocument(const ConnectionGuard& guard);

struct UnknownSenderCounts;  // intake/unknown_senders.hpp

// {"A.B.C.D": {"datagrams": N, "secondsSinceLast": S}, ...}, and "others"
// for the senders past the ones counted one by one.
nlohmann::json unknownSendersJson(const UnknownSenderCounts& counts);
