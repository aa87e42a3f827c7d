#include "display/frame_composition.hpp"

#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "display/camera_panel.hpp"
#include "display/fan_runs.hpp"
#include "display/fan_tables.hpp"

cv::Mat mosaic;
TargetMarker targetMarkerA;
TargetMarker targetMarkerB;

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

// What the mosaic holds besides the runs, which are painted every frame.
struct MosaicState {
    const uint8_t* storage = nullptr;  // the mosaic's pixels the background was painted into
    uint64_t tablesBuild = 0;          // fanTableBuildCount() the background is for
    bool backgroundOwed = true;        // fan areas to be filled with the colour of 0 on the next frame
    cv::Rect markedA, markedB;         // canvas areas the last frame's squares may have set (clipped)
};
MosaicState state;

// The squares are drawn on this canvas-sized stencil, then set in their fan's
// place: the routine clips at the canvas's edges exactly as on a fan image
// of its own, and fan B's square turns with its fan.
cv::Mat markerStencil(kFanRows, kFanCols, CV_8UC1, cv::Scalar(0));

// Nearest integer, ties to even (the default rounding mode); false when the
// value is not finite or is beyond kMarkerReach.
bool toMarkerCoordinate(float value, int32_t& coordinate)
{
    const float rounded = std::nearbyint(value);
    if (!(std::fabs(rounded) <= kMarkerReach)) return false;
    coordinate = static_cast<int32_t>(rounded);
    return true;
}

bool geometryDiffers(const PacketHeader& first)
{
    // Float comparison: +0 equals -0, and an angle that is not a number
    // differs from everything, itself included.
    return first.sampleCount != fanGeometry.sampleCount || first.beamCount != fanGeometry.beamCount ||
           !(first.halfAngleDeg == fanGeometry.halfAngleDeg);
}

bool holdsImageBlock(const PacketBuffer& packet, uint64_t blockSize)
{
    return packet.length >= kPacketHeaderSize &&
           static_cast<uint64_t>(kPacketHeaderSize) + blockSize <= static_cast<uint64_t>(packet.length);
}

// Fan A under the camera panel; fan B turned clockwise on the left: canvas
// (i, j) lands at (j, 399 - i).
CanvasPlacement fanAPlacement()
{
    const ptrdiff_t step = static_cast<ptrdiff_t>(mosaic.step);
    return {mosaic.ptr<uint8_t>(kPanelRows, kMosaicCols - kFanCols), step, 3};
}

CanvasPlacement fanBPlacement()
{
    const ptrdiff_t step = static_cast<ptrdiff_t>(mosaic.step);
    return {mosaic.ptr<uint8_t>(0, kFanRows - 1), -3, step};
}

const uint8_t* colourOf(uint8_t value) { return jetColourTable.ptr<uint8_t>(value); }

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
void prepareBackground()
{
    mosaic.create(kMosaicRows, kMosaicCols, CV_8UC3);
    if (mosaic.data != state.storage || fanTableBuildCount() != state.tablesBuild) state.backgroundOwed = true;
    if (state.backgroundOwed) {
        fillCanvasArea(fanAPlacement(), kCanvas, colourOf(0));
        fillCanvasArea(fanBPlacement(), kCanvas, colourOf(0));
        state = MosaicState{mosaic.data, fanTableBuildCount(), false, cv::Rect(), cv::Rect()};
        return;
    }
    // Last frame's squares: the runs paint over the part inside the fan.
    fillCanvasArea(fanAPlacement(), state.markedA, colourOf(0));
    fillCanvasArea(fanBPlacement(), state.markedB, colourOf(0));
}

// Both image blocks, read in place; both use the geometry in force, which is
// the first packet's. Blocks that the packets do not hold are not read: the
// fans then show the colour of 0 throughout, as for a geometry without runs.
void paintBothFans(const PacketPair& pair)
{
    const uint64_t blockSize =
        static_cast<uint64_t>(fanGeometry.beamCount) * static_cast<uint64_t>(fanGeometry.sampleCount);
    const bool held = holdsImageBlock(pair.first, blockSize) && holdsImageBlock(pair.second, blockSize);
    const uint8_t* blockA = held ? pair.first.bytes + kPacketHeaderSize : zeroBlock;
    const uint8_t* blockB = held ? pair.second.bytes + kPacketHeaderSize : zeroBlock;
    paintFans(blockA, blockB, colourOf(0), fanAPlacement(), fanBPlacement());
}

