// What the one-pass composition reads for each fan pixel, built with the fan
// tables once per geometry, and the pass that paints both fans from it.
//
// Index:
//   taps      how a pixel reads its 2 x 2 window of the block (tapFor)
//   runs      rows of painted pixels, their store order, and the chunks
//             two threads share (buildFanRuns, fanRunsKeepStoreOrder)
//   painting  paintFans, the painter and the number of threads
//
// A canvas pixel is painted from the image when its source neighbourhood
// touches the beam image: fixed-point position (x, y) in the tables' map
// points with -1 <= x <= sampleCount - 1 and -1 <= y <= beamCount - 1. Every
// other pixel gets cv::remap's border value 0 whatever the image holds, so
// it shows the JET colour of 0 in both fans and is never painted per frame.
//
// The image block is read in place. A pixel on the image's edge has
// neighbours outside it, which count as 0: its tap reads a 2 x 2 window
// moved inside the image, with the weights of the neighbours outside dropped
// (fanTapWeights), so no read leaves the block.
//
// Store order (fan B's four-byte stores). Fan B is written turned: canvas
// row i runs backwards along the mosaic's rows, so the byte after a fan B
// pixel (i, j) is the first byte of canvas pixel (i - 1, j), the pixel above
// it. The painters store a fan B pixel as four bytes where they can (one
// store instead of three), and the fourth byte spills onto that pixel above.
// Three rules keep every pixel right:
//   1. runs go up each strip (bottom to top), so pixel (i - 1, j) is painted
//      after (i, j) and overwrites the spilled byte;
//   2. the chunks two threads share end on whole strips, so the pixel above
//      is always painted by the same thread, later;
//   3. the spare byte of every colour is the first byte of the colour of 0,
//      so a spill onto a pixel outside the runs (which holds the colour of 0
//      and is never painted) leaves it as it was.
// buildFanRuns checks rules 1 and 2 on every build (fanRunsKeepStoreOrder);
// paintFans builds the colours by rule 3.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "display/bilinear_weights.hpp"
#include "display/fan_canvas.hpp"
#include "intake/packet.hpp"

// A row of painted pixels inside one strip of the canvas.
struct FanRun {
    int16_t row;    // canvas row
    int16_t col;    // canvas column of the first pixel; the run goes right
    int32_t count;  // pixels
};

// One painted pixel's source: (offset in the block of its window's top-left
// byte << kTapWeightBits) | index into fanTapWeights.
using FanTap = uint32_t;
constexpr int kTapWeightBits = 14;

// Weights of a tap: 16 ways of laying a neighbourhood into the window (4 per
// axis: as is; first neighbour outside, window moved on by one; second
// neighbour outside, window moved back by one; second neighbour outside of
// an image one pixel across, window in place) x 1024 fraction indices. The
// first 1024 are the library's weights unchanged.
constexpr int kTapWeightCount = 16 * kFractionIndices;
extern const std::array<BilinearWeights, kTapWeightCount> fanTapWeights;

// The tap of a pixel at fixed-point position (x, y) with `fraction` (the
// fraction index), -1 <= x <= samples - 1 and -1 <= y <= beams - 1, in an
// image of beams x samples (samples >= 2) whose rows are tapRowStep bytes
// apart for the window.
FanTap tapFor(int x, int y, uint16_t fraction, int beams, int samples);
ptrdiff_t tapRowStep(int beams, int samples);

// Runs are listed strip by strip, kRunStripCols canvas columns wide, left to
// right, and bottom to top within a strip (store order, rule 1 above).
constexpr int kRunStripCols = 32;

// Painting on two threads shares the runs out in chunks of about equal taps,
// each a whole number of strips (store order, rule 2 above).
constexpr int kPaintChunks = 4;
struct FanRunChunk {
    size_t run = 0;  // the chunk's first run
    size_t tap = 0;  // that run's first tap
};

