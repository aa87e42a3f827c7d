// Sections: answers, the pair shown, /probe,
// /profile.json, the track, the registration.
#include "tools/web/measure_endpoints.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "display/fan_probe.hpp"
#include "display/frame_composition.hpp"
#include "tools/web/pair_source.hpp"
#include "tools/web/query_parameters.hpp"
#include "tools/web/target_track.hpp"
#include "tools/web/web_endpoints.hpp"
#include "tools/web/json_text.hpp"
#include "tools/web/web_state.hpp"

namespace {

// --- Answers ------------------------------------------------------------------

constexpr const char* kPixelExpected = "a mosaic pixel (x 0-1199, y 0-799)";

// A mosaic coordinate: a finite decimal number, the pixel it falls in.
// False when the query lacks it or it lies outside 0 .. limit - 1.
bool pixelParameter(const std::string& query, const char* name, int limit, int& pixel)
{
    // Only the yes or no of the reading is passed on. The refusal readRealParameter writes is
    // dropped, because answerProbe gives one text for x and y together.
    std::optional<double> value;
    Reply unused;
    if (!readRealParameter(query, name, kPixelExpected, value, unused) || !value) return false;
    // Rounds down, so 12.7 is pixel 12 and -0.5 becomes -1, which is refused, not pixel 0.
    const double whole = std::floor(*value);
    // Compared as a double before the cast, so a number such as 1e300 is refused here and never
    // reaches an int it does not fit. With limit 1200, 1199.9 passes as 1199 and 1200 does not.
    if (whole < 0.0 || whole >= limit) return false;
    pixel = static_cast<int>(whole);
    return true;
}

Reply jsonAnswer(const nlohmann::json& document) { return jsonReply(jsonText(document)); }

// --- The pair shown -----------------------------------------------------------

struct ShownPair {
    // The datagrams are held here, so pointers from blockOf hold only as long as this value does.
    StoredPair stored;
    // The default header when the first packet's own does not decode.
    PacketHeader first;
    bool blockHeld = false;  // both packets hold the block the first one announces
};

// An exact fit passes, and so does a packet with bytes left over after the block.
bool holdsBlock(const std::vector<uint8_t>& packet, uint64_t blockSize)
{
    return packet.size() >= static_cast<size_t>(kPacketHeaderSize) && kPacketHeaderSize + blockSize <= packet.size();
}

// Pair `pair=` (or the newest) into `shown`; false with the refusal in `refusal`.
bool fetchShownPair(const PairSource& source, const std::string& query, ShownPair& shown, Reply& refusal)
{
    // Three steps in order: read the number, settle on the newest pair if none is given, then
    // fetch. The fetch checks the number again by its own lookup, so a live pair that leaves the
    // history after the range was read ends as a 404.
    std::optional<uint64_t> asked;
    if (!readPairNumber(query, "pair", asked, refusal)) return false;
    const PairRange range = availablePairs(source);
    // Only a query without a number stops here. With one, an empty source is left to the lookup,
    // whose message names the pair.
    if (!asked && range.count == 0) {
        refusal = textReply(404, "No pair to show yet.\n");
        return false;
    }
    // With first 40 and count 10 the newest is 49. The default is computed even when a number is
    // given; for an empty range starting at 0 it wraps, but is then not used.
    const uint64_t number = asked.value_or(range.first + range.count - 1);
    const PairLookup lookup = fetchStoredPair(source, number, shown.stored);
    if (lookup != PairLookup::found) {
        refusal = textReply(404, pairLookupMessage(lookup, number) + "\n");
        return false;
    }
    const std::vector<uint8_t>& first = shown.stored.first;
    // Whatever a failed decode left behind is replaced, so the block size and geometry below never
    // come from a half-read header.
    if (!decodeHeader(first.data(), first.size(), shown.first)) shown.first = PacketHeader{};
    const uint64_t blockSize = imageBlockSize(shown.first);
    // The second packet is measured against the first one's block size, because both images are
    // indexed with the first header's beams and samples.
    shown.blockHeld = holdsBlock(first, blockSize) && holdsBlock(shown.stored.second, blockSize);
    return true;
}

FanGeometry geometryOf(const PacketHeader& first)
{
    return FanGeometry{first.sampleCount, first.beamCount, first.halfAngleDeg};
}

// Call it only when blockHeld is true: it does not check that the packet reaches past its header.
const uint8_t* blockOf(const std::vector<uint8_t>& packet) { return packet.data() + kPacketHeaderSize; }

}  // namespace

