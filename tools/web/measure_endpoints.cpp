// Sections: query parameters, the pair shown, /probe, /profile.json, the
// track.
#include "tools/web/measure_endpoints.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "display/fan_probe.hpp"
#include "display/frame_composition.hpp"
#include "tools/common/command_line.hpp"
#include "tools/web/json_text.hpp"
#include "tools/web/pair_source.hpp"
#include "tools/web/request_rules.hpp"
#include "tools/web/target_track.hpp"
#include "tools/web/web_settings.hpp"

namespace {

// --- Query parameters --------------------------------------------------------

enum class Parameter { absent, bad, given };

Parameter wholeParameter(const std::string& query, const char* name, uint64_t& value)
{
    std::string word;
    if (!queryValue(query, name, word)) return Parameter::absent;
    return readWholeNumber(word, 0, std::numeric_limits<uint64_t>::max(), value) ? Parameter::given : Parameter::bad;
}

// A mosaic coordinate: a finite decimal number, the pixel it falls in.
bool pixelParameter(const std::string& query, const char* name, int limit, int& pixel)
{
    std::string word;
    double value = 0.0;
    if (!queryValue(query, name, word) || !readRealNumber(word, value)) return false;
    const double whole = std::floor(value);
    if (whole < 0.0 || whole >= limit) return false;
    pixel = static_cast<int>(whole);
    return true;
}

MeasureAnswer textAnswer(int status, const std::string& text)
{
    return MeasureAnswer{status, "text/plain", text + "\n", {}};
}

MeasureAnswer jsonAnswer(const nlohmann::json& document)
{
    return MeasureAnswer{200, "application/json", jsonText(document), {}};
}

// --- The pair shown -----------------------------------------------------------

struct ShownPair {
    StoredPair stored;
    PacketHeader first;
    bool blockHeld = false;  // both packets hold the block the first one announces
};

bool holdsBlock(const std::vector<uint8_t>& packet, uint64_t blockSize)
{
    return packet.size() >= static_cast<size_t>(kPacketHeaderSize) && kPacketHeaderSize + blockSize <= packet.size();
}

// Pair `pair=` (or the newest) into `shown`; false with the refusal in `refusal`.
bool fetchShownPair(const PairSource& source, const std::string& query, ShownPair& shown, MeasureAnswer& refusal)
{
    uint64_t number = 0;
    const Parameter given = wholeParameter(query, "pair", number);
    if (given == Parameter::bad) {
        refusal = textAnswer(400, "pair: expected a whole decimal number.");
        return false;
    }
    if (given == Parameter::absent) {
        const PairRange range = availablePairs(source);
        if (range.count == 0) {
            refusal = textAnswer(404, "No pair to show yet.");
            return false;
        }
        number = range.first + range.count - 1;
    }
    const PairLookup lookup = fetchStoredPair(source, number, shown.stored);
    if (lookup != PairLookup::found) {
        refusal = textAnswer(404, pairLookupMessage(lookup, number));
        return false;
    }
    const std::vector<uint8_t>& first = shown.stored.first;
    if (!decodeHeader(first.data(), first.size(), shown.first)) shown.first = PacketHeader{};
    const uint64_t blockSize = imageBlockSize(shown.first);
    shown.blockHeld = holdsBlock(first, blockSize) && holdsBlock(shown.stored.second, blockSize);
    return true;
}

FanGeometry geometryOf(const PacketHeader& first)
{
    return FanGeometry{first.sampleCount, first.beamCount, first.halfAngleDeg};
}

const uint8_t* blockOf(const std::vector<uint8_t>& packet) { return packet.data() + kPacketHeaderSize; }

}  // namespace

// --- /probe ----------------------------------------------------------------------

MeasureAnswer answerProbe(const PairSource& source, const WebSettings& settings, const std::string& query)
{
    int x = 0, y = 0;
    if (!pixelParameter(query, "x", kMosaicCols, x) || !pixelParameter(query, "y", kMosaicRows, y))
        return textAnswer(400, "x and y: a mosaic pixel, x 0-1199 and y 0-799.");
    ShownPair shown;
    MeasureAnswer refusal;
    if (!fetchShownPair(source, query, shown, refusal)) return refusal;
    nlohmann::json answer = {{"pair", shown.stored.number}};
    // A block the packets do not hold is not drawn: the fans show 0, no cell.
    const ProbeCell cell = shown.blockHeld ? probeMosaicPixel(geometryOf(shown.first), x, y) : ProbeCell{};
    if (cell.fan == ProbeFan::none) {
        answer["fan"] = nullptr;
        return jsonAnswer(answer);
    }
    const bool onA = cell.fan == ProbeFan::a;
    const std::vector<uint8_t>& packet = onA ? shown.stored.first : shown.stored.second;
    answer["fan"] = onA ? "A" : "B";
    answer["beam"] = cell.beam;
    answer["sample"] = cell.sample;
    answer["bearingDeg"] = jsonNumber(cell.bearingDeg);
    answer["intensity"] = blockOf(packet)[static_cast<size_t>(cell.beam) * shown.first.sampleCount + cell.sample];
    if (std::isfinite(settings.metresPerSample)) answer["metres"] = cell.sample * settings.metresPerSample;
    return jsonAnswer(answer);
}