struct FanRuns {
    std::vector<FanRun> runs;
    std::vector<FanTap> taps;  // one per painted pixel, in run order
    std::vector<BilinearWeights> tapWeights;  // each tap's fanTapWeights, read in order by the vector painter
    ptrdiff_t rowStep = 0;     // bytes from a window's top row to its bottom row: sampleCount, 0 for one beam
    std::array<FanRunChunk, kPaintChunks + 1> chunks{};  // chunk k: runs from chunks[k] to chunks[k + 1]
    size_t blockSize = 0;      // beams x samples: the bytes of a block the taps read
};

// Rebuilds `runs` from a fan table's fixed-point pair (mapPoints CV_16SC2,
// mapFractions CV_16UC1, kFanRows x kFanCols) built for `geometry`; called by
// buildFanTables. No runs when no image of the geometry can be read: no
// beams or samples, 32767 or more of either (the fixed-point positions cannot
// address them), or a block that no packet holds. The vectors keep their
// storage from one geometry to the next. Fails loudly (cv::Exception) if the
// runs it built break the store order.
void buildFanRuns(FanRuns& runs, const cv::Mat& mapPoints, const cv::Mat& mapFractions, const FanGeometry& geometry);

// Whether a block of beams x samples can be read at all (the rule above):
// the composer reads no block of a geometry where this is false.
bool readableGeometry(int beams, int samples);

// No runs, storage kept.
void clearFanRuns(FanRuns& runs);

// Takes the storage of the runs of any geometry at once (at most one tap per
// canvas pixel, one run per strip row and pair of pixels), so that no later
// build allocates.
void reserveFanRuns(FanRuns& runs);

// True when the runs keep the store order above: each run inside one strip,
// strips left to right, within a strip each run above the one before (or
// right of it on the same row), taps and chunks matching the runs, and
// every chunk starting at a strip's first run.
bool fanRunsKeepStoreOrder(const FanRuns& runs);

// Where a fan's canvas lands in a picture of three bytes a pixel: canvas
// pixel (i, j) at origin + i * rowStride + j * colStride.
struct CanvasPlacement {
    uint8_t* origin;
    ptrdiff_t rowStride;  // bytes per canvas row
    ptrdiff_t colStride;  // bytes per canvas column
};

// Bytes of the scratch buffer paintFans interleaves two blocks into.
constexpr size_t kInterleavedBlocksBytes = 2 * static_cast<size_t>(kPacketCapacity);

// Paints every run of both fans straight into their places, each pixel the
// colour `colours` (256 BGR triplets) gives its resampled value. blockA and
// blockB are the two image blocks of the geometry the runs were built for.
// `interleaved` is the caller's scratch of kInterleavedBlocksBytes (the
// vector painter reads both blocks from it). Fan A's canvas rows must lie
// along the picture's rows (colStride 3). Pixels outside the runs must hold
// the colour of 0 and keep it. Where fan B's canvas rows run backwards along
// the picture's rows (rowStride -3, fan B turned), a pixel may be written as
// four bytes onto the pixel above (store order, above).
// Several threads may paint at once, each its own runs, scratch and picture:
// one at a time shares the work with the helper thread, the others paint
// alone.
void paintFans(const FanRuns& runs, uint8_t* interleaved, const uint8_t* blockA, const uint8_t* blockB,
               const uint8_t* colours, const CanvasPlacement& fanA, const CanvasPlacement& fanB);

// Who paints the runs: one pixel at a time, or eight at a time with AVX2;
// on the calling thread alone, or with a helper thread taking chunks of them.
// Every choice gives the same pixels.
enum class FanPainter { plain, vector };

// The vector painter where this build carries it and the processor has AVX2;
// else the plain one.
FanPainter fanPainter();

// For tests and the benchmark, to compare: false, and no change, when the
// vector painter cannot run here. Program-wide: call while no composer paints.
bool selectFanPainter(FanPainter painter);

// 2 where the machine has a second core, else 1. Any number above 2 counts
// as 2. Program-wide: call while no composer paints.
int paintThreads();
void selectPaintThreads(int threads);