// --- /probe ----------------------------------------------------------------------

Reply answerProbe(const PairSource& source, const WebSettings& settings, const std::string& query)
{
    // The pixel is checked before the pair is copied, so a query with both a bad pixel and an
    // unknown pair gets the 400.
    int x = 0, y = 0;
    if (!pixelParameter(query, "x", kMosaicCols, x) || !pixelParameter(query, "y", kMosaicRows, y))
        return badParameter("x and y", kPixelExpected);
    ShownPair shown;
    Reply refusal;
    if (!fetchShownPair(source, query, shown, refusal)) return refusal;
    // The number comes from the stored pair, not the query, so a page that left out `pair` learns
    // which one was measured.
    nlohmann::json answer = {{"pair", shown.stored.number}};
    // A block the packets do not hold is not drawn: the fans show 0, no cell.
    const ProbeCell cell = shown.blockHeld ? probeMosaicPixel(geometryOf(shown.first), x, y) : ProbeCell{};
    // A pixel outside both fans is a normal answer with a null fan, not a refusal.
    if (cell.fan == ProbeFan::none) {
        answer["fan"] = nullptr;
        return jsonAnswer(answer);
    }
    // Fan A shows the first packet, fan B the second.
    const bool onA = cell.fan == ProbeFan::a;
    const std::vector<uint8_t>& packet = onA ? shown.stored.first : shown.stored.second;
    answer["fan"] = onA ? "A" : "B";
    answer["beam"] = cell.beam;
    answer["sample"] = cell.sample;
    answer["bearingDeg"] = jsonNumber(cell.bearingDeg);
    // Samples lie beam after beam: with 500 samples per beam, beam 2 sample 10 is byte 1010 of the
    // block. The index is right only with the sampleCount the cell was computed from, the first
    // header's, for either packet.
    answer["intensity"] = blockOf(packet)[static_cast<size_t>(cell.beam) * shown.first.sampleCount + cell.sample];
    // Without a finite scale the key is left out, whereas /profile.json always carries its
    // metresPerSample. At 0.05 metres per sample, sample 100 gives 5.
    if (std::isfinite(settings.metresPerSample)) answer["metres"] = cell.sample * settings.metresPerSample;
    return jsonAnswer(answer);
}

// --- /profile.json ------------------------------------------------------------------

