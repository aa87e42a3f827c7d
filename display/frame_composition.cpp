#include "display/frame_composition.hpp"

#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "display/camera_panel.hpp"

namespace {

// Beyond this many pixels from the canvas a square is never seen, and its
// corners still fit an int.
constexpr float kMarkerReach = 1073741824.0f;  // 2^30
constexpr int kMarkerHalfSide = 5;
constexpr int kMarkerSide = 10;
constexpr int kMarkerThickness = 2;
// The square's lines are kMarkerThickness wide about its edges: every pixel
// it sets lies within this many pixels outside the 10 x 10 square (tested).
constexpr int kMarkerSpread = kMarkerThickness + 1;

const cv::Rect kCanvas(0, 0, kFanCols, kFanRows);

// Read instead of both image blocks when the packets do not hold them: the
// runs then show the colour of 0.
const uint8_t zeroBlock[kPacketCapacity] = {};

// Nearest integer, ties to even (the default rounding mode); false when the
// value is not finite or is beyond kMarkerReach.
bool toMarkerCoordinate(float value, int32_t& coordinate)
{
    const float rounded = std::nearbyint(value);
    if (!(std::fabs(rounded) <= kMarkerReach)) return false;
    coordinate = static_cast<int32_t>(rounded);
    return true;
}

bool holdsImageBlock(size_t length, uint64_t blockSize)
{
    return length >= static_cast<size_t>(kPacketHeaderSize) &&
           static_cast<uint64_t>(kPacketHeaderSize) + blockSize <= static_cast<uint64_t>(length);
}

// Fan A under the camera panel; fan B turned clockwise on the left: canvas
// (i, j) lands at (j, 399 - i).
CanvasPlacement fanAPlacement(cv::Mat& mosaic)
{
    const ptrdiff_t step = static_cast<ptrdiff_t>(mosaic.step);
    return {mosaic.ptr<uint8_t>(kPanelRows, kMosaicCols - kFanCols), step, 3};
}

// Fan B turned: canvas row i runs backwards along the mosaic's rows (store
// order, display/fan_runs.hpp).
CanvasPlacement fanBPlacement(cv::Mat& mosaic)
{
    const ptrdiff_t step = static_cast<ptrdiff_t>(mosaic.step);
    return {mosaic.ptr<uint8_t>(0, kFanRows - 1), -3, step};
}

void fillCanvasArea(const CanvasPlacement& fan, const cv::Rect& area, const uint8_t* colour)
{
    for (int i = area.y; i < area.y + area.height; ++i) {
        uint8_t* pixel = fan.origin + i * fan.rowStride + area.x * fan.colStride;
        for (int j = 0; j < area.width; ++j, pixel += fan.colStride) {
            pixel[0] = colour[0];
            pixel[1] = colour[1];
            pixel[2] = colour[2];
        }
    }
}

// Fresh storage or new tables: both fan areas get the colour of 0.
void prepareBackground(Composer& composer)
{
    cv::Mat& mosaic = composer.mosaic;
    MosaicBackground& background = composer.background;
    const uint8_t* colourOfZero = composer.colours.data();
    mosaic.create(kMosaicRows, kMosaicCols, CV_8UC3);
    if (mosaic.data != background.storage || composer.tables.buildCount != background.tablesBuild)
        background.owed = true;
    if (background.owed) {
        fillCanvasArea(fanAPlacement(mosaic), kCanvas, colourOfZero);
        fillCanvasArea(fanBPlacement(mosaic), kCanvas, colourOfZero);
        background = MosaicBackground{mosaic.data, composer.tables.buildCount, false, cv::Rect(), cv::Rect()};
        return;
    }
    // Last frame's squares: the runs paint over the part inside the fan.
    fillCanvasArea(fanAPlacement(mosaic), background.markedA, colourOfZero);
    fillCanvasArea(fanBPlacement(mosaic), background.markedB, colourOfZero);
}

// Both image blocks, read in place; both use the geometry in force, which is
// the first packet's. Blocks the plan does not read (planPair) are not: the
// fans then show the colour of 0 throughout, as for a geometry without runs.
void paintBothFans(Composer& composer, const PacketPair& pair, bool blocksRead)
{
    const uint8_t* blockA = blocksRead ? pair.first.bytes + kPacketHeaderSize : zeroBlock;
    const uint8_t* blockB = blocksRead ? pair.second.bytes + kPacketHeaderSize : zeroBlock;
    composer.interleavedBlocks.resize(kInterleavedBlocksBytes);  // allocates on the first frame only
    paintFans(composer.tables.runs, composer.interleavedBlocks.data(), blockA, blockB, composer.colours.data(),
              fanAPlacement(composer.mosaic), fanBPlacement(composer.mosaic));
}

void copyCameraPanel(cv::Mat& mosaic, const cv::Mat& panel)
{
    CV_Assert(panel.rows == kPanelRows && panel.cols == kPanelCols && panel.type() == CV_8UC3);
    for (int row = 0; row < kPanelRows; ++row)
        std::memcpy(mosaic.ptr<uint8_t>(row, kMosaicCols - kPanelCols), panel.ptr<uint8_t>(row),
                    static_cast<size_t>(kPanelCols) * 3);
}

// The white square of a marker, as cv::rectangle draws it on a 400 x 800 fan
// image, drawn on the canvas-sized stencil; returns the canvas area it may
// have set (clipped).
cv::Rect drawMarkerSquare(cv::Mat& markerStencil, const TargetMarker& marker)
{
    const cv::Rect square(marker.col - kMarkerHalfSide, marker.row - kMarkerHalfSide, kMarkerSide, kMarkerSide);
    cv::rectangle(markerStencil, square, cv::Scalar(255), kMarkerThickness, cv::LINE_8, 0);
    return cv::Rect(square.x - kMarkerSpread, square.y - kMarkerSpread, square.width + 2 * kMarkerSpread,
                    square.height + 2 * kMarkerSpread) &
           kCanvas;
}

// The square drawn, then set in the fan's place; returns the canvas area it
// may have set.
cv::Rect drawTargetMarker(cv::Mat& markerStencil, const CanvasPlacement& fan, const TargetMarker& marker)
{
    if (!marker.drawn) return cv::Rect();
    const cv::Rect area = drawMarkerSquare(markerStencil, marker);
    const uint8_t white[3] = {255, 255, 255};
    for (int i = area.y; i < area.y + area.height; ++i) {
        uint8_t* stencil = markerStencil.ptr<uint8_t>(i);
        for (int j = area.x; j < area.x + area.width; ++j) {
            if (stencil[j] == 0) continue;
            fillCanvasArea(fan, cv::Rect(j, i, 1, 1), white);
            stencil[j] = 0;
        }
    }
    return area;
}

}  // namespace

