#include "tools/web/web_status.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "intake/receiver.hpp"
#include "tools/web/connection_guard.hpp"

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

std::string count(uint64_t value) { return std::to_string(value); }

}  // namespace

std::string jsonNumber(double value)
{
    if (!std::isfinite(value)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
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
    std::lock_guard<std::mutex> lock(statusLock);
    const double silence = std::chrono::duration<double>(Clock::now() - lastPairTime).count();
    std::string json = "{";
    json += "\"dataSetNumber\":" + (anyShown ? count(lastDataSetNumber) : "null");
    json += ",\"frameRate\":" + (anyShown ? jsonNumber(lastRate) : "null");
    json += ",\"geometry\":{\"beams\":" + count(static_cast<uint64_t>(lastGeometry.beamCount)) +
            ",\"samples\":" + count(static_cast<uint64_t>(lastGeometry.sampleCount)) +
            ",\"halfAngleDeg\":" + jsonNumber(lastGeometry.halfAngleDeg) + "}";
    json += ",\"pairsShown\":" + count(pairsShown);
    json += ",\"skippedForSync\":" + count(link.steps.skippedForSync);
    json += ",\"wrongPairs\":" + count(link.steps.mismatched);
    json += ",\"imageBlockTooLarge\":" + count(link.steps.imageBlockTooLarge);
    json += ",\"pairsLostRingFull\":" + count(link.pairsLostRingFull);
    json += ",\"receiveTimeouts\":" + count(link.receiveTimeouts);
    json += ",\"receiveErrors\":" + count(link.receiveErrors);
    json += ",\"secondsSinceLastPair\":" + (anyShown ? jsonNumber(silence) : "null");
    json += std::string(",\"silent\":") + (silence > kSilentAfterSeconds ? "true" : "false");
    json += ",\"streamClients\":" + std::to_string(streamClients);
    json += "," + refusalsJson();
    json += "}";
    return json;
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
