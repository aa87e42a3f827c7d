#include "tools/web/web_status.hpp"

#include <limits>

#include "intake/receiver.hpp"
#include "intake/unknown_senders.hpp"
#include "platform/clock.hpp"
#include "tools/common/ipv4_text.hpp"
#include "tools/web/connection_guard.hpp"
#include "tools/web/json_text.hpp"
#include "tools/web/pair_source.hpp"
#include "tools/web/web_settings.hpp"

using Clock = std::chrono::steady_clock;

double noteArrival(ArrivalWindow& window, int64_t arrivalTicks, double ticksPerSecond)
{
    std::deque<int64_t>& ticks = window.ticks;
    // Added before the trimming: the newest arrival is at distance 0 from itself, so the loop
    // below stops at it at the latest and front() is always valid.
    ticks.push_back(arrivalTicks);
    const double windowTicks = kRateWindowSeconds * ticksPerSecond;
    while (static_cast<double>(arrivalTicks - ticks.front()) > windowTicks) ticks.pop_front();
    const double span = static_cast<double>(arrivalTicks - ticks.front()) / ticksPerSecond;
    // Also keeps a lone arrival, whose span is 0, from reaching the division.
    if (span < kShortestRateSpanSeconds) return std::numeric_limits<double>::quiet_NaN();
    // Counts the intervals, not the arrivals: 11 arrivals spanning 2 s make 10 / 2 = 5 pairs per
    // second.
    return static_cast<double>(ticks.size() - 1) / span;
}

void noteMosaicShown(WebStatus& status, uint8_t dataSetNumber, int64_t arrivalTicks, const FanGeometry& geometry)
{
    const double ticksPerSecond = readTickFrequency();
    std::lock_guard<std::mutex> lock(status.lock);
    StatusFigures& figures = status.figures;
    figures.anyShown = true;
    figures.lastDataSetNumber = dataSetNumber;
    figures.arrivalRate = noteArrival(status.arrivals, arrivalTicks, ticksPerSecond);
    figures.lastGeometry = geometry;
    figures.pairsShown += 1;
    figures.lastPairTime = Clock::now();
}

void noteStreamClients(WebStatus& status, int clients)
{
    std::lock_guard<std::mutex> lock(status.lock);
    status.figures.streamClients = clients;
}

nlohmann::json sensorStatusDocument(WebStatus& status, const PairSource& source, const LinkCounts& link,
                                    const WebSettings& settings)
{
    // Every other value's figures first, each under its own lock; the
    // status's lock is never held while another is taken.
    const PairRange pairs = availablePairs(source);
    const bool silenceCounted = silenceCounts(source);
    nlohmann::json document = nlohmann::json::object();
    addSourceStatus(source, document);

    StatusFigures figures;
    {
        std::lock_guard<std::mutex> lock(status.lock);
        figures = status.figures;
    }
    const double silence = std::chrono::duration<double>(Clock::now() - figures.lastPairTime).count();
    // One rule for the banner and the rate: while silent, no rate.
    const bool silent = silenceCounted && silence > kSilentAfterSeconds;

    const nlohmann::json unknown;  // null
    document.update({
        {"firstPair", pairs.first},
        {"pairs", pairs.count},
        {"dataSetNumber", figures.anyShown ? nlohmann::json(figures.lastDataSetNumber) : unknown},
        {"frameRate", figures.anyShown && !silent ? jsonNumber(figures.arrivalRate) : unknown},
        {"geometry",
         {{"beams", figures.lastGeometry.beamCount},
          {"samples", figures.lastGeometry.sampleCount},
          {"halfAngleDeg", jsonNumber(figures.lastGeometry.halfAngleDeg)}}},
        {"pairsShown", figures.pairsShown},
        {"metresPerSample", jsonNumber(settings.metresPerSample)},
        {"skippedForSync", link.steps.skippedForSync},
        {"wrongPairs", link.steps.mismatched},
        {"imageBlockTooLarge", link.steps.imageBlockTooLarge},
        {"pairsLostRingFull", link.pairsLostRingFull},
        {"receiveTimeouts", link.receiveTimeouts},
        {"receiveErrors", link.receiveErrors},
        {"secondsSinceLastPair", figures.anyShown ? jsonNumber(silence) : unknown},
        {"silent", silent},
        {"streamClients", figures.streamClients},
    });
    return document;
}

nlohmann::json serverStatusDocument(const ConnectionGuard& guard)
{
    return {{"refusals", refusalsJson(guard)}, {"answered", answeredJson(guard)}};
}

nlohmann::json statusDocument(WebStatus& status, const PairSource& source, const LinkCounts& link,
                              const ConnectionGuard& guard, const WebSettings& settings)
{
    nlohmann::json document = sensorStatusDocument(status, source, link, settings);
    document.update(serverStatusDocument(guard));
    return document;
}

std::string statusJson(WebStatus& status, const PairSource& source, const LinkCounts& link,
                       const ConnectionGuard& guard, const WebSettings& settings)
{
    return jsonText(statusDocument(status, source, link, guard, settings));
}

nlohmann::json unknownSendersJson(const UnknownSenderCounts& counts)
{
    const int64_t now = readTickCount();
    const double ticksPerSecond = readTickFrequency();
    const auto entry = [now, ticksPerSecond](const SenderCount& count) {
        return nlohmann::json{{"datagrams", count.datagrams},
                              {"secondsSinceLast", jsonNumber(static_cast<double>(now - count.lastTicks) / ticksPerSecond)}};
    };
    nlohmann::json senders = nlohmann::json::object();
    for (const auto& [address, count] : counts.senders) senders[ipv4Text(address)] = entry(count);
    if (counts.others.datagrams > 0) senders["others"] = entry(counts.others);
    return senders;
}