TargetMarker placeTargetMarker(uint16_t targetBeam, uint16_t targetSample, uint16_t beamCount, float halfAngleDeg,
                               int32_t sampleCountInForce)
{
    TargetMarker marker;
    if (sampleCountInForce == 0) return marker;  // no geometry yet: (0, 0)

    // Single precision, in this order.
    const float step = (halfAngleDeg + halfAngleDeg) / static_cast<float>(static_cast<int32_t>(beamCount) - 1);
    // Truncating unsigned division: pixels from the apex.
    const uint32_t distance = static_cast<uint32_t>(targetSample) * static_cast<uint32_t>(kFanRadius) /
                              static_cast<uint32_t>(sampleCountInForce);
    const float f = static_cast<float>(distance);
    const float beamOffsetDeg = static_cast<float>(targetBeam) * step;
    const float angleDeg = halfAngleDeg - beamOffsetDeg;
    const float theta = angleDeg * kRadiansPerDegree;  // radians from the centre line, positive right
    const float down = f * cosf(theta);
    const float across = f * sinf(theta);

    int32_t row = 0;
    int32_t offset = 0;
    if (!toMarkerCoordinate(down, row) || !toMarkerCoordinate(across, offset)) {
        marker.drawn = false;
        return marker;
    }
    marker.row = row;
    marker.col = offset + kApexColumn;
    return marker;
}

bool geometryDiffers(const PacketHeader& first, const FanGeometry& inForce)
{
    // Float comparison: +0 equals -0, and an angle that is not a number
    // differs from everything, itself included.
    return first.sampleCount != inForce.sampleCount || first.beamCount != inForce.beamCount ||
           !(first.halfAngleDeg == inForce.halfAngleDeg);
}

void followGeometry(FanGeometry& inForce, const PacketHeader& first)
{
    if (geometryDiffers(first, inForce)) inForce = {first.sampleCount, first.beamCount, first.halfAngleDeg};
}

