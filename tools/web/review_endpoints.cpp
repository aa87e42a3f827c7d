// Review: pairs by number (/frame.jpg, /snapshot.png), the wait for a newer
// pair on the live edge, and stretches kept as a capture or exported as a
// clip on the export thread; HDF5 arrays of a stretch beside the capture.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "tools/render/mosaic_output.hpp"
#include "tools/web/json_text.hpp"
#include "tools/web/query_parameters.hpp"
#include "tools/web/web_endpoints.hpp"
#include "tools/web/web_state.hpp"

namespace {

// /frame.jpg?after=I waits this long for a newer pair, then answers with the newest.
constexpr std::chrono::milliseconds kNewerPairWait(2000);

Reply lookupRefusal(PairLookup lookup, uint64_t number)
{
    return textReply(404, pairLookupMessage(lookup, number) + "\n");
}

std::string decimal(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// What the page needs to know about the picture it shows.
std::vector<HeaderField> pairHeaders(const PairSource& source, const FramePair& pair)
{
    const PairRange range = availablePairs(source);
    return {{"X-Pair", std::to_string(pair.number)},
            {"X-Data-Set", std::to_string(pair.first.dataSetNumber)},
            {"X-Seconds", decimal(pair.seconds)},
            {"X-Time", utcTimeText(pair.timeNs)},
            {"X-Beam-Count", std::to_string(pair.first.beamCount)},
            {"X-Sample-Count", std::to_string(pair.first.sampleCount)},
            {"X-Half-Angle-Deg", jsonText(jsonNumber(pair.first.halfAngleDeg))},
            {"X-First-Pair", std::to_string(range.first)},
            {"X-Pairs", std::to_string(range.count)}};
}

Reply bytesReply(const SharedBytes& bytes, const char* contentType, std::vector<HeaderField> headers)
{
    return textReply(200, std::string(bytes->begin(), bytes->end()), contentType, std::move(headers));
}

Reply pictureReply(const PairSource& source, const ReviewPicture& picture, uint64_t number, const char* contentType,
                   std::vector<HeaderField> extra = {})
{
    if (picture.lookup != PairLookup::found) return lookupRefusal(picture.lookup, number);
    if (picture.bytes == nullptr) return textReply(500, "Cannot encode the picture: " + picture.error + "\n");
    std::vector<HeaderField> headers = pairHeaders(source, picture.pair);
    headers.insert(headers.end(), extra.begin(), extra.end());
    return bytesReply(picture.bytes, contentType, std::move(headers));
}

Reply jpegOfPair(ServedSensor& sensor, uint64_t number)
{
    return pictureReply(sensor.source, reviewPicture(sensor.review, sensor.source, number, ReviewFormat::jpeg), number,
                        "image/jpeg");
}

// The newest pair's picture: live, the JPEG the stream's clients got (or
// the kept mosaic's, encoded now), not composed again; a capture's last pair
// composed for review.
Reply newestFrame(ServedSensor& sensor)
{
    NewestPair newest;
    if (!newestPair(sensor.source, newest)) {
        const NoPicture none = noNewestPair(sensor.source);
        return textReply(none.status, none.text);
    }
    if (newest.jpeg == nullptr) {
        // The loop encodes the next ones for a while: a client asking
        // again and again gets them without a worker's encode each. A
        // capture has no stream frame: composed for review below.
        noteStreamJpegAsked(sensor.stream);
        newest.jpeg = newestStreamJpeg(sensor.composition, sensor.stream, newest.number);
    }
    if (newest.jpeg != nullptr) return bytesReply(newest.jpeg, "image/jpeg", pairHeaders(sensor.source, newest.pair));
    return jpegOfPair(sensor, newest.number);
}

bool newerThan(const PairSource& source, uint64_t after)
{
    NewestPair newest;
    return newestPair(source, newest) && newest.number > after;
}

Reply serveFrame(ServedSensor& sensor, const Request& request)
{
    std::optional<uint64_t> pair, after;
    Reply refusal;
    if (!readPairNumber(request.query, "pair", pair, refusal)) return refusal;
    if (pair) return jpegOfPair(sensor, *pair);
    if (!readPairNumber(request.query, "after", after, refusal)) return refusal;
    if (!after || newerThan(sensor.source, *after)) return newestFrame(sensor);
    return waitReply([&sensor, after = *after] { return newerThan(sensor.source, after); }, kNewerPairWait,
                     [&sensor] { return newestFrame(sensor); });
}

Reply serveSnapshot(ServedSensor& sensor, const Request& request)
{
    std::optional<uint64_t> pair;
    ColourChoice colours;
    Reply refusal;
    if (!readPairNumber(request.query, "pair", pair, refusal) || !readColourChoice(request.query, colours, refusal))
        return refusal;
    if (pair) {
        const ReviewPicture picture = reviewPicture(sensor.review, sensor.source, *pair, ReviewFormat::png, colours);
        const std::string name = pairImageName(*pair, picture.pair.first.dataSetNumber);
        return pictureReply(sensor.source, picture, *pair, "image/png",
                            {{"Content-Disposition", "inline; filename=\"" + name + "\""}});
    }
    const cv::Mat picture = snapshotMosaic(sensor.composition);
    if (picture.empty()) {
        const NoPicture none = noCurrentMosaic(sensor.source);
        return textReply(none.status, none.text);
    }
    std::vector<unsigned char> png;
    cv::imencode(".png", picture, png);
    return textReply(200, std::string(png.begin(), png.end()), "image/png");
}

// from and to of a stretch, each by default the first and last pair that
// can be shown. False with the refusal: 400 for words that are not pair
// numbers or from after to, 404 when there is nothing to give.
bool stretchAsked(const Request& request, const PairRange& range, uint64_t& from, uint64_t& to, Reply& refusal)
{
    Stretch stretch;
    if (!readStretch(request.query, stretch, refusal)) return false;
    if (range.count == 0 && !(stretch.from && stretch.to)) {
        refusal = textReply(404, "No pairs to give yet.\n");
        return false;
    }
    from = stretch.from.value_or(range.first);
    to = stretch.to.value_or(range.first + range.count - 1);
    if (from > to) {
        refusal = reversedStretch();
        return false;
    }
    return true;
}

// 404 for a stretch that reaches past what can be shown, saying where what
// can be shown begins or ends.
bool stretchAvailable(const PairSource& source, const PairRange& range, uint64_t from, uint64_t to, Reply& refusal)
{
    const bool held = range.count > 0;
    const uint64_t last = range.first + range.count - 1;
    std::string text;
    if (from < range.first)
        text = pairLookupMessage(lookUpOutside(source, range, from), from) +
               (held ? " The oldest pair held now is " + std::to_string(range.first) + ": mark a stretch from there on."
                     : "");
    else if (!held || to > last)
        text = pairLookupMessage(lookUpOutside(source, range, to), to) +
               (held ? " The last pair is " + std::to_string(last) + ": mark a stretch that ends there or before." : "");
    else
        return true;
    refusal = textReply(404, text + "\n");
    return false;
}

std::string stretchName(uint64_t from, uint64_t to, const char* extension)
{
    return "fanview-pairs-" + std::to_string(from) + "-" + std::to_string(to) + extension;
}

// What an export wrote, or why it wrote nothing.
struct ExportOutcome {
    std::string path;  // the temporary file, when written
    std::string error;
    PairLookup lookup = PairLookup::found;
    uint64_t missing = 0;  // the pair that could not be fetched
};

Reply exportReply(bool written, const ExportOutcome& outcome, const char* failure, const char* contentType,
                  const std::string& fileName)
{
    if (written)
        return fileReply(outcome.path, true, contentType,
                         {{"Content-Disposition", "attachment; filename=\"" + fileName + "\""}});
    if (outcome.lookup != PairLookup::found) return lookupRefusal(outcome.lookup, outcome.missing);
    return textReply(500, failure + outcome.error + "\n");
}

// A stretch written to a temporary file (keepPairs, exportArrays).
using StretchWriter = bool (*)(const PairSource& source, uint64_t from, uint64_t to, std::string& path,
                               PairLookup& lookup, uint64_t& missing, std::string& error);

// Writing a long stretch takes a while: on the export thread, so the
// workers stay free for the pictures and the status.
Reply serveStretchFile(ServedSensor& sensor, const Request& request, StretchWriter write, const char* failure,
                       const char* contentType, const char* extension)
{
    const PairRange range = availablePairs(sensor.source);
    uint64_t from = 0, to = 0;
    Reply refusal;
    if (!stretchAsked(request, range, from, to, refusal) || !stretchAvailable(sensor.source, range, from, to, refusal))
        return refusal;
    return jobReply([&sensor, from, to, write, failure, contentType, extension] {
        ExportOutcome file;
        const bool written = write(sensor.source, from, to, file.path, file.lookup, file.missing, file.error);
        return exportReply(written, file, failure, contentType, stretchName(from, to, extension));
    });
}

int exportThreads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u)); }

