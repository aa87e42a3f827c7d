// Frame composition: one pair in, the mosaic out.
//
// Mosaic, 800 rows x 1200 columns, CV_8UC3:
//   columns 0-399      fan B (second packet) turned a quarter turn clockwise;
//                      canvas pixel (i, j) lands at (j, 399 - i), so its apex
//                      is at (400, 399), it opens to the left and beam 0 lies
//                      towards the bottom
//   columns 400-1199   camera panel in rows 0-399 above fan A (first packet)
//                      in rows 400-799; canvas pixel (i, j) lands at
//                      (400 + i, 400 + j), apex at (400, 800), beam 0 on the
//                      right
// Pixels outside a fan and in its blanked near zone show the colour of 0:
// JET's unless the composer was given other colours (setComposerColours).
//
// Bytes and a camera panel in, a picture out: nothing here opens a window or
// reads a device. A Composer holds everything one composition keeps from
// frame to frame; a program may have several, each used by one thread at a
// time. The viewer has exactly one, owned here (buildMosaic), which runs on
// the display thread.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "display/colour_tables.hpp"
#include "display/fan_tables.hpp"
#include "intake/packet.hpp"

constexpr int kMosaicRows = 800;
constexpr int kMosaicCols = 1200;

// Centre of a target's white square, in fan canvas coordinates.
struct TargetMarker {
    int32_t row = 0;
    int32_t col = 0;
    bool drawn = true;  // false when the position is not a finite number near the canvas
};

// What the mosaic holds besides the runs, which are painted every frame.
struct MosaicBackground {
    const uint8_t* storage = nullptr;  // the mosaic's pixels the background was painted into
    uint64_t tablesBuild = 0;          // tables.buildCount the background is for
    bool owed = true;                  // fan areas to be filled with the colour of 0 on the next frame
    cv::Rect markedA, markedB;         // canvas areas the last frame's squares may have set (clipped)
};

// One composition: the geometry in force and its tables, the mosaic and the
// markers of the last frame composed. Written only by composePair,
// warmUpComposer and resetComposer, on one thread at a time; several
// composers may compose at once on different threads. Not to be copied: the
// copy would share the images' pixels.
struct Composer {
    FanTables tables;
    // Empty until the first frame has been composed; 800 x 1200 CV_8UC3 after.
    cv::Mat mosaic;
    // The markers of the last frame composed.
    TargetMarker markerA, markerB;
    MosaicBackground background;
    // The colour of every resampled value; JET unless setComposerColours
    // changed it. The squares are white whatever the colours.
    ColourTable colours = jetColours();
    // The squares are drawn on this canvas-sized stencil, then set in their
    // fan's place: the routine clips at the canvas's edges exactly as on a fan
    // image of its own, and fan B's square turns with its fan. All zero
    // between frames.
    cv::Mat markerStencil = cv::Mat(kFanRows, kFanCols, CV_8UC1, cv::Scalar(0));
    // Both blocks byte by byte, for the vector painter (paintFans's scratch);
    // kInterleavedBlocksBytes once the first frame or the warm-up took it.
    std::vector<uint8_t> interleavedBlocks;

    Composer() = default;
    Composer(const Composer&) = delete;
    Composer& operator=(const Composer&) = delete;
};

// Composes a pair and the camera panel of this frame (400 x 800 CV_8UC3: the
// viewer's cameraPanel, or blackPanel where there is no camera) into the
// composer's mosaic: markers placed, geometry check (a change rebuilds the
// composer's fan tables with the first packet's geometry), then one pass over
// the mosaic: both fans resampled with the image library's fixed-point
// bilinear arithmetic, coloured and written in place (fan B turned, by the
// store order of display/fan_runs.hpp), the panel copied in, the squares
// drawn last. Pixel for pixel the mosaic of cv::remap, cv::applyColorMap,
// cv::rectangle, cv::vconcat, cv::rotate and cv::hconcat (tested). The pixels
// outside the fans are painted once per geometry and kept. No heap
// allocation after the first frame; after warmUpComposer none on a change of
// geometry either.
//
// Contract: the pair passed checkPair, so both packets as received hold the
// header and the image block that the first packet's header announces. The
// block is read in place and never past PacketBuffer::length: a block that
// does not fit a packet as received is not read, and both fans then show the
// colour of 0, as for an empty block (beamCount or sampleCount 0) and for a
// block with 32767 or more rows or columns, which the fixed-point tables
// cannot address. The second packet's geometry fields are ignored. The pair
// is read only during the call; nothing refers to it afterwards.
void composePair(Composer& composer, const PacketPair& pair, const cv::Mat& cameraPanel);

