// Pairs composed again for review: pair I of the live history or of a
// capture (pair_source.hpp) as a JPEG (/frame.jpg?pair=I) or as the PNG
// fanview-render writes (/snapshot.png?pair=I, in any palette and window),
// and stretches of pairs kept
// as a capture file or exported as an MJPG video.
//
// Threads: any server thread. A picture is composed by one of a small pool
// of composers of the review's own (never the live one), camera panel
// black, one per server thread; the recent answers are kept encoded in a
// small cache, so a paused browser asking again costs nothing. An export
// composes on its encoder threads' own composers, one export at a time
// (claimClipExport).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "display/frame_composition.hpp"
#include "tools/web/pair_source.hpp"

enum class ReviewFormat { jpeg, png };

// A composer and the pair it composes from, at their full size (two 64 KB
// buffers): taken once, kept for the program.
struct ReviewComposer {
    Composer composer;
    PacketPair pair;
    bool busy = false;  // under the pool's lock
};

// An answer kept encoded.
struct CachedAnswer {
    uint64_t number = 0;
    ReviewFormat format = ReviewFormat::jpeg;
    ColourChoice colours;
    FramePair pair;
    EncodedImage bytes;
};

struct ReviewFrames {
    explicit ReviewFrames(int composers) : composerCount(composers < 1 ? 1 : static_cast<size_t>(composers)) {}

    // At its making: at most this many compose at once; another request waits.
    const size_t composerCount;

    std::mutex poolLock;  // guards the pool and each composer's `busy`
    std::condition_variable composerFreed;
    std::vector<std::unique_ptr<ReviewComposer>> pool;  // workers; grows to composerCount

    std::mutex cacheLock;
    std::deque<CachedAnswer> cache;  // workers; most recently used first

    // A worker claims it (claimClipExport), the export thread releases it.
    std::atomic<bool> clipRunning{false};
};

struct ReviewPicture {
    PairLookup lookup = PairLookup::found;
    FramePair pair;       // when found
    EncodedImage bytes;   // when found: the JPEG (quality as the stream's) or the PNG file
    std::string error;    // found, but the image library could not encode it (bytes null)
};

// Pair `number` composed as fanview-render composes it in its run: after the
// geometry in force before it, in the colours chosen (a valid choice; JET
// by default, as the viewer's).
ReviewPicture reviewPicture(ReviewFrames& review, const PairSource& source, uint64_t number, ReviewFormat format,
                            const ColourChoice& colours = {});

// The facts of a stored pair: its number, times and first packet's header.
FramePair framePairOf(const StoredPair& pair);

// Pairs from .. to (inclusive) as a pcap file in fanview-capture's form, each
// datagram with its own time, written to a temporary file whose path is
// `pcapPath`: the caller sends it and removes it (a stretch of a long capture
// may not fit in memory). Not found: the lookup of the first pair that could
// not be fetched (it may go from the history meanwhile) in `missing`.
bool keepPairs(const PairSource& source, uint64_t from, uint64_t to, std::string& pcapPath, PairLookup& lookup,
               uint64_t& missing, std::string& error);

// One clip export at a time: false while another runs. Every true is
// followed by one releaseClipExport.
bool claimClipExport(ReviewFrames& review);
void releaseClipExport(ReviewFrames& review);

// Pairs from .. to as fanview-render's MJPG AVI at their own pace, each
// composed after the geometry before it and encoded on `threads` threads,
// into a temporary file as keepPairs. Lookups as keepPairs.
bool exportClip(const PairSource& source, uint64_t from, uint64_t to, int threads, std::string& aviPath,
                PairLookup& lookup, uint64_t& missing, std::string& error);