void copyCameraPanel(const cv::Mat& panel)
{
    CV_Assert(panel.rows == kPanelRows && panel.cols == kPanelCols && panel.type() == CV_8UC3);
    for (int row = 0; row < kPanelRows; ++row)
        std::memcpy(mosaic.ptr<uint8_t>(row, kMosaicCols - kPanelCols), panel.ptr<uint8_t>(row),
                    static_cast<size_t>(kPanelCols) * 3);
}

// The white square of a marker, as cv::rectangle draws it on a 400 x 800 fan
// image, set in the fan's place; returns the canvas area it may have set.
cv::Rect drawTargetMarker(const CanvasPlacement& fan, const TargetMarker& marker)
{
    if (!marker.drawn) return cv::Rect();
    const cv::Rect square(marker.col - kMarkerHalfSide, marker.row - kMarkerHalfSide, kMarkerSide, kMarkerSide);
    cv::rectangle(markerStencil, square, cv::Scalar(255), kMarkerThickness, cv::LINE_8, 0);
    const cv::Rect area =
        cv::Rect(square.x - kMarkerSpread, square.y - kMarkerSpread, square.width + 2 * kMarkerSpread,
                 square.height + 2 * kMarkerSpread) &
        kCanvas;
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

// The built-in map applied once to the ramp 0..255.
cv::Mat takeJetColours()
{
    cv::Mat ramp(256, 1, CV_8UC1);
    for (int value = 0; value < 256; ++value) ramp.at<uint8_t>(value) = static_cast<uint8_t>(value);
    cv::Mat colours;
    cv::applyColorMap(ramp, colours, cv::COLORMAP_JET);
    return colours;
}

}  // namespace

const cv::Mat jetColourTable = takeJetColours();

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

void buildMosaic(const PacketPair& pair, const cv::Mat& cameraPanel)
{
    // Header fields. The second packet gives only its target.
    const PacketHeader first = headerOf(pair.first);
    const PacketHeader second = headerOf(pair.second);

    // Markers, before the geometry check: a frame that changes the
    // geometry still divides by the previous sampleCount.
    targetMarkerA = placeTargetMarker(first.targetBeam, first.targetSample, first.beamCount, first.halfAngleDeg,
                                      fanGeometry.sampleCount);
    targetMarkerB = placeTargetMarker(second.targetBeam, second.targetSample, first.beamCount, first.halfAngleDeg,
                                      fanGeometry.sampleCount);

    // Geometry check; a change rebuilds the tables and their runs (and owes
    // the window a resize).
    if (geometryDiffers(first)) buildFanTables({first.sampleCount, first.beamCount, first.halfAngleDeg});

    // One pass over the mosaic: the background where last frame's squares
    // were, both fans resampled, coloured and placed (fan B turned), the
    // camera panel, the squares last.
    prepareBackground();
    paintBothFans(pair);
    copyCameraPanel(cameraPanel);
    state.markedA = drawTargetMarker(fanAPlacement(), targetMarkerA);
    state.markedB = drawTargetMarker(fanBPlacement(), targetMarkerB);
}

void warmUpComposition()
{
    reserveFanRuns();
    // Fresh memory costs a page fault on its first write: about 10 ms of the
    // first pass for the mosaic's 2.9 MB, unless it is taken and written here.
    if (mosaic.empty()) {
        mosaic.create(kMosaicRows, kMosaicCols, CV_8UC3);
        mosaic.setTo(cv::Scalar::all(0));
    }
}

void resetFrameComposition()
{
    resetFanGeometry();
    targetMarkerA = TargetMarker{};
    targetMarkerB = TargetMarker{};
    state.backgroundOwed = true;
}
