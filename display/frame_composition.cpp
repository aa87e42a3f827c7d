#include "display/frame_composition.hpp"

#include <climits>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "display/camera_panel.hpp"
#include "display/fan_tables.hpp"

cv::Mat mosaic;
cv::Mat fanGrayA(kFanRows, kFanCols, CV_8UC1, cv::Scalar(0));
cv::Mat fanGrayB(kFanRows, kFanCols, CV_8UC1, cv::Scalar(0));
cv::Mat fanColourA(kFanRows, kFanCols, CV_8UC3, cv::Scalar::all(0));
cv::Mat fanColourB(kFanRows, kFanCols, CV_8UC3, cv::Scalar::all(0));
cv::Mat fanBRotated(kFanCols, kFanRows, CV_8UC3, cv::Scalar::all(0));
cv::Mat panelStack(kPanelRows + kFanRows, kFanCols, CV_8UC3, cv::Scalar::all(0));
TargetMarker targetMarkerA;
TargetMarker targetMarkerB;

namespace {

// Beyond this many pixels from the canvas a square is never seen, and its
// corners still fit an int.
constexpr float kMarkerReach = 1073741824.0f;  // 2^30
constexpr int kMarkerHalfSide = 5;
constexpr int kMarkerSide = 10;
constexpr int kMarkerThickness = 2;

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

// cv::remap takes no empty source, and the fixed-point tables hold 16-bit
// source positions.
bool resamplable(int beams, int samples) { return beams > 0 && samples > 0 && beams < SHRT_MAX && samples < SHRT_MAX; }

// Both image blocks into fans, through views of the packet bytes that end
// with this call. Both blocks use the geometry in force, which is the first
// packet's.
void resampleFans(const PacketPair& pair)
{
    const int beams = fanGeometry.beamCount;
    const int samples = fanGeometry.sampleCount;
    const uint64_t blockSize = static_cast<uint64_t>(beams) * static_cast<uint64_t>(samples);
    if (!resamplable(beams, samples) || !holdsImageBlock(pair.first, blockSize) ||
        !holdsImageBlock(pair.second, blockSize)) {
        fanGrayA.setTo(0);  // as if every pixel were outside
        fanGrayB.setTo(0);
        return;
    }
    // One row per beam, sampleCount bytes each, rows back to back.
    const cv::Mat beamImageA(beams, samples, CV_8UC1, const_cast<uint8_t*>(pair.first.bytes + kPacketHeaderSize));
    const cv::Mat beamImageB(beams, samples, CV_8UC1, const_cast<uint8_t*>(pair.second.bytes + kPacketHeaderSize));
    // Outside the fan and in the near zone the border value 0 shows.
    cv::remap(beamImageA, fanGrayA, fanMapPoints, fanMapFractions, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar::all(0));
    cv::remap(beamImageB, fanGrayB, fanMapPoints, fanMapFractions, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar::all(0));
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

void drawTargetMarker(cv::Mat& fanColour, const TargetMarker& marker)
{
    if (!marker.drawn) return;
    const cv::Rect square(marker.col - kMarkerHalfSide, marker.row - kMarkerHalfSide, kMarkerSide, kMarkerSide);
    cv::rectangle(fanColour, square, cv::Scalar(255, 255, 255), kMarkerThickness, cv::LINE_8, 0);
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

    // Geometry check; a change rebuilds the tables (and owes the window a resize).
    if (geometryDiffers(first)) buildFanTables({first.sampleCount, first.beamCount, first.halfAngleDeg});

    // Views of the image blocks, resampled into the fans.
    resampleFans(pair);

    // Colouring.
    colourFan(fanGrayA, fanColourA);
    colourFan(fanGrayB, fanColourB);

    // Markers; fan B's turns with its fan.
    drawTargetMarker(fanColourA, targetMarkerA);
    drawTargetMarker(fanColourB, targetMarkerB);

    // Layout: panel above fan A, turned fan B to their left.
    cv::vconcat(cameraPanel, fanColourA, panelStack);
    cv::rotate(fanColourB, fanBRotated, cv::ROTATE_90_CLOCKWISE);
    cv::hconcat(fanBRotated, panelStack, mosaic);
}

void warmUpComposition()
{
    const cv::Mat source(kFanRows, kFanCols, CV_8UC1, cv::Scalar(0));
    const cv::Mat positions(kFanRows, kFanCols, CV_32FC1, cv::Scalar(1.0f));
    cv::Mat gray, colour;
    cv::remap(source, gray, positions, positions, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    colourFan(gray, colour);
}

void colourFan(const cv::Mat& fanGray, cv::Mat& fanColour) { cv::applyColorMap(fanGray, fanColour, jetColourTable); }

void resetFrameComposition()
{
    resetFanGeometry();
    targetMarkerA = TargetMarker{};
    targetMarkerB = TargetMarker{};
}
