#include "tools/web/web_status.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "intake/receiver.hpp"
#include "tools/web/connection_guard.hpp"
#include "tools/web/measure_endpoints.hpp"
#include "tools/web/pair_source.hpp"
#include "tools/web/capture_source.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex statusLock;
bool anyShown = false;
uint8_t lastDataSetNumber = 0;
float lastRate = 0.0f;  // pairs per second, the viewer's meter
FanGeometry lastGeometry;
uint64_t pairsShown = 0;
int streamClients = 0;
Clock::time_point lastPairTime = Clock::now();  // or the start, before the first pair

}  // namespace

nlohmann::json jsonNumber(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(); }

nlohmann::json jsonNumber(float value)
{
    if (!std::isfinite(value)) return nlohmann::json();
    char text[32];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    double shortest = value;
    std::from_chars(text, written.ptr, shortest);
    return shortest;
}

std::string utcTimeText(int64_t timeNs)
{
    // Whole milliseconds, rounded down also before 1970.
    const int64_t milliseconds = timeNs / 1000000 - (timeNs % 1000000 < 0 ? 1 : 0);
    const int64_t seconds = milliseconds / 1000 - (milliseconds % 1000 < 0 ? 1 : 0);
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(milliseconds - seconds * 1000));
    return text;
}

std::string jsonText(const nlohmann::json& document)
{
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void noteMosaicShown(uint8_t dataSetNumber, float smoothedRate, const FanGeometry& geometry)
{
    std::lock_guard<std::mutex> lock(statusLock);
    anyShown = true;
    lastDataSetNumber = dataSetNumber;
    lastRate = smoothedRate;
    lastGeometry = geometry;
    pairsShown += 1;
    lastPairTime = Clock::now();
}

void noteStreamClients(int clients)
{
    std::lock_guard<std::mutex> lock(statusLock);
    streamClients = clients;
}

std::string statusJson()
{
    const LinkCounts link = linkCounts();
    const PairRange pairs = availablePairs();
    const bool capture = servingCapture();
    std::lock_guard<std::mutex> lock(statusLock);
    const double silence = std::chrono::duration<double>(Clock::now() - lastPairTime).count();
    const nlohmann::json unknown;  // null
    nlohmann::json status = {
        {"mode", capture ? "capture" : "live"},
        {"firstPair", pairs.first},
        {"pairs", pairs.count},
        {"dataSetNumber", anyShown ? nlohmann::json(lastDataSetNumber) : unknown},
        {"frameRate", anyShown ? jsonNumber(lastRate) : unknown},
        {"geometry",
         {{"beams", lastGeometry.beamCount},
          {"samples", lastGeometry.sampleCount},
          {"halfAngleDeg", jsonNumber(lastGeometry.halfAngleDeg)}}},
        {"pairsShown", pairsShown},
        {"metresPerSample", jsonNumber(metresPerSample())},
        {"skippedForSync", link.steps.skippedForSync},
        {"wrongPairs", link.steps.mismatched},
        {"imageBlockTooLarge", link.steps.imageBlockTooLarge},
        {"pairsLostRingFull", link.pairsLostRingFull},
        {"receiveTimeouts", link.receiveTimeouts},
        {"receiveErrors", link.receiveErrors},
        {"secondsSinceLastPair", anyShown ? jsonNumber(silence) : unknown},
        {"silent", !capture && silence > kSilentAfterSeconds},
        {"streamClients", streamClients},
        {"refusals", refusalsJson()},
    };
    if (capture) status["capture"] = captureStatus();
    else status["historySeconds"] = jsonNumber(liveHistorySeconds());
    return jsonText(status);
}

void resetWebStatus()
{
    std::lock_guard<std::mutex> lock(statusLock);
    anyShown = false;
    lastDataSetNumber = 0;
    lastRate = 0.0f;
    lastGeometry = FanGeometry{};
    pairsShown = 0;
    streamClients = 0;
    lastPairTime = Clock::now();
}
