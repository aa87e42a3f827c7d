// fanview-web's own live composition: a composer of its own (never the
// viewer's, display/frame_composition.hpp) and the lock a snapshot copies
// its mosaic under; the mosaic's JPEG, encoded by the loop while someone
// asks for JPEGs (frame_stream.hpp), else on demand from the kept mosaic.
//
// Threads: the composition loop composes, holding the lock; any server
// thread takes a snapshot. The loop alone reads the composer without the
// lock (it is the only writer).
#pragma once

#include <cstdint>
#include <mutex>

#include <opencv2/core.hpp>

#include "display/frame_composition.hpp"
#include "tools/web/pair_types.hpp"

struct FrameStream;

struct LiveComposition {
    std::mutex lock;    // held while composing and while a snapshot copies
    Composer composer;  // composition loop, under the lock
    bool anyComposed = false;   // composition loop, under the lock
    uint64_t composedPair = 0;  // the number of the pair in the mosaic; the same
};

// Composition loop: composes pair `number` with `cameraPanel` under the
// lock, so a snapshot never sees half a picture.
void composeLive(LiveComposition& composition, uint64_t number, const PacketPair& pair, const cv::Mat& cameraPanel);

// Server threads: a copy of the last mosaic composed; empty before the first.
cv::Mat snapshotMosaic(LiveComposition& composition);

// A mosaic as the stream's JPEG (quality 80); null when it cannot be encoded.
EncodedImage encodeMosaicJpeg(const cv::Mat& mosaic);

// Workers: the JPEG of the stream's newest frame, when that shows pair
// `number`. When the loop did not encode it (nobody asked), it is encoded
// now from the kept mosaic and given to the frame, once. Null before the
// first frame, or when a newer pair came meanwhile (its frame comes soon).
EncodedImage newestStreamJpeg(LiveComposition& composition, FrameStream& stream, uint64_t number);
