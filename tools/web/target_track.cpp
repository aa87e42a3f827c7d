#include "tools/web/target_track.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "tools/web/json_text.hpp"

namespace {

// The first record numbered `number` or higher, or end(): with 5, 6 and 8 held, 7 gives 8. The
// caller must hold track.lock while it uses the iterator, since a push on the deque invalidates
// it.
std::deque<PairSummary>::const_iterator liveRecord(const TargetTrack& track, uint64_t number)
{
    return std::lower_bound(track.records.begin(), track.records.end(), number,
                            [](const PairSummary& record, uint64_t n) { return record.number < n; });
}

// Shortest decimal that reads back as the same double; empty when not finite.
std::string csvNumber(double value)
{
    if (!std::isfinite(value)) return "";
    char text[32];
    // to_chars writes no terminating zero, so written.ptr marks the end. The shortest form of a
    // double takes at most 24 characters, so it fits.
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

}  // namespace

void startTargetTrack(TargetTrack& track, double minutes)
{
    std::lock_guard<std::mutex> lock(track.lock);
    track.keptSeconds = minutes * 60.0;
    track.records.clear();
}

void recordTrackPair(TargetTrack& track, const PairSummary& summary)
{
    std::lock_guard<std::mutex> lock(track.lock);
    std::deque<PairSummary>& records = track.records;
    // With keptSeconds 600 and a new pair at 1000 s, records before 400 s go and one at exactly
    // 400 s stays.
    records.push_back(summary);
    // Arrival times from the program's start: the newest pair sets the window.
    while (!records.empty() && records.front().seconds < summary.seconds - track.keptSeconds) records.pop_front();
}

PairRange liveTrackRange(TargetTrack& track)
{
    std::lock_guard<std::mutex> lock(track.lock);
    if (track.records.empty()) return PairRange{};
    // Both ends count: 12 to 15 gives 4.
    return PairRange{track.records.front().number, track.records.back().number - track.records.front().number + 1};
}

PairLookup lookUpLiveTrackPair(TargetTrack& track, uint64_t number)
{
    std::lock_guard<std::mutex> lock(track.lock);
    // The empty test comes first because back() and front() need a record.
    if (track.records.empty() || number > track.records.back().number) return PairLookup::notYetReceived;
    if (number < track.records.front().number) return PairLookup::goneFromHistory;
    return PairLookup::found;
}

void liveTrackRecords(TargetTrack& track, uint64_t from, uint64_t to, std::vector<PairSummary>& records)
{
    // Cleared before the early return, so a reversed stretch gives an empty list, not the caller's
    // old records.
    records.clear();
    if (from > to) return;
    std::lock_guard<std::mutex> lock(track.lock);
    for (auto record = liveRecord(track, from); record != track.records.end() && record->number <= to; ++record)
        records.push_back(*record);
}

std::string trackJson(const std::vector<PairSummary>& records)
{
    nlohmann::json array = nlohmann::json::array();
    for (const PairSummary& r : records) {
        array.push_back({{"pair", r.number},
                         {"seconds", jsonNumber(r.seconds)},
                         // Whole microseconds first: they fit a double exactly, nanoseconds do not.
                         {"timeMs", static_cast<double>(r.timeNs / 1000) / 1000.0},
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
        // The fields must keep the order of the header line above; nothing else ties a value to
        // its column.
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
