/*
 * Composes a mosaic from two sonar-style fan images and a camera panel with plain OpenCV calls.
 * The first packet's header sets the geometry for both fans, and the maps computed from it stay in
 * the LibraryFrame until the geometry changes. Each later step reads images that the step before
 * left in the same frame, so the steps must run in the order of composeWithLibrary: resample,
 * colour, mark, stack, turn, join.
 */
#include "support/library_mosaic.hpp"

#include <climits>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

namespace {

bool holdsBlock(const PacketBuffer& packet, uint64_t blockSize)
{
    return packet.length >= kPacketHeaderSize && kPacketHeaderSize + blockSize <= static_cast<uint64_t>(packet.length);
}

// Comparing the angle's bits lets a NaN angle match itself, so its maps are not rebuilt for each
// frame. 0 and -0 count as different.
bool sameBits(const FanGeometry& a, const FanGeometry& b)
{
    return a.sampleCount == b.sampleCount && a.beamCount == b.beamCount &&
           std::memcmp(&a.halfAngleDeg, &b.halfAngleDeg, sizeof(float)) == 0;
}

void drawMarker(cv::Mat& colour, const TargetMarker& marker)
{
    if (!marker.drawn) return;
    // The marker is the centre, not the corner: column 100 puts the square on columns 95 to 104.
    cv::rectangle(colour, cv::Rect(marker.col - 5, marker.row - 5, 10, 10), cv::Scalar(255, 255, 255), 2, cv::LINE_8,
                  0);
}

}  // namespace

void buildLibraryMaps(const FanGeometry& geometry, cv::Mat& sampleMap, cv::Mat& beamMap)
{
    sampleMap.create(400, 800, CV_32FC1);
    beamMap.create(400, 800, CV_32FC1);
    // Degrees per beam and the beam bound, once: t3, t4, step.
    const float lastBeam = static_cast<float>(static_cast<long long>(geometry.beamCount) - 1);
    // A single beam makes lastBeam 0. With a positive angle the step is then infinite, the
    // quotient below becomes 0, and pixels at every angle read beam 0.
    const float degreesPerBeam = (geometry.halfAngleDeg * 2.0f) / lastBeam;
    const float samples = static_cast<float>(geometry.sampleCount);
    for (int i = 0; i < 400; ++i) {
        for (int j = 0; j < 800; ++j) {
            // Apex at (0, 400); the distance in pixels and the angle from
            // the downward centre line, positive to the right.
            const float across = static_cast<float>(j - 400);
            // Already squared, unlike across. Row 240, column 580 gives across 180 and distance
            // sqrt(32400 + 57600) = 300; with 500 samples that is sample 375.
            const float down = static_cast<float>(i) * static_cast<float>(i);
            const float distance = std::sqrt(across * across + down);
            // At the apex this is 0 / 0, not a number; distance 0 already makes the sample there
            // -1.
            const float radians = std::asin(across / distance);
            // 400 pixels stand for every sample; nearer than 220 samples,
            // or beyond the last, there is none.
            float sample = samples * distance / 400.0f;
            if (sample < 220.0f || sample > samples) sample = -1.0f;
            // Beam 0 at +halfAngleDeg, counting towards the left.
            const float degrees = radians / 0.017453292f;
            // With 128 beams and a half angle of 65, a step is 130 / 127 = 1.024 degrees, so a
            // pixel 36.87 degrees to the right falls at beam 27.48 or so.
            float beam = (geometry.halfAngleDeg - degrees) / degreesPerBeam;
            if (beam < 0.0f || beam > lastBeam) beam = -1.0f;
            sampleMap.at<float>(i, j) = sample;
            beamMap.at<float>(i, j) = beam;
        }
    }
}