// composePair as if the geometry in force before the pair were
// `geometryBefore`: the composer's tables are rebuilt for it first when they
// hold another. The squares' positions and a geometry change depend only on
// that geometry, so pair I of a run composed alone after the geometry in
// force before it is the mosaic composing the run in order gives. Compared
// bit for bit: a geometry whose angle is not a number matches itself instead
// of being rebuilt every time.
void composePairAfter(Composer& composer, const FanGeometry& geometryBefore, const PacketPair& pair,
                      const cv::Mat& cameraPanel);

// What composePairAfter(composer, geometryBefore, pair, ...) uses, without
// composing: composePair plans every frame by this one function, and
// fanview-web hands the plan to the page that draws the pair itself.
struct PairPlan {
    bool geometryChanges = false;  // the first packet's geometry differs from geometryBefore: tables rebuilt
    FanGeometry geometry;          // in force for the composition: the first packet's after a change
    bool blocksRead = false;       // false: both fans show the colour of 0 (composePair's contract)
    TargetMarker markerA, markerB;  // placed with geometryBefore's sampleCount (placeTargetMarker)
};

// The plan of a pair whose first and second datagrams as received are
// given, each at least a header long (both of a pair that passed checkPair).
PairPlan planPair(const FanGeometry& geometryBefore, const uint8_t* first, size_t firstLength,
                  const uint8_t* second, size_t secondLength);

// The white square of a marker as the composer draws it: non-zero
// stencil pixel (r, c) lies at canvas (marker.row + originRow + r,
// marker.col + originCol + c) when the whole square is on the canvas; the
// composer clips it at the canvas's edges. Fan B's square turns with its
// fan, as every canvas pixel of it does.
struct MarkerSquare {
    int32_t originRow = 0;
    int32_t originCol = 0;
    cv::Mat stencil;  // CV_8UC1
};
MarkerSquare markerSquare();

// The composer's rule for a change of geometry: a first packet whose
// geometry differs from the one in force rebuilds the tables. Readers that
// follow the geometry without composing (a capture's index) ask here.
bool geometryDiffers(const PacketHeader& first, const FanGeometry& inForce);

// The geometry in force after a pair whose first packet is `first`, by that rule.
void followGeometry(FanGeometry& inForce, const PacketHeader& first);

// Takes the storage a frame needs at its largest (the runs of any geometry,
// the painter's scratch) and, before the first frame, the mosaic's, written
// black; leaves every table, image and marker as it was otherwise. So
// neither the first pair nor a later change of geometry waits for an
// allocation.
void warmUpComposer(Composer& composer);

// The colours the next frames are painted with (a palette through a window,
// display/colour_tables.hpp). A change repaints the kept background with
// the new colour of 0 on the next frame.
void setComposerColours(Composer& composer, const ColourTable& colours);

// Back to the start: geometry all zero, markers at (0, 0). The images keep
// their storage and the build count goes on (tests).
void resetComposer(Composer& composer);

// Where a target's square goes: the point kFanRadius x targetSample /
// sampleCountInForce pixels (truncated) straight below the apex, turned about
// the apex by the target beam's angle. beamCount and halfAngleDeg are the
// first packet's. (0, 0) while sampleCountInForce is 0; not drawn when the
// position is not finite or lies absurdly far off the canvas (beamCount 1, an
// angle that is not finite).
TargetMarker placeTargetMarker(uint16_t targetBeam, uint16_t targetSample, uint16_t beamCount, float halfAngleDeg,
                               int32_t sampleCountInForce);

// The viewer's composer, program-wide. Display thread only (or a tool's
// composing thread); everyone else reads it through the two accessors.
void buildMosaic(const PacketPair& pair, const cv::Mat& cameraPanel);  // composePair into it
const Composer& viewerComposer();
const cv::Mat& viewerMosaic();  // viewerComposer().mosaic
void warmUpComposition();       // warmUpComposer of it (start-up)
void resetFrameComposition();   // resetComposer of it (tests)
