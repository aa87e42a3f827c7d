// The status panel's figures: the last mosaic's data set number, the
// viewer's smoothed rate, the geometry in force and the link's health since
// start, as one JSON object (/status).
//
// Written by the composition thread, read by the server's threads: every
// function takes the module's lock.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "display/fan_canvas.hpp"

// Longer than this without a pair and the link counts as silent.
constexpr double kSilentAfterSeconds = 3.0;

// Composition thread, once per mosaic composed.
void noteMosaicShown(uint8_t dataSetNumber, float smoothedRate, const FanGeometry& geometry);

// Server threads: how many clients watch the stream now.
void noteStreamClients(int clients);

// {"mode":"live"|"capture","firstPair":...,"pairs":... (pair_source.hpp),
//  "dataSetNumber":...,"frameRate":...,"geometry":{...},"pairsShown":...,
//  "metresPerSample":... (--metres-per-sample),
//  the receiver's counts (linkCounts), "secondsSinceLastPair":...,
//  "silent":..., "streamClients":..., "refusals":{...} (connection_guard.hpp),
//  live: "historySeconds"; a capture: "capture":{...} (capture_source.hpp),
//  and never silent}; numbers that are not yet known or not
// finite are null.
std::string statusJson();

// A JSON number, or null when `value` is not finite (JSON has no NaN or
// infinity).
nlohmann::json jsonNumber(double value);
// The same for a float, written as the shortest decimal that reads back as
// it: 65.3f is 65.3, not 65.30000305175781.
nlohmann::json jsonNumber(float value);

// A time in nanoseconds since 1970 as UTC ISO 8601 with milliseconds:
// "2026-12-16T01:02:03.456Z" (the status, /frame.jpg's X-Time).
std::string utcTimeText(int64_t timeNs);

// `document` as the server sends it: compact, strings escaped, bytes that are
// not UTF-8 replaced.
std::string jsonText(const nlohmann::json& document);

// Nothing shown yet; the silence is counted from now (start-up, tests).
void resetWebStatus();
