#include "tools/web/target_track.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <mutex>

#ifdef FANVIEW_CAPTURE_SOURCE
#include "tools/web/capture_source.hpp"
#endif
#include "tools/web/web_status.hpp"

namespace {

std::mutex trackLock;
std::deque<PairSummary> liveRecords;  // oldest first, numbers rising
double keptSeconds = kDefaultTrackMinutes * 60.0;

std::deque<PairSummary>::const_iterator liveRecord(uint64_t number)
{
    return std::lower_bound(liveRecords.begin(), liveRecords.end(), number,
                            [](const PairSummary& record, uint64_t n) { return record.number < n; });
}

// Shortest decimal that reads back as the same double; empty when not finite.
std::string csvNumber(double value)
{
    if (!std::isfinite(value)) return "";
    char text[32];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

}  // namespace

void startTargetTrack(double minutes)
{
    std::lock_guard<std::mutex> lock(trackLock);
    keptSeconds = minutes * 60.0;
    liveRecords.clear();
}

void recordTrackPair(const PairSummary& summary)
{
    std::lock_guard<std::mutex> lock(trackLock);
    liveRecords.push_back(summary);
    // Arrival times from the program's start: the newest pair sets the window.
    while (!liveRecords.empty() && liveRecords.front().seconds < summary.seconds - keptSeconds) liveRecords.pop_front();
}

PairRange trackRange()
{
#ifdef FANVIEW_CAPTURE_SOURCE
    if (servingCapture()) return capturePairRange();
#endif
    std::lock_guard<std::mutex> lock(trackLock);
    if (liveRecords.empty()) return PairRange{};
    return PairRange{liveRecords.front().number, liveRecords.back().number - liveRecords.front().number + 1};
}

PairLookup lookUpTrackPair(uint64_t number)
{
#ifdef FANVIEW_CAPTURE_SOURCE
    if (servingCapture()) {
        const PairRange range = capturePairRange();
        return number < range.first + range.count ? PairLookup::found : PairLookup::beyondCapture;
    }
#endif
    std::lock_guard<std::mutex> lock(trackLock);
    if (liveRecords.empty() || number > liveRecords.back().number) return PairLookup::notYetReceived;
    if (number < liveRecords.front().number) return PairLookup::goneFromHistory;
    return PairLookup::found;
}

void trackRecords(uint64_t from, uint64_t to, std::vector<PairSummary>& records)
{
    records.clear();
    if (from > to) return;
#ifdef FANVIEW_CAPTURE_SOURCE
    if (servingCapture()) {
        captureSummaries(from, to, records);
        return;
    }
#endif
    std::lock_guard<std::mutex> lock(trackLock);
    for (auto record = liveRecord(from); record != liveRecords.end() && record->number <= to; ++record)
        records.push_back(*record);
}

std::string trackJson(const std::vector<PairSummary>& records)
{
    nlohmann::json array = nlohmann::json::array();
    for (const PairSummary& r : records) {
        array.push_back({{"pair", r.number},
                         {"seconds", jsonNumber(r.seconds)},
                         {"dataSetNumber", r.first.dataSetNumber},
                         {"beamCount", r.first.beamCount},
                         {"sampleCount", r.first.sampleCount},
                         {"halfAngleDeg", jsonNumber(r.first.halfAngleDeg)},
                         {"targetBeam", r.first.targetBeam},
                         {"targetSample", r.first.targetSample},
                         {"targetValue", r.first.targetValue},
                         {"secondTargetBeam", r.second.targetBeam},
                         {"secondTargetSample", r.second.targetSample},
                         {"secondTargetValue", r.second.targetValue}});
    }
    return jsonText(array);
}

std::string trackCsv(const std::vector<PairSummary>& records)
{
    std::string text =
        "pair,seconds,dataSetNumber,beamCount,sampleCount,halfAngleDeg,targetBeam,targetSample,targetValue,"
        "secondTargetBeam,secondTargetSample,secondTargetValue\n";
    for (const PairSummary& r : records) {
        const auto field = [&text](const std::string& value, char end) {
            text += value;
            text += end;
        };
        field(std::to_string(r.number), ',');
        field(csvNumber(r.seconds), ',');
        field(std::to_string(r.first.dataSetNumber), ',');
        field(std::to_string(r.first.beamCount), ',');
        field(std::to_string(r.first.sampleCount), ',');
        // The float as written in JSON: 65.3, not 65.30000305175781.
        const nlohmann::json halfAngle = jsonNumber(r.first.halfAngleDeg);
        field(halfAngle.is_null() ? "" : csvNumber(halfAngle.get<double>()), ',');
        field(std::to_string(r.first.targetBeam), ',');
        field(std::to_string(r.first.targetSample), ',');
        field(std::to_string(r.first.targetValue), ',');
        field(std::to_string(r.second.targetBeam), ',');
        field(std::to_string(r.second.targetSample), ',');
        field(std::to_string(r.second.targetValue), '\n');
    }
    return text;
}

void resetTargetTrack()
{
    std::lock_guard<std::mutex> lock(trackLock);
    keptSeconds = kDefaultTrackMinutes * 60.0;
    liveRecords.clear();
}
