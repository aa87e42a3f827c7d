// Review: pairs by number (/frame.jpg, /snapshot.png), the wait for a newer
// pair on the live edge, and stretches kept as a capture or exported as a
// clip on the export thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "tools/render/mosaic_output.hpp"
#include "tools/web/frame_stream.hpp"
#include "tools/web/pair_source.hpp"
#include "tools/web/query_parameters.hpp"
#include "tools/web/review_frames.hpp"
#include "tools/web/web_endpoints.hpp"
#include "tools/web/web_status.hpp"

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
std::vector<HeaderField> pairHeaders(const FramePair& pair)
{
    const PairRange range = availablePairs();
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

Reply pictureReply(const ReviewPicture& picture, uint64_t number, const char* contentType,
                   std::vector<HeaderField> extra = {})
{
    if (picture.lookup != PairLookup::found) return lookupRefusal(picture.lookup, number);
    if (picture.bytes == nullptr) return textReply(500, "Cannot encode the picture: " + picture.error + "\n");
    std::vector<HeaderField> headers = pairHeaders(picture.pair);
    headers.insert(headers.end(), extra.begin(), extra.end());
    return bytesReply(picture.bytes, contentType, std::move(headers));
}

// The newest pair that can be shown: live, the stream's last frame; a
// capture, the last pair indexed. False before the first.
bool newestPair(uint64_t& number)
{
    if (servingCapture()) {
        const PairRange range = availablePairs();
        if (range.count == 0) return false;
        number = range.first + range.count - 1;
        return true;
    }
    const StreamFrame frame = waitForStreamFrame(0, std::chrono::milliseconds(0));
    if (frame.jpeg == nullptr) return false;
    number = frame.pair.number;
    return true;
}

// Live: the JPEG the stream's clients got, not composed again.
Reply newestFrame()
{
    if (servingCapture()) {
        uint64_t number = 0;
        if (!newestPair(number)) return textReply(503, "No pair yet: the capture holds none so far.\n");
        return pictureReply(reviewPicture(number, ReviewFormat::jpeg), number, "image/jpeg");
    }
    const StreamFrame frame = waitForStreamFrame(0, std::chrono::milliseconds(0));
    if (frame.jpeg == nullptr) return textReply(503, "No mosaic yet: no pair has arrived.\n");
    return bytesReply(frame.jpeg, "image/jpeg", pairHeaders(frame.pair));
}

bool newerThan(uint64_t after)
{
    uint64_t newest = 0;
    return newestPair(newest) && newest > after;
}

Reply serveFrame(const Request& request)
{
    std::optional<uint64_t> pair, after;
    Reply refusal;
    if (!readPairNumber(request.query, "pair", pair, refusal)) return refusal;
    if (pair) return pictureReply(reviewPicture(*pair, ReviewFormat::jpeg), *pair, "image/jpeg");
    if (!readPairNumber(request.query, "after", after, refusal)) return refusal;
    if (!after || newerThan(*after)) return newestFrame();
    return waitReply([after = *after] { return newerThan(after); }, kNewerPairWait, newestFrame);
}

Reply serveSnapshot(const Request& request)
{
    std::optional<uint64_t> pair;
    Reply refusal;
    if (!readPairNumber(request.query, "pair", pair, refusal)) return refusal;
    if (pair) {
        const ReviewPicture picture = reviewPicture(*pair, ReviewFormat::png);
        const std::string name = pairImageName(*pair, picture.pair.first.dataSetNumber);
        return pictureReply(picture, *pair, "image/png", {{"Content-Disposition", "inline; filename=\"" + name + "\""}});
    }
    if (servingCapture()) return textReply(400, "Which pair? A capture is shown by /snapshot.png?pair=I.\n");
    const cv::Mat picture = snapshotMosaic();
    if (picture.empty()) return textReply(503, "No mosaic yet: no pair has arrived.\n");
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

// 404 for a stretch that reaches past what can be shown.
bool stretchAvailable(const PairRange& range, uint64_t from, uint64_t to, Reply& refusal)
{
    if (from < range.first)
        refusal = lookupRefusal(servingCapture() ? PairLookup::beyondCapture : PairLookup::goneFromHistory, from);
    else if (to - range.first >= range.count)
        refusal = lookupRefusal(servingCapture() ? PairLookup::beyondCapture : PairLookup::notYetReceived, to);
    else
        return true;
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

// Writing a long stretch takes a while: on the export thread, so the
// workers stay free for the pictures and the status.
Reply serveKeep(const Request& request)
{
    const PairRange range = availablePairs();
    uint64_t from = 0, to = 0;
    Reply refusal;
    if (!stretchAsked(request, range, from, to, refusal) || !stretchAvailable(range, from, to, refusal))
        return refusal;
    return jobReply([from, to] {
        ExportOutcome kept;
        const bool written = keepPairs(from, to, kept.path, kept.lookup, kept.missing, kept.error);
        return exportReply(written, kept, "Cannot keep the pairs: ", "application/vnd.tcpdump.pcap",
                           stretchName(from, to, ".pcap"));
    });
}

int exportThreads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u)); }

Reply serveClip(const Request& request, const ReviewLimits& limits)
{
    const PairRange range = availablePairs();
    uint64_t from = 0, to = 0;
    Reply refusal;
    if (!stretchAsked(request, range, from, to, refusal)) return refusal;
    if (to - from >= limits.clipPairs)
        return textReply(400, "Too long: a clip holds at most " + std::to_string(limits.clipPairs) +
                                  " pairs (--clip-pairs); this one would hold " +
                                  (to - from == UINT64_MAX ? std::string("more") : std::to_string(to - from + 1)) +
                                  ".\n");
    if (!stretchAvailable(range, from, to, refusal)) return refusal;
    if (!claimClipExport()) return textReply(503, "Another clip is being exported; try again when it is done.\n");
    return jobReply([from, to] {
        ExportOutcome clip;
        const bool written = exportClip(from, to, exportThreads(), clip.path, clip.lookup, clip.missing, clip.error);
        releaseClipExport();
        return exportReply(written, clip, "Cannot export the clip: ", "video/x-msvideo", stretchName(from, to, ".avi"));
    });
}

}  // namespace

void registerReviewEndpoints(Endpoints& endpoints, const ReviewLimits& limits)
{
    endpoints.push_back({"GET", "/frame.jpg", "?pair=I",
                         "pair I's mosaic as JPEG (no pair: the newest; after=I: waits up to 2 s for a newer one)",
                         serveFrame});
    endpoints.push_back({"GET", "/snapshot.png", "?pair=I",
                         "pair I lossless, as fanview-render writes it (no pair: the current mosaic)", serveSnapshot});
    endpoints.push_back({"GET", "/keep.pcap", "?from=I&to=J", "those pairs as a capture file", serveKeep});
    endpoints.push_back({"GET", "/clip.avi", "?from=I&to=J", "those pairs as an MJPG video",
                         [&limits](const Request& request) { return serveClip(request, limits); }});
}