// --- /profile.json ------------------------------------------------------------------

MeasureAnswer answerProfile(const PairSource& source, const WebSettings& settings, const std::string& query)
{
    uint64_t beam = 0;
    if (wholeParameter(query, "beam", beam) != Parameter::given)
        return textAnswer(400, "beam: expected a whole decimal number.");
    ShownPair shown;
    MeasureAnswer refusal;
    if (!fetchShownPair(source, query, shown, refusal)) return refusal;
    const int beams = shown.first.beamCount;
    const int samples = shown.first.sampleCount;
    if (beam >= static_cast<uint64_t>(beams))
        return textAnswer(400, "beam: pair " + std::to_string(shown.stored.number) + " has beams 0-" +
                                   std::to_string(beams - 1) + ".");
    nlohmann::json first = nlohmann::json::array(), second = nlohmann::json::array();
    if (shown.blockHeld) {
        const size_t start = static_cast<size_t>(beam) * static_cast<size_t>(samples);
        for (int s = 0; s < samples; ++s) {
            first.push_back(blockOf(shown.stored.first)[start + s]);
            second.push_back(blockOf(shown.stored.second)[start + s]);
        }
    }
    return jsonAnswer({{"pair", shown.stored.number},
                       {"beam", beam},
                       {"beamCount", beams},
                       {"sampleCount", samples},
                       {"first", first},
                       {"second", second},
                       {"metresPerSample", jsonNumber(settings.metresPerSample)}});
}

// --- The track -------------------------------------------------------------------------

namespace {

// The stretch asked for, within the track and at most kMaxTrackRecords long,
// or the refusal. `next`: the pair to ask from when the stretch was cut.
bool trackStretch(const PairSource& source, const std::string& query, std::vector<PairSummary>& records,
                  uint64_t& next, MeasureAnswer& refusal)
{
    const PairRange range = trackRange(source);
    uint64_t from = range.first, to = range.first + range.count - 1;
    const Parameter fromGiven = wholeParameter(query, "from", from);
    const Parameter toGiven = wholeParameter(query, "to", to);
    if (fromGiven == Parameter::bad || toGiven == Parameter::bad) {
        refusal = textAnswer(400, "from and to: expected whole decimal numbers.");
        return false;
    }
    for (const auto& [given, number] : {std::make_pair(fromGiven, from), std::make_pair(toGiven, to)}) {
        if (given != Parameter::given) continue;
        const PairLookup lookup = lookUpTrackPair(source, number);
        if (lookup != PairLookup::found) {
            refusal = textAnswer(404, pairLookupMessage(lookup, number));
            return false;
        }
    }
    if (fromGiven == Parameter::given && toGiven == Parameter::given && from > to) {
        refusal = textAnswer(400, "from is after to.");
        return false;
    }
    next = 0;
    records.clear();
    if (range.count == 0 && fromGiven == Parameter::absent && toGiven == Parameter::absent) return true;  // nothing yet
    if (from > to) return true;  // one bound given, the other past it
    if (to - from >= kMaxTrackRecords) {
        to = from + kMaxTrackRecords - 1;
        next = to + 1;
    }
    trackRecords(source, from, to, records);
    return true;
}

MeasureAnswer trackAnswer(const PairSource& source, const std::string& query, bool csv)
{
    std::vector<PairSummary> records;
    uint64_t next = 0;
    MeasureAnswer refusal;
    if (!trackStretch(source, query, records, next, refusal)) return refusal;
    MeasureAnswer answer = csv ? MeasureAnswer{200,
                                               "text/csv",
                                               trackCsv(records),
                                               {{"Content-Disposition", "attachment; filename=\"track.csv\""}}}
                               : MeasureAnswer{200, "application/json", trackJson(records), {}};
    if (next != 0) answer.headers.emplace_back("X-Next-Pair", std::to_string(next));
    return answer;
}

}  // namespace

MeasureAnswer answerTrackJson(const PairSource& source, const WebSettings&, const std::string& query)
{
    return trackAnswer(source, query, false);
}

MeasureAnswer answerTrackCsv(const PairSource& source, const WebSettings&, const std::string& query)
{
    return trackAnswer(source, query, true);
}
