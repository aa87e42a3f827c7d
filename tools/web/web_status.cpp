#include "tools/web/web_status.hpp"

#include "intake/receiver.hpp"
#include "tools/web/connection_guard.hpp"
#include "tools/web/json_text.hpp"
#include "tools/web/pair_source.hpp"
#include "tools/web/web_settings.hpp"

using Clock = std::chrono::steady_clock;

void noteMosaicShown(WebStatus& status, uint8_t dataSetNumber, float smoothedRate, const FanGeometry& geometry)
{
    std::lock_guard<std::mutex> lock(status.lock);
    StatusFigures& figures = status.figures;
    figures.anyShown = true;
    figures.lastDataSetNumber = dataSetNumber;
    figures.lastRate = smoothedRate;
    figures.lastGeometry = geometry;
    figures.pairsShown += 1;
    figures.lastPairTime = Clock::now();
}

void noteStreamClients(WebStatus& status, int clients)
{
    std::lock_guard<std::mutex> lock(status.lock);
    status.figures.streamClients = clients;
}

std::string statusJson(WebStatus& status, const PairSource& source, const ConnectionGuard& guard,
                       const WebSettings& settings)
{
    // Every other value's figures first, each under its own lock; the
    // status's lock is never held while another is taken.
    const LinkCounts link = linkCounts();
    const PairRange pairs = availablePairs(source);
    const bool silenceCounted = silenceCounts(source);
    nlohmann::json document = {{"refusals", refusalsJson(guard)}};
    addSourceStatus(source, document);

    StatusFigures figures;
    {
        std::lock_guard<std::mutex> lock(status.lock);
        figures = status.figures;
    }
    const double silence = std::chrono::duration<double>(Clock::now() - figures.lastPairTime).count();

    const nlohmann::json unknown;  // null
    document.update({
        {"firstPair", pairs.first},
        {"pairs", pairs.count},
        {"dataSetNumber", figures.anyShown ? nlohmann::json(figures.lastDataSetNumber) : unknown},
        {"frameRate", figures.anyShown ? jsonNumber(figures.lastRate) : unknown},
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
        {"silent", silenceCounted && silence > kSilentAfterSeconds},
        {"streamClients", figures.streamClients},
    });
    return jsonText(document);
}