PairPlan planPair(const FanGeometry& geometryBefore, const uint8_t* first, size_t firstLength,
                  const uint8_t* second, size_t secondLength)
{
    // Header fields. The second packet gives only its target.
    PacketHeader firstHeader, secondHeader;
    decodeHeader(first, firstLength, firstHeader);
    decodeHeader(second, secondLength, secondHeader);

    // Markers, before the geometry check: a frame that changes the
    // geometry still divides by the previous sampleCount.
    PairPlan plan;
    plan.markerA = placeTargetMarker(firstHeader.targetBeam, firstHeader.targetSample, firstHeader.beamCount,
                                     firstHeader.halfAngleDeg, geometryBefore.sampleCount);
    plan.markerB = placeTargetMarker(secondHeader.targetBeam, secondHeader.targetSample, firstHeader.beamCount,
                                     firstHeader.halfAngleDeg, geometryBefore.sampleCount);

    // Geometry check.
    plan.geometryChanges = geometryDiffers(firstHeader, geometryBefore);
    plan.geometry = geometryBefore;
    followGeometry(plan.geometry, firstHeader);

    // Both blocks of the geometry in force, where the packets hold them and
    // the tables can address them.
    const FanGeometry& geometry = plan.geometry;
    const uint64_t blockSize =
        static_cast<uint64_t>(geometry.beamCount) * static_cast<uint64_t>(geometry.sampleCount);
    plan.blocksRead = holdsImageBlock(firstLength, blockSize) && holdsImageBlock(secondLength, blockSize) &&
                      readableGeometry(geometry.beamCount, geometry.sampleCount);
    return plan;
}

MarkerSquare markerSquare()
{
    // Drawn about a centre far from every edge, on an empty stencil.
    const TargetMarker centre{kFanRows / 2, kFanCols / 2, true};
    cv::Mat stencil(kFanRows, kFanCols, CV_8UC1, cv::Scalar(0));
    const cv::Rect area = drawMarkerSquare(stencil, centre);
    return MarkerSquare{area.y - centre.row, area.x - centre.col, stencil(area).clone()};
}

void composePair(Composer& composer, const PacketPair& pair, const cv::Mat& cameraPanel)
{
    const PairPlan plan = planPair(composer.tables.geometry, pair.first.bytes, static_cast<size_t>(pair.first.length),
                                   pair.second.bytes, static_cast<size_t>(pair.second.length));
    composer.markerA = plan.markerA;
    composer.markerB = plan.markerB;

    // A change of geometry rebuilds the tables and their runs (and, for the
    // viewer's composer, owes the window a resize).
    if (plan.geometryChanges) buildFanTables(composer.tables, plan.geometry);

    // One pass over the mosaic: the background where last frame's squares
    // were, both fans resampled, coloured and placed (fan B turned), the
    // camera panel, the squares last.
    prepareBackground(composer);
    paintBothFans(composer, pair, plan.blocksRead);
    copyCameraPanel(composer.mosaic, cameraPanel);
    composer.background.markedA =
        drawTargetMarker(composer.markerStencil, fanAPlacement(composer.mosaic), composer.markerA);
    composer.background.markedB =
        drawTargetMarker(composer.markerStencil, fanBPlacement(composer.mosaic), composer.markerB);
}

namespace {

bool sameBits(const FanGeometry& a, const FanGeometry& b)
{
    return a.sampleCount == b.sampleCount && a.beamCount == b.beamCount &&
           std::memcmp(&a.halfAngleDeg, &b.halfAngleDeg, sizeof a.halfAngleDeg) == 0;
}

}  // namespace

void composePairAfter(Composer& composer, const FanGeometry& geometryBefore, const PacketPair& pair,
                      const cv::Mat& cameraPanel)
{
    if (!sameBits(composer.tables.geometry, geometryBefore)) {
        // All zero is the start, before any pair: no tables, as a new composer has.
        if (sameBits(geometryBefore, FanGeometry{})) resetFanGeometry(composer.tables);
        else buildFanTables(composer.tables, geometryBefore);
    }
    composePair(composer, pair, cameraPanel);
}

void warmUpComposer(Composer& composer)
{
    reserveFanRuns(composer.tables.runs);
    composer.interleavedBlocks.resize(kInterleavedBlocksBytes);
    // Fresh memory costs a page fault on its first write: about 10 ms of the
    // first pass for the mosaic's 2.9 MB, unless it is taken and written here.
    if (composer.mosaic.empty()) {
        composer.mosaic.create(kMosaicRows, kMosaicCols, CV_8UC3);
        composer.mosaic.setTo(cv::Scalar::all(0));
    }
}

void setComposerColours(Composer& composer, const ColourTable& colours)
{
    if (composer.colours == colours) return;
    composer.colours = colours;
    composer.background.owed = true;
}

void resetComposer(Composer& composer)
{
    resetFanGeometry(composer.tables);
    composer.markerA = TargetMarker{};
    composer.markerB = TargetMarker{};
    composer.background.owed = true;
}

namespace {

// The viewer's composer. Constructed before main: its tables are taken
// before the first message, as the viewer always did.
Composer viewer;

}  // namespace

void buildMosaic(const PacketPair& pair, const cv::Mat& cameraPanel) { composePair(viewer, pair, cameraPanel); }

const Composer& viewerComposer() { return viewer; }

const cv::Mat& viewerMosaic() { return viewer.mosaic; }

void warmUpComposition() { warmUpComposer(viewer); }

void resetFrameComposition() { resetComposer(viewer); }