Reply serveClip(ServedSensor& sensor, const Request& request, const ReviewLimits& limits)
{
    const PairRange range = availablePairs(sensor.source);
    uint64_t from = 0, to = 0;
    Reply refusal;
    // Past the end first: such a stretch is not too long, it is not there.
    if (!stretchAsked(request, range, from, to, refusal) || !stretchAvailable(sensor.source, range, from, to, refusal))
        return refusal;
    if (to - from >= limits.clipPairs)
        return textReply(400, "Too long: pairs " + std::to_string(from) + " to " + std::to_string(to) + " are " +
                                  std::to_string(to - from + 1) + ", and a clip holds at most " +
                                  std::to_string(limits.clipPairs) +
                                  ". Mark a shorter stretch, or keep these pairs as a capture instead.\n");
    if (!claimClipExport(sensor.review))
        return textReply(503, "Another clip is being exported; try again when it is done.\n");
    return jobReply([&sensor, from, to] {
        ExportOutcome clip;
        const bool written = exportClip(sensor.source, from, to, exportThreads(), clip.path, clip.lookup, clip.missing,
                                        clip.error);
        releaseClipExport(sensor.review);
        return exportReply(written, clip, "Cannot export the clip: ", "video/x-msvideo", stretchName(from, to, ".avi"));
    });
}

}  // namespace