Reply answerProfile(const PairSource& source, const WebSettings& settings, const std::string& query)
{
    std::optional<uint64_t> asked;
    Reply refusal;
    if (!readWholeParameter(query, "beam", kWholeNumberExpected, asked, refusal)) return refusal;
    // The reader accepts a query without the parameter, so its absence has to be refused here,
    // with the same text as a bad word.
    if (!asked) return badParameter("beam", kWholeNumberExpected);
    const uint64_t beam = *asked;
    ShownPair shown;
    if (!fetchShownPair(source, query, shown, refusal)) return refusal;
    const int beams = shown.first.beamCount;
    const int samples = shown.first.sampleCount;
    // Checked after the fetch because the limit belongs to the pair. Comparing in 64 bits keeps a
    // huge beam from being cut to a small one: with 256 beams, 255 passes and 256 is refused.
    if (beam >= static_cast<uint64_t>(beams))
        return textReply(400, "Bad beam: pair " + std::to_string(shown.stored.number) + " has beams 0-" +
                                  std::to_string(beams - 1) + ".\n");
    // Made arrays from the start, so a pair whose block is not held answers [] and not null.
    nlohmann::json first = nlohmann::json::array(), second = nlohmann::json::array();
    if (shown.blockHeld) {
        // With 500 samples, beam 3 covers bytes 1500 to 1999 of each block.
        const size_t start = static_cast<size_t>(beam) * static_cast<size_t>(samples);
        for (int s = 0; s < samples; ++s) {
            first.push_back(blockOf(shown.stored.first)[start + s]);
            second.push_back(blockOf(shown.stored.second)[start + s]);
        }
    }
    // sampleCount is what the header announces. It stays as it is when the two lists are empty, so
    // a reader must not take it for their length.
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
bool trackStretch(const PairSource& source, const std::string& query, std::vector<PairSummary>& records, uint64_t& next, Reply& refusal)
{
    Stretch stretch;
    if (!readStretch(query, stretch, refusal)) return false;
    const PairRange range = trackRange(source);
    // Set before the early returns below, which all mean an empty list with nothing cut.
    next = 0;
    records.clear();
    // From the pair that comes next: what has come since, none yet. A page
    // polling for new records gets an empty list, not a refusal.
    if (stretch.from && *stretch.from == range.first + range.count && !stretch.to) return true;
    // Each bound given must itself lie in the track; a stretch is not trimmed to fit. When both
    // fail, the refusal names `from`.
    for (const std::optional<uint64_t>& bound : {stretch.from, stretch.to}) {
        if (!bound) continue;
        const PairLookup lookup = lookUpTrackPair(source, *bound);
        if (lookup != PairLookup::found) {
            refusal = textReply(404, pairLookupMessage(lookup, *bound) + "\n");
            return false;
        }
    }
    // Must come before the defaults below: with no records there is no newest number to compute.
    if (range.count == 0 && !stretch.from && !stretch.to) return true;  // nothing yet
    uint64_t from = stretch.from.value_or(range.first);
    uint64_t to = stretch.to.value_or(range.first + range.count - 1);
    // Also keeps the unsigned to - from below from wrapping.
    if (from > to) return true;  // one bound given, the other past it
    // Both ends are included, so to - from is one less than the number of records. Were the limit
    // 1000, 0 to 1000 would be cut to 0 to 999, with next 1000. A cut never leaves next at 0, so 0
    // can mean a whole stretch.
    if (to - from >= kMaxTrackRecords) {
        to = from + kMaxTrackRecords - 1;
        next = to + 1;
    }
    trackRecords(source, from, to, records);
    return true;
}

Reply trackAnswer(const PairSource& source, const std::string& query, bool csv)
{
    std::vector<PairSummary> records;
    uint64_t next = 0;
    Reply refusal;
    if (!trackStretch(source, query, records, next, refusal)) return refusal;
    Reply answer = csv ? textReply(200, trackCsv(records), "text/csv",
                                   {{"Content-Disposition", "attachment; filename=\"track.csv\""}})
                       : jsonReply(trackJson(records));
    // The cut is told in a header, so the JSON and the CSV bodies stay plain records. A client
    // goes on by asking with from set to this number.
    if (next != 0) answer.headers.push_back({"X-Next-Pair", std::to_string(next)});
    return answer;
}

}  // namespace

// The settings are not used; the parameter is there so that the function fits queryHandler's
// template argument.
Reply answerTrackJson(const PairSource& source, const WebSettings&, const std::string& query)
{
    return trackAnswer(source, query, false);
}

Reply answerTrackCsv(const PairSource& source, const WebSettings&, const std::string& query)
{
    return trackAnswer(source, query, true);
}

// --- The registration ---------------------------------------------------------------------

namespace {

// The measuring endpoints answer from the query and the sensor's pairs.
template <Reply (*answerQuery)(const PairSource&, const WebSettings&, const std::string&)>
RequestHandler queryHandler(WebState& web)
{
    const WebSettings& settings = web.settings;
    return perSensor(web, [&settings](ServedSensor& sensor, const Request& request) {
        return answerQuery(sensor.source, settings, request.query);
    });
}

}  // namespace

void registerMeasureEndpoints(Endpoints& endpoints, WebState& web)
{
    endpoints.push_back({"GET", "/probe", "?x=X&y=Y&pair=I", "what mosaic pixel (X, Y) of pair I shows",
                         queryHandler<answerProbe>(web)});
    endpoints.push_back({"GET", "/profile.json", "?beam=B&pair=I", "the intensities along beam B, both packets",
                         queryHandler<answerProfile>(web)});
    endpoints.push_back({"GET", "/track.json", "?from=I&to=J", "the target's track", queryHandler<answerTrackJson>(web)});
    endpoints.push_back({"GET", "/track.csv", "?from=I&to=J", "the same as CSV", queryHandler<answerTrackCsv>(web)});
}
