// Every place where a live history and a capture differ.
#include "tools/web/pair_source.hpp"

#include <chrono>
#include <filesystem>

#include "tools/web/capture_source.hpp"
#include "tools/web/frame_stream.hpp"
#include "tools/web/json_text.hpp"
#include "tools/web/live_history.hpp"
#include "tools/web/target_track.hpp"

// The source only borrows these objects, so they must outlive it. A null capture is what marks it
// as live in the functions below.
PairSource livePairSource(LiveHistory& history, TargetTrack& track, FrameStream& stream)
{
    return PairSource{&history, &track, &stream, nullptr};
}

// The three live pointers stay null, so a function must test capture before it touches any of
// them.
PairSource capturePairSource(CaptureSource& capture) { return PairSource{nullptr, nullptr, nullptr, &capture}; }

std::string sourceName(const PairSource& source)
{
    if (source.capture == nullptr) return "live";
    return std::filesystem::path(source.capture->path).filename().string();
}

PairRange availablePairs(const PairSource& source)
{
    if (source.capture != nullptr) return capturePairRange(*source.capture);
    return livePairRange(*source.history);
}

PairLookup fetchStoredPair(const PairSource& source, uint64_t number, StoredPair& pair)
{
    if (source.capture != nullptr) return fetchCapturePair(*source.capture, number, pair);
    return fetchLivePair(*source.history, number, pair);
}

// Expects a number already known to be outside the range. Live, with first 40 and count 10, 39 is
// gone and 50 has not been received. For a capture the range is not looked at.
PairLookup lookUpOutside(const PairSource& source, const PairRange& range, uint64_t number)
{
    if (source.capture != nullptr) return PairLookup::beyondCapture;
    return number < range.first ? PairLookup::goneFromHistory : PairLookup::notYetReceived;
}

bool newestPair(const PairSource& source, NewestPair& newest)
{
    if (source.capture != nullptr) {
        const PairRange range = capturePairRange(*source.capture);
        if (range.count == 0) return false;
        newest = NewestPair{range.first + range.count - 1, nullptr, FramePair{}};
        return true;
    }
    const StreamFrame frame = waitForStreamFrame(*source.stream, 0, std::chrono::milliseconds(0));
    if (frame.sequence == 0) return false;
    newest = NewestPair{frame.pair.number, frame.jpeg, frame.pair};
    return true;
}

NoPicture noNewestPair(const PairSource& source)
{
    // An empty capture may still gain pairs, so this is a 503 as for a live source, not a 404.
    if (source.capture != nullptr) return {503, "No pair yet: the capture holds none so far.\n"};
    return {503, "No mosaic yet: no pair has arrived.\n"};
}

NoPicture noCurrentMosaic(const PairSource& source)
{
    if (source.capture != nullptr) return {400, "Which pair? A capture is shown by /snapshot.png?pair=I.\n"};
    return {503, "No mosaic yet: no pair has arrived.\n"};
}

PairRange trackRange(const PairSource& source)
{
    if (source.capture != nullptr) return capturePairRange(*source.capture);
    return liveTrackRange(*source.track);
}

PairLookup lookUpTrackPair(const PairSource& source, uint64_t number)
{
    if (source.capture != nullptr) {
        const PairRange range = capturePairRange(*source.capture);
        // Only the upper end is tested, as a capture is numbered from 0. With 10 pairs, 9 is found
        // and 10 is beyond; in an empty capture 0 is beyond too.
        return number < range.first + range.count ? PairLookup::found : PairLookup::beyondCapture;
    }
    return lookUpLiveTrackPair(*source.track, number);
}

void trackRecords(const PairSource& source, uint64_t from, uint64_t to, std::vector<PairSummary>& records)
{
    if (source.capture != nullptr) return captureSummaries(*source.capture, from, to, records);
    liveTrackRecords(*source.track, from, to, records);
}

void addSourceStatus(const PairSource& source, nlohmann::json& status)
{
    // The two modes share only the key "mode", so a reader must look at it before the others.
    if (source.capture != nullptr) {
        status["mode"] = "capture";
        status["capture"] = captureStatus(*source.capture);
        return;
    }
    status["mode"] = "live";
    status["historySeconds"] = jsonNumber(source.history->historySeconds);
    status["historyBytes"] = liveHistoryBytes(*source.history);
    // The page counts from it how far behind live it is, and when a pair leaves.
    status["secondsNow"] = jsonNumber(liveSecondsNow(*source.history));
}

bool silenceCounts(const PairSource& source) { return source.capture == nullptr; }
