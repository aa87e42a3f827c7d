// Sections: the composers' pool, the cache of answers, temporary files, a
// picture, a kept stretch (pcap), a clip (AVI).
#include "tools/web/review_frames.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "display/camera_panel.hpp"
#include "platform/stop_signals.hpp"
#include "tools/render/encoding_pipeline.hpp"
#include "tools/render/mosaic_output.hpp"
#include "tools/traffic/capture_file.hpp"

namespace {

// Applies to JPEG answers only; encodePicture hands a PNG to encodePng without it.
constexpr int kJpegQuality = 80;  // as the stream's frames
// Answers kept encoded: a paused picture, its PNG and the few pairs about it.
constexpr size_t kCachedAnswers = 16;

// --- The composers' pool -------------------------------------------------

ReviewComposer& takeComposer(ReviewFrames& review)
{
    // Reuses an idle composer, else adds one while the pool is below composerCount, else sleeps
    // until one comes back. With composerCount 4 and four busy, a fifth request waits. Each call
    // needs one giveComposerBack, or the slot stays busy for good. The returned reference survives
    // growth of the pool, because the vector holds pointers and the composers themselves never
    // move.
    std::unique_lock<std::mutex> lock(review.poolLock);
    for (;;) {
        for (const auto& slot : review.pool) {
            if (!slot->busy) {
                slot->busy = true;
                return *slot;
            }
        }
        if (review.pool.size() < review.composerCount) {
            review.pool.push_back(std::make_unique<ReviewComposer>());
            ReviewComposer& fresh = *review.pool.back();
            // Marked busy while the lock is still held: once it is released, other threads can see
            // this slot and would take it half warmed up.
            fresh.busy = true;
            lock.unlock();
            warmUpComposer(fresh.composer);  // outside the lock: it takes memory
            return fresh;
        }
        // Waiting releases the lock. After waking, the loop scans again, since another request may
        // have taken the freed slot first.
        review.composerFreed.wait(lock);
    }
}

void giveComposerBack(ReviewFrames& review, ReviewComposer& slot)
{
    {
        std::lock_guard<std::mutex> lock(review.poolLock);
        slot.busy = false;
    }
    // One freed slot can serve one waiter, so waking one is enough.
    review.composerFreed.notify_one();
}

void fillPacket(PacketBuffer& packet, const std::vector<uint8_t>& bytes)
{
    // A datagram longer than the buffer is cut to kPacketCapacity. The buffers are reused, so
    // bytes past `length` may be left from an earlier pair and must not be read.
    const size_t length = std::min(bytes.size(), static_cast<size_t>(kPacketCapacity));
    std::memcpy(packet.bytes, bytes.data(), length);
    packet.length = static_cast<int32_t>(length);
    packet.arrivalTicks = 0;
}

void fillStoredPair(PacketPair& pair, const StoredPair& stored)
{
    fillPacket(pair.first, stored.first);
    fillPacket(pair.second, stored.second);
}

// The stored pair into `pair`, composed after the geometry in force before
// it in `colours` (the pool's composers keep the last request's).
void composeStored(Composer& composer, PacketPair& pair, const StoredPair& stored, const ColourChoice& colours)
{
    fillStoredPair(pair, stored);
    setComposerColours(composer, coloursOf(colours));
    composePairAfter(composer, stored.geometryBefore, pair, blackPanel);
}

// --- The cache of answers ------------------------------------------------

bool findCached(ReviewFrames& review, uint64_t number, ReviewFormat format, const ColourChoice& colours,
                ReviewPicture& picture)
{
    std::lock_guard<std::mutex> lock(review.cacheLock);
    std::deque<CachedAnswer>& cache = review.cache;
    const auto hit = std::find_if(cache.begin(), cache.end(), [&](const CachedAnswer& answer) {
        return answer.number == number && answer.format == format && answer.colours == colours;
    });
    if (hit == cache.end()) return false;
    CachedAnswer answer = *hit;
    cache.erase(hit);
    picture.pair = answer.pair;
    picture.bytes = answer.bytes;
    cache.push_front(std::move(answer));
    return true;
}

void keepInCache(ReviewFrames& review, uint64_t number, ReviewFormat format, const ColourChoice& colours,
                 const ReviewPicture& picture)
{
    std::lock_guard<std::mutex> lock(review.cacheLock);
    review.cache.push_front(CachedAnswer{number, format, colours, picture.pair, picture.bytes});
    if (review.cache.size() > kCachedAnswers) review.cache.pop_back();
}

bool encodePicture(const cv::Mat& mosaic, ReviewFormat format, std::vector<uint8_t>& bytes, std::string& error)
{
    if (format == ReviewFormat::png) return encodePng(mosaic, bytes, error);
    if (cv::imencode(".jpg", mosaic, bytes, {cv::IMWRITE_JPEG_QUALITY, kJpegQuality})) return true;
    error = "cannot encode a JPEG picture";
    return false;
}

// --- Temporary files -----------------------------------------------------

// A file of our own in the system's temporary folder (TMPDIR, else /tmp),
// named with `suffix` (the writers look at it).
struct TemporaryFile {
    std::string path;
    // Removes the file on every early return of an export. An empty path means that nothing was
    // made, or that handOver passed the file on.
    ~TemporaryFile()
    {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

bool makeTemporaryFile(TemporaryFile& file, const char* suffix, std::string& error)
{
    std::error_code noFolder;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(noFolder);
    if (noFolder) {
        error = "cannot find the temporary folder: " + noFolder.message();
        return false;
    }
    std::string pattern = (folder / "fanview-web-XXXXXX").string() + suffix;
    // mkstemps replaces the six X's in place and creates the file, so two exports never share a
    // name. The suffix length tells it where the X's end: 5 for ".pcap", 4 for ".avi".
    const int descriptor = ::mkstemps(pattern.data(), static_cast<int>(std::strlen(suffix)));
    if (descriptor < 0) {
        error = std::string("cannot make a temporary file: ") + std::strerror(errno);
        return false;
    }
    ::close(descriptor);  // the writers open it by name
    // Set only once the file exists, so a failed attempt leaves the destructor nothing to unlink.
    file.path = pattern;
    return true;
}

// Hands the finished file to the caller, who sends and removes it.
bool handOver(TemporaryFile& file, std::string& path)
{
    path = file.path;
    // Clearing the path keeps the destructor from deleting the file that the caller now owns.
    file.path.clear();
    return true;
}

}  // namespace

// --- A picture -----------------------------------------------------------

FramePair framePairOf(const StoredPair& stored)
{
    FramePair pair;
    pair.number = stored.number;
    pair.seconds = stored.seconds;
    // The pair's time is that of its second packet, while the header fields come from the first.
    pair.timeNs = stored.secondTimeNs;
    decodeHeader(stored.first.data(), stored.first.size(), pair.first);
    return pair;
}

ReviewPicture reviewPicture(ReviewFrames& review, const PairSource& source, uint64_t number, ReviewFormat format,
                            const ColourChoice& colours)
{
    ReviewPicture picture;
    // Looked up first even when cached: the answer says when a pair is gone.
    StoredPair stored;
    picture.lookup = fetchStoredPair(source, number, stored);
    if (picture.lookup != PairLookup::found) return picture;
    if (findCached(review, number, format, colours, picture)) return picture;
    picture.pair = framePairOf(stored);
    ReviewComposer& slot = takeComposer(review);
    composeStored(slot.composer, slot.pair, stored, colours);
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    const bool encoded = encodePicture(slot.composer.mosaic, format, *bytes, picture.error);
    giveComposerBack(review, slot);
    if (!encoded) return picture;
    picture.bytes = std::move(bytes);
    keepInCache(review, number, format, colours, picture);
    return picture;
}

// --- A kept stretch ------------------------------------------------------

bool keepPairs(const PairSource& source, uint64_t from, uint64_t to, std::string& pcapPath, PairLookup& lookup,
               uint64_t& missing, std::string& error)
{
    lookup = PairLookup::found;
    TemporaryFile file;
    if (!makeTemporaryFile(file, ".pcap", error)) return false;
    CaptureWriter writer;
    if (!openCaptureWriter(writer, file.path, error)) return false;
    StoredPair stored;
    bool written = true;
    for (uint64_t number = from; number <= to && written; ++number) {
        lookup = fetchStoredPair(source, number, stored);
        if (lookup != PairLookup::found) {
            missing = number;
            break;
        }
        written = writeDatagram(writer, stored.firstTimeNs, stored.first.data(), stored.first.size()) &&
                  writeDatagram(writer, stored.secondTimeNs, stored.second.data(), stored.second.size());
        // Without this break, a `to` of 18446744073709551615 would wrap `number` to 0, and the
        // loop condition would hold forever.
        if (number == to) break;  // to may be the largest number
    }
    // The close comes first in the expression so that it runs even after a failed write; its own
    // failure also counts as not written.
    written = closeCaptureWriter(writer) && written;
    // A missing pair is reported through `lookup` and `missing`, ahead of any write error. The
    // partial file goes with `file`.
    if (lookup != PairLookup::found) return false;
    if (!written) {
        error = "cannot write the capture file " + file.path;
        return false;
    }
    return handOver(file, pcapPath);
}

// --- A clip --------------------------------------------------------------

bool claimClipExport(ReviewFrames& review)
{
    bool expected = false;
    // Changes false to true in one step, so of several simultaneous callers exactly one gets true.
    return review.clipRunning.compare_exchange_strong(expected, true);
}

// An atomic flag, unlike a mutex, may be released by a thread other than the one that claimed it.
void releaseClipExport(ReviewFrames& review) { review.clipRunning.store(false); }

bool exportClip(const PairSource& source, uint64_t from, uint64_t to, int threads, std::string& aviPath,
                PairLookup& lookup, uint64_t& missing, std::string& error)
{
    // The rate is the stretch's own, from its first and last pairs' times.
    StoredPair first;
    StoredPair last;
    lookup = fetchStoredPair(source, from, first);
    // Set ahead of the check; it means something only when the lookup fails.
    missing = from;
    if (lookup == PairLookup::found) {
        lookup = fetchStoredPair(source, to, last);
        missing = to;
    }
    if (lookup != PairLookup::found) return false;
    // Nanoseconds to seconds: 2500000000 ns apart gives 2.5. A stretch of one pair gives 0.
    const double spanS = static_cast<double>(last.secondTimeNs - first.secondTimeNs) / 1e9;

    TemporaryFile file;
    if (!makeTemporaryFile(file, ".avi", error)) return false;
    MosaicOutput output;
    if (!openMosaicOutput(output, file.path, nominalFrameRate(to - from + 1, spanS), error)) return false;
    // Exports may run beside the review pool: the pipeline's composers are
    // its own, and the pair's full-size buffers are on the heap, not on the
    // worker's stack.
    auto pair = std::make_unique<PacketPair>();
    bool failed = false;
    {
        EncodingPipeline encoding;
        startEncoding(encoding, output, threads);
        StoredPair stored;
        for (uint64_t number = from; number <= to && !failed; ++number) {
            // Asked before each pair, so a long export ends soon after a stop signal.
            if (stopSignalReceived()) {
                error = "the server is stopping";
                failed = true;
                break;
            }
            lookup = fetchStoredPair(source, number, stored);
            if (lookup != PairLookup::found) {
                missing = number;
                break;
            }
            fillStoredPair(*pair, stored);
            // The last number counts from the clip's start: in a stretch from 100, pair 103 is
            // queued as 3.
            failed = !queuePair(encoding, *pair, stored.geometryBefore, number - from, error);
            if (number == to) break;
        }
        // Reached after every way out of the loop, and called before `failed` is looked at, so the
        // encoding is finished even for a clip that is given up. The pipeline is then destroyed at
        // the end of this block, before the output it writes to is closed.
        failed = !finishEncoding(encoding, error) || failed;
    }
    failed = !closeMosaicOutput(output, error) || failed;
    if (lookup != PairLookup::found || failed) return false;
    return handOver(file, aviPath);
}