void registerReviewEndpoints(Endpoints& endpoints, WebState& web)
{
    endpoints.push_back({"GET", "/frame.jpg", "?pair=I",
                         "pair I's mosaic as JPEG (no pair: the newest; after=I: waits up to 2 s for a newer one)",
                         perSensor(web, serveFrame)});
    endpoints.push_back({"GET", "/snapshot.png", "?pair=I",
                         "pair I lossless, as fanview-render writes it, &palette=NAME&low=L&high=H its colours "
                         "(default jet, 0, 255); no pair: the current mosaic, jet",
                         perSensor(web, serveSnapshot)});
    endpoints.push_back({"GET", "/keep.pcap", "?from=I&to=J", "those pairs as a capture file",
                         perSensor(web, [](ServedSensor& sensor, const Request& request) {
                             return serveStretchFile(sensor, request, keepPairs, "Cannot keep the pairs: ",
                                                     "application/vnd.tcpdump.pcap", ".pcap");
                         })});
    endpoints.push_back({"GET", "/keep.h5", "?from=I&to=J", "those pairs as HDF5 arrays, as fanview-render writes them",
                         perSensor(web, [](ServedSensor& sensor, const Request& request) {
                             return serveStretchFile(sensor, request, exportArrays, "Cannot export the arrays: ",
                                                     "application/x-hdf5", ".h5");
                         })});
    const ReviewLimits& limits = web.settings.review;
    endpoints.push_back({"GET", "/clip.avi", "?from=I&to=J", "those pairs as an MJPG video",
                         perSensor(web, [&limits](ServedSensor& sensor, const Request& request) {
                             return serveClip(sensor, request, limits);
                         })});
}
