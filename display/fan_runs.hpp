// What the one-pass composition reads for each fan pixel, built with the fan
// tables once per geometry.
//
// A canvas pixel is painted from the image when its source neighbourhood
// touches the beam image: fixed-point position (x, y) in fanMapPoints with
// -1 <= x <= sampleCount - 1 and -1 <= y <= beamCount - 1. Every other pixel
// gets cv::remap's border value 0 whatever the image holds, so it shows the
// JET colour of 0 in both fans and is never painted per frame.
//
// The image is read from a padded copy (padBeamImage): one zero pixel all
// round, so the neighbours outside the image read 0 without a test, as the
// constant border does.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

// A row of painted pixels inside one strip of the canvas.
struct FanRun {
    int16_t row;    // canvas row
    int16_t col;    // canvas column of the first pixel; the run goes right
    int32_t count;  // pixels
};

// One painted pixel's source: (offset of its top-left neighbour in the
// padded copy << kTapFractionBits) | fraction index (display/bilinear_weights.hpp).
using FanTap = uint32_t;
constexpr int kTapFractionBits = 10;

// Runs are listed strip by strip, kRunStripCols canvas columns wide, left to
// right, and top to bottom within a strip: fan B, written turned, then fills
// a few mosaic rows at a time.
constexpr int kRunStripCols = 16;

// The largest padded copy: beamCount x sampleCount fits a packet after its
// header, so (beamCount + 2) x (sampleCount + 2) is at most 131054 bytes.
constexpr int kPaddedCapacity = 1 << 17;

struct FanRuns {
    std::vector<FanRun> runs;
    std::vector<FanTap> taps;  // one per painted pixel, in run order
    int paddedStride = 0;      // bytes per padded row: sampleCount + 2
    int paddedSize = 0;        // bytes of the padded copy: (beamCount + 2) x paddedStride
};

// Written only by buildFanRuns, on the display thread.
extern FanRuns fanRuns;

// Rebuilds fanRuns from fanMapPoints, fanMapFractions and fanGeometry; called
// by buildFanTables. No runs when no image of the geometry can be read: no
// beams or samples, 32767 or more of either (the fixed-point positions cannot
// address them), or a block that no packet holds. The vectors keep their
// storage from one geometry to the next.
void buildFanRuns();

// Copies a beamCount x sampleCount block (rows back to back) into the
// interior of `padded` (fanRuns.paddedSize bytes), leaving its border as it
// is: zero, once the caller has cleared the copy for the geometry.
void padBeamImage(const uint8_t* block, uint8_t* padded);

// Paints every run of both fans straight into the mosaic (800 x 1200
// CV_8UC3): fan A's canvas pixel (i, j) at (400 + i, 400 + j), fan B's at
// (j, 399 - i), each the colour `colours` (256 BGR triplets) gives its
// resampled value. paddedA and paddedB are the padded copies of the two
// images. Pixels outside the runs are not touched.
void paintFans(const uint8_t* paddedA, const uint8_t* paddedB, const uint8_t* colours, cv::Mat& mosaic);