void remapBothFans(const PacketPair& pair, LibraryFrame& frame)
{
    const PacketHeader first = headerOf(pair.first);
    const FanGeometry geometry{first.sampleCount, first.beamCount, first.halfAngleDeg};
    const int beams = geometry.beamCount;
    const int samples = geometry.sampleCount;
    const uint64_t blockSize = static_cast<uint64_t>(beams) * static_cast<uint64_t>(samples);
    const bool readable = beams > 0 && samples > 0 && beams < SHRT_MAX && samples < SHRT_MAX &&
                          holdsBlock(pair.first, blockSize) && holdsBlock(pair.second, blockSize);
    // The maps and their geometry stay untouched here, so the next readable pair of that geometry
    // can use them again.
    if (!readable) {
        frame.grayA.create(400, 800, CV_8UC1);
        frame.grayB.create(400, 800, CV_8UC1);
        frame.grayA.setTo(0);
        frame.grayB.setTo(0);
        return;
    }
    if (!frame.mapsBuilt || !sameBits(frame.geometry, geometry)) {
        buildLibraryMaps(geometry, frame.sampleMap, frame.beamMap);
        // Fixed-point form: whole coordinates in points, fractions in steps of 1/32. A sample of
        // -1 has no fraction, so remap takes only the border value 0 there.
        cv::convertMaps(frame.sampleMap, frame.beamMap, frame.points, frame.fractions, CV_16SC2, false);
        frame.geometry = geometry;
        frame.mapsBuilt = true;
    }
    // These images are views of the packets' bytes, one beam per row, not copies. The const_cast
    // is needed because cv::Mat takes a non-const pointer; remap only reads them.
    const cv::Mat beamImageA(beams, samples, CV_8UC1, const_cast<uint8_t*>(pair.first.bytes + kPacketHeaderSize));
    const cv::Mat beamImageB(beams, samples, CV_8UC1, const_cast<uint8_t*>(pair.second.bytes + kPacketHeaderSize));
    cv::remap(beamImageA, frame.grayA, frame.points, frame.fractions, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar::all(0));
    cv::remap(beamImageB, frame.grayB, frame.points, frame.fractions, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar::all(0));
}

void colourFan(const cv::Mat& gray, cv::Mat& colour) { cv::applyColorMap(gray, colour, cv::COLORMAP_JET); }

void colourBothFans(LibraryFrame& frame)
{
    // Gray 0 becomes the dark blue end of JET, so empty parts of a fan are not black.
    colourFan(frame.grayA, frame.colourA);
    colourFan(frame.grayB, frame.colourB);
}

void drawBothMarkers(LibraryFrame& frame, const TargetMarker& markerA, const TargetMarker& markerB)
{
    // After colouring, so the squares stay white; before stacking and turning, which copy the
    // pixels.
    drawMarker(frame.colourA, markerA);
    drawMarker(frame.colourB, markerB);
}

void stackPanelAndFanA(const cv::Mat& cameraPanel, LibraryFrame& frame)
{
    // vconcat needs a panel of the fan's width and type: 800 columns, CV_8UC3.
    cv::vconcat(cameraPanel, frame.colourA, frame.stack);
}

// Row r, column c moves to row c, column 399 - r: the apex at (0, 400) lands at (400, 399), next
// to the stack once joined.
void turnFanB(LibraryFrame& frame) { cv::rotate(frame.colourB, frame.turnedB, cv::ROTATE_90_CLOCKWISE); }

void joinMosaic(LibraryFrame& frame) { cv::hconcat(frame.turnedB, frame.stack, frame.mosaic); }

const cv::Mat& composeWithLibrary(const PacketPair& pair, const cv::Mat& cameraPanel, const TargetMarker& markerA,
                                  const TargetMarker& markerB, LibraryFrame& frame)
{
    remapBothFans(pair, frame);
    colourBothFans(frame);
    drawBothMarkers(frame, markerA, markerB);
    stackPanelAndFanA(cameraPanel, frame);
    turnFanB(frame);
    joinMosaic(frame);
    // Refers to the frame's own image, which the next composition into that frame overwrites.
    return frame.mosaic;
}

const cv::Mat& composeWithLibrary(const PacketPair& pair, const cv::Mat& cameraPanel, const Composer& composer,
                                  LibraryFrame& frame)
{
    return composeWithLibrary(pair, cameraPanel, composer.markerA, composer.markerB, frame);
}
