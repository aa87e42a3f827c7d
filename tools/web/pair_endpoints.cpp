// The pairs themselves, for the page that draws them: /pair.bin (a pair's
// datagrams as received, with the composer's plan of it), /live.json (the
// live edge) and /fan-tables.bin (a geometry's resampling map). The wire is
// little-endian throughout; docs/browser.md describes it.
//
// Sections: the envelope of a pair; the tables of a geometry; answers by
// number (validators, cache headers, gzip); the endpoints.
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>

#include "display/bilinear_weights.hpp"
#include "display/fan_tables.hpp"
#include "display/frame_composition.hpp"
#include "tools/web/coded_pairs.hpp"
#include "tools/web/gzip_coding.hpp"
#include "tools/web/json_text.hpp"
#include "tools/web/query_parameters.hpp"
#include "tools/web/request_rules.hpp"
#include "tools/web/web_endpoints.hpp"
#include "tools/web/web_state.hpp"

namespace {

// /pair.bin for the next pair to arrive waits this long for it.
constexpr std::chrono::milliseconds kNextPairWait(2000);
// A pair once numbered and a geometry's tables never change.
constexpr const char* kImmutable = "public, max-age=31536000, immutable";
constexpr const char* kGeometryExpected = "a geometry B-S-HHHHHHHH (beams, samples, the half angle's float bits)";
constexpr const char* kOtherRun = "That pair is from another run of the server; reload the page.\n";

// --- The envelope of a pair ------------------------------------------------------------

void appendU32(std::string& bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void appendI32(std::string& bytes, int32_t value) { appendU32(bytes, static_cast<uint32_t>(value)); }

void appendI16(std::string& bytes, int16_t value)
{
    const uint16_t bits = static_cast<uint16_t>(value);
    bytes.push_back(static_cast<char>(bits & 0xFF));
    bytes.push_back(static_cast<char>(bits >> 8));
}

uint32_t floatBits(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// "B-S-HHHHHHHH": beams, samples and the half angle's float bits, so that
// a geometry names its tables exactly (an angle that is not a number too).
std::string geometryKey(const FanGeometry& geometry)
{
    char bits[9];
    std::snprintf(bits, sizeof bits, "%08x", static_cast<unsigned>(floatBits(geometry.halfAngleDeg)));
    return std::to_string(geometry.beamCount) + "-" + std::to_string(geometry.sampleCount) + "-" + bits;
}

bool readHeaderCount(const std::string& word, int32_t& count)
{
    uint32_t value = 0;
    const char* end = word.data() + word.size();
    const std::from_chars_result read = std::from_chars(word.data(), end, value);
    if (word.empty() || read.ec != std::errc() || read.ptr != end || value > UINT16_MAX) return false;
    count = static_cast<int32_t>(value);
    return true;
}

// The inverse of geometryKey; the counts are the header's 16-bit fields.
bool parseGeometryKey(const std::string& key, FanGeometry& geometry)
{
    const size_t dash = key.find('-');
    const size_t second = dash == std::string::npos ? dash : key.find('-', dash + 1);
    if (second == std::string::npos) return false;
    const std::string bits = key.substr(second + 1);
    if (bits.size() != 8 || bits.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    if (!readHeaderCount(key.substr(0, dash), geometry.beamCount) ||
        !readHeaderCount(key.substr(dash + 1, second - dash - 1), geometry.sampleCount))
        return false;
    uint32_t value = 0;
    std::from_chars(bits.data(), bits.data() + bits.size(), value, 16);
    std::memcpy(&geometry.halfAngleDeg, &value, sizeof value);
    return true;
}

bool allZero(const FanGeometry& geometry)
{
    return geometry.beamCount == 0 && geometry.sampleCount == 0 && floatBits(geometry.halfAngleDeg) == 0;
}

nlohmann::json markerJson(const TargetMarker& marker)
{
    return {{"row", marker.row}, {"col", marker.col}, {"drawn", marker.drawn}};
}

// "FVP1", the JSON's length, the JSON, then both datagrams as received.
std::string pairEnvelope(const StoredPair& pair, const std::string& run)
{
    const PairPlan plan =
        planPair(pair.geometryBefore, pair.first.data(), pair.first.size(), pair.second.data(), pair.second.size());
    const nlohmann::json facts = {
        {"pair", pair.number},
        {"run", run},
        {"firstTimeNs", pair.firstTimeNs},
        {"secondTimeNs", pair.secondTimeNs},
        {"seconds", jsonNumber(pair.seconds)},
        {"geometry", allZero(plan.geometry) ? nlohmann::json() : nlohmann::json(geometryKey(plan.geometry))},
        {"blocksRead", plan.blocksRead},
        {"markerA", markerJson(plan.markerA)},
        {"markerB", markerJson(plan.markerB)},
        {"firstBytes", pair.first.size()},
        {"secondBytes", pair.second.size()},
    };
    const std::string json = jsonText(facts);
    std::string envelope = "FVP1";
    envelope.reserve(8 + json.size() + pair.first.size() + pair.second.size());
    appendU32(envelope, static_cast<uint32_t>(json.size()));
    envelope += json;
    envelope.append(pair.first.begin(), pair.first.end());
    envelope.append(pair.second.begin(), pair.second.end());
    return envelope;
}

// --- The tables of a geometry ----------------------------------------------------------

// "FVT1", the canvas's size, the composer's fixed-point map (points, then
// fractions), the bilinear weights of every fraction, then the marker's
// square (its origin from the marker, its size, its stencil).
std::string fanTablesBody(const FanGeometry& geometry)
{
    FanTables tables;
    buildFanTables(tables, geometry);
    const MarkerSquare square = markerSquare();
    std::string body = "FVT1";
    body.reserve(static_cast<size_t>(kFanRows) * kFanCols * 6 + kFractionIndices * 8 + 1024);
    appendU32(body, kFanRows);
    appendU32(body, kFanCols);
    for (int i = 0; i < kFanRows; ++i) {
        const cv::Vec2s* points = tables.mapPoints.ptr<cv::Vec2s>(i);
        for (int j = 0; j < kFanCols; ++j) {
            appendI16(body, points[j][0]);  // x: the sample
            appendI16(body, points[j][1]);  // y: the beam
        }
    }
    for (int i = 0; i < kFanRows; ++i) {
        const uint16_t* fractions = tables.mapFractions.ptr<uint16_t>(i);
        for (int j = 0; j < kFanCols; ++j) appendI16(body, static_cast<int16_t>(fractions[j]));
    }
    for (const BilinearWeights& weights : bilinearWeights) {
        appendI16(body, weights.topLeft);
        appendI16(body, weights.topRight);
        appendI16(body, weights.bottomLeft);
        appendI16(body, weights.bottomRight);
    }
    appendI32(body, square.originRow);
    appendI32(body, square.originCol);
    appendU32(body, static_cast<uint32_t>(square.stencil.rows));
    appendU32(body, static_cast<uint32_t>(square.stencil.cols));
    for (int r = 0; r < square.stencil.rows; ++r)
        body.append(reinterpret_cast<const char*>(square.stencil.ptr<uint8_t>(r)), static_cast<size_t>(square.stencil.cols));
    return body;
}

// --- Answers by number ------------------------------------------------------------------

// How an answer by number is cached: its tag names the content and the
// coding, so a cache keeps both codings apart.
struct ByNumber {
    std::string name;          // the content's, the same in every run for tables
    std::string cacheControl;  // immutable, or revalidated when the request named no run
    bool gzip = false;         // the request allows gzip
};

ByNumber byNumber(const Request& request, std::string name, bool immutable)
{
    return {std::move(name), immutable ? kImmutable : "no-cache", request.acceptsGzip};
}

std::string etagOf(const ByNumber& answer, bool gzip) { return "\"" + answer.name + (gzip ? "-gzip" : "") + "\""; }

std::vector<HeaderField> byNumberHeaders(const ByNumber& answer, bool gzip)
{
    return {{"ETag", etagOf(answer, gzip)}, {"Cache-Control", answer.cacheControl}, {"Vary", "Accept-Encoding"}};
}

bool alreadyHeld(const Request& request, const ByNumber& answer)
{
    return entityTagHeld(request, etagOf(answer, answer.gzip));
}

Reply notModified(const ByNumber& answer) { return textReply(304, "", "", byNumberHeaders(answer, answer.gzip)); }

// The body, or its gzip code when there is one.
Reply codedReply(const ByNumber& answer, std::string body, const std::string* coded)
{
    std::vector<HeaderField> headers = byNumberHeaders(answer, coded != nullptr);
    if (coded != nullptr) {
        body = *coded;
        headers.push_back({"Content-Encoding", "gzip"});
    }
    return textReply(200, std::move(body), "application/octet-stream", std::move(headers));
}

// The body, gzipped when the request allows it (and zlib can).
Reply bodyByNumber(const ByNumber& answer, std::string body)
{
    std::string coded;
    const bool gzip = answer.gzip && gzipBytes(body, coded);
    return codedReply(answer, std::move(body), gzip ? &coded : nullptr);
}

// --- The endpoints ---------------------------------------------------------------------------

// Coded once for all the pages that ask (coded_pairs.hpp).
Reply pairReply(WebState& web, ServedSensor& sensor, const ByNumber& answer, uint64_t number, const StoredPair& pair)
{
    if (!answer.gzip) return codedReply(answer, pairEnvelope(pair, web.run), nullptr);
    const std::shared_ptr<const std::string> coded =
        codedPair(sensor.codedPairs, number, [&web, &pair] { return pairEnvelope(pair, web.run); });
    return codedReply(answer, coded ? std::string() : pairEnvelope(pair, web.run), coded.get());
}

// After the wait for the next pair: the pair, or 404 (never cached).
Reply nextPairReply(WebState& web, ServedSensor& sensor, const ByNumber& answer, uint64_t number)
{
    StoredPair pair;
    const PairLookup lookup = fetchStoredPair(sensor.source, number, pair);
    if (lookup == PairLookup::found) return pairReply(web, sensor, answer, number, pair);
    if (lookup == PairLookup::notYetReceived)
        return textReply(404, "Pair " + std::to_string(number) + " has not arrived yet.\n");
    return textReply(404, pairLookupMessage(lookup, number) + "\n");
}

// A request by number: its pair number and whether it named this run.
// False with the refusal when the number is missing or bad (400) or the
// run another's (404).
bool readByNumber(const WebState& web, const Request& request, uint64_t& number, bool& runGiven, Reply& refusal)
{
    std::optional<uint64_t> asked;
    if (!readPairNumber(request.query, "pair", asked, refusal)) return false;
    if (!asked) {
        refusal = badParameter("pair", kPairNumberExpected);
        return false;
    }
    std::string run;
    runGiven = queryValue(request.query, "run", run);
    if (runGiven && run != web.run) {
        refusal = textReply(404, kOtherRun);
        return false;
    }
    number = *asked;
    return true;
}

// A tag's name: the run, the sensor and what is numbered, so that no two
// sensors' pairs of one number share a tag.
std::string byNumberName(const WebState& web, const ServedSensor& sensor, const char* what, uint64_t number)
{
    return web.run + "-" + sensor.name + "-" + what + "-" + std::to_string(number);
}

Reply servePair(WebState& web, ServedSensor& sensor, const Request& request)
{
    uint64_t number = 0;
    bool runGiven = false;
    Reply refusal;
    if (!readByNumber(web, request, number, runGiven, refusal)) return refusal;

    const ByNumber answer = byNumber(request, byNumberName(web, sensor, "pair", number), runGiven);
    const PairSource& source = sensor.source;
    const PairRange range = availablePairs(source);
    const uint64_t next = range.first + range.count;
    if (number >= next) {
        const PairLookup lookup = lookUpOutside(source, range, number);
        // Live, the next pair to arrive is waited for without a worker.
        if (lookup == PairLookup::notYetReceived && number == next)
            return waitReply([&source, number] {
                const PairRange now = availablePairs(source);
                return now.first + now.count > number;
            },
                             kNextPairWait,
                             [&web, &sensor, answer, number] { return nextPairReply(web, sensor, answer, number); });
        return textReply(404, pairLookupMessage(lookup, number) + "\n");
    }
    if (alreadyHeld(request, answer)) return notModified(answer);
    StoredPair pair;
    const PairLookup lookup = fetchStoredPair(source, number, pair);
    if (lookup != PairLookup::found) return textReply(404, pairLookupMessage(lookup, number) + "\n");
    return pairReply(web, sensor, answer, number, pair);
}

// The camera panel pair I was composed with, by number like the pair.
Reply serveCamera(WebState& web, ServedSensor& sensor, const Request& request)
{
    if (web.settings.cameraDevice < 0) return textReply(404, "No camera.\n");  // a capture has none either
    uint64_t number = 0;
    bool runGiven = false;
    Reply refusal;
    if (!readByNumber(web, request, number, runGiven, refusal)) return refusal;

    const PairRange range = availablePairs(sensor.source);
    if (number < range.first || number >= range.first + range.count)
        return textReply(404, pairLookupMessage(lookUpOutside(sensor.source, range, number), number) + "\n");
    const CameraShot shot = cameraShotOf(sensor.camera, number);
    // Numbered a moment before its composition noted the camera: not cached.
    if (shot.jpeg == nullptr) return textReply(404, "Pair " + std::to_string(number) + " has not arrived yet.\n");
    const ByNumber answer = byNumber(request, byNumberName(web, sensor, "camera", shot.fromPair), runGiven);
    if (alreadyHeld(request, answer)) return notModified(answer);
    std::vector<HeaderField> headers = byNumberHeaders(answer, false);
    headers.push_back({"X-Time", utcTimeText(shot.timeNs)});
    return textReply(200, std::string(shot.jpeg->begin(), shot.jpeg->end()), "image/jpeg", std::move(headers));
}

Reply serveLive(const WebState& web, const ServedSensor& sensor)
{
    const PairRange range = availablePairs(sensor.source);
    const nlohmann::json none;
    const nlohmann::json live = {
        {"run", web.run},
        {"newest", range.count > 0 ? nlohmann::json(range.first + range.count - 1) : none},
        {"first", range.count > 0 ? nlohmann::json(range.first) : none},
    };
    return jsonReply(jsonText(live));
}

Reply serveFanTables(const Request& request)
{
    std::string key;
    FanGeometry geometry;
    if (!queryValue(request.query, "geometry", key) || !parseGeometryKey(key, geometry))
        return badParameter("geometry", kGeometryExpected);
    const ByNumber answer = byNumber(request, "tables-" + key, true);
    if (alreadyHeld(request, answer)) return notModified(answer);
    return bodyByNumber(answer, fanTablesBody(geometry));
}

}  // namespace

void registerPairEndpoints(Endpoints& endpoints, WebState& web)
{
    endpoints.push_back({"GET", "/pair.bin", "?pair=I&run=R",
                         "pair I's datagrams as received, for the page to draw (the next one: waits up to 2 s)",
                         perSensor(web, [&web](ServedSensor& sensor, const Request& request) {
                             return servePair(web, sensor, request);
                         })});
    endpoints.push_back({"GET", "/camera.jpg", "?pair=I&run=R",
                         "the camera panel pair I was composed with (live with --camera)",
                         perSensor(web, [&web](ServedSensor& sensor, const Request& request) {
                             return serveCamera(web, sensor, request);
                         })});
    endpoints.push_back({"GET", "/live.json", "", "the run and the newest and oldest pair numbers",
                         perSensor(web, [&web](ServedSensor& sensor, const Request&) { return serveLive(web, sensor); })});
    endpoints.push_back({"GET", "/fan-tables.bin", "?geometry=B-S-HHHHHHHH",
                         "the composer's resampling map and marker square for a geometry",
                         [](const Request& request) { return serveFanTables(request); }});
}
