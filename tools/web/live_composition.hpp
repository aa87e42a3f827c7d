// fanview-web's own live composition: a composer of its own (never the
// viewer's, display/frame_composition.hpp) and the lock a snapshot copies
// its mosaic under.
//
// Threads: the composition loop composes, holding the lock; any server
// thread takes a snapshot. The loop alone reads the composer without the
// lock (it is the only writer).
#pragma once

#include <mutex>

#include <opencv2/core.hpp>

#include "display/frame_composition.hpp"

struct LiveComposition {
    std::mutex lock;    // held while composing and while a snapshot copies
    Composer composer;  // composition loop, under the lock
};

// Composition loop: composes `pair` with `cameraPanel` under the lock, so a
// snapshot never sees half a picture.
void composeLive(LiveComposition& composition, const PacketPair& pair, const cv::Mat& cameraPanel);

// Server threads: a copy of the last mosaic composed; empty before the first.
cv::Mat snapshotMosaic(LiveComposition& composition);
