// The camera panel live pairs were composed with, kept as JPEGs beside the
// live history: one shot per camera picture (a panel the same as the last
// one is not encoded again), each in force from the pair it came with until
// the next shot, so a pair shown again shows the camera as it was.
//
// Threads: the composition loop adds shots; server workers read. Every
// function takes the value's lock; a shot's bytes are shared, never copied.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include <opencv2/core.hpp>

#include "tools/web/pair_types.hpp"

struct CameraShot {
    uint64_t fromPair = 0;  // the first pair composed with it
    int64_t timeNs = 0;     // that pair's arrival, nanoseconds since 1970 UTC
    EncodedImage jpeg;      // the 400 x 800 panel
};

struct CameraHistory {
    std::mutex lock;
    std::deque<CameraShot> shots;  // oldest first; written by the composition loop
    uint64_t pairsNoted = 0;       // the pairs numbered below this have their shot; the same
    cv::Mat lastPanel;             // composition loop only: the panel of the newest shot
};

// Composition loop, per pair composed with the camera: keeps `panel` as a
// new shot when it differs from the last one, and drops the shots no pair
// from `firstKept` on (the history's oldest) shows any more.
void noteCameraPanel(CameraHistory& history, const cv::Mat& panel, uint64_t pairNumber, int64_t timeNs,
                     uint64_t firstKept);

// Workers: the shot pair `number` was composed with; null jpeg when none
// is held for it, or the pair's is not noted yet (the pair has just come).
CameraShot cameraShotOf(CameraHistory& history, uint64_t number);
