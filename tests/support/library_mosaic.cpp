#include "support/library_mosaic.hpp"

#include <climits>

#include <opencv2/imgproc.hpp>

#include "display/fan_tables.hpp"

namespace {

void remapFan(const cv::Mat& beamImage, cv::Mat& gray)
{
    cv::remap(beamImage, gray, fanMapPoints, fanMapFractions, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar::all(0));
}

bool holdsBlock(const PacketBuffer& packet, uint64_t blockSize)
{
    return packet.length >= kPacketHeaderSize && kPacketHeaderSize + blockSize <= static_cast<uint64_t>(packet.length);
}

void drawMarker(cv::Mat& colour, const TargetMarker& marker)
{
    if (!marker.drawn) return;
    cv::rectangle(colour, cv::Rect(marker.col - 5, marker.row - 5, 10, 10), cv::Scalar(255, 255, 255), 2, cv::LINE_8,
                  0);
}

}  // namespace

void remapBothFans(const PacketPair& pair, LibraryFrame& frame)
{
    const int beams = fanGeometry.beamCount;
    const int samples = fanGeometry.sampleCount;
    const uint64_t blockSize = static_cast<uint64_t>(beams) * static_cast<uint64_t>(samples);
    const bool readable = beams > 0 && samples > 0 && beams < SHRT_MAX && samples < SHRT_MAX &&
                          holdsBlock(pair.first, blockSize) && holdsBlock(pair.second, blockSize);
    if (!readable) {
        frame.grayA.create(kFanRows, kFanCols, CV_8UC1);
        frame.grayB.create(kFanRows, kFanCols, CV_8UC1);
        frame.grayA.setTo(0);
        frame.grayB.setTo(0);
        return;
    }
    const cv::Mat beamImageA(beams, samples, CV_8UC1, const_cast<uint8_t*>(pair.first.bytes + kPacketHeaderSize));
    const cv::Mat beamImageB(beams, samples, CV_8UC1, const_cast<uint8_t*>(pair.second.bytes + kPacketHeaderSize));
    remapFan(beamImageA, frame.grayA);
    remapFan(beamImageB, frame.grayB);
}

void colourFan(const cv::Mat& gray, cv::Mat& colour) { cv::applyColorMap(gray, colour, jetColourTable); }

void colourBothFans(LibraryFrame& frame)
{
    colourFan(frame.grayA, frame.colourA);
    colourFan(frame.grayB, frame.colourB);
}

void drawBothMarkers(LibraryFrame& frame)
{
    drawMarker(frame.colourA, targetMarkerA);
    drawMarker(frame.colourB, targetMarkerB);
}

void stackPanelAndFanA(const cv::Mat& cameraPanel, LibraryFrame& frame)
{
    cv::vconcat(cameraPanel, frame.colourA, frame.stack);
}

void turnFanB(LibraryFrame& frame) { cv::rotate(frame.colourB, frame.turnedB, cv::ROTATE_90_CLOCKWISE); }

void joinMosaic(LibraryFrame& frame) { cv::hconcat(frame.turnedB, frame.stack, frame.mosaic); }

const cv::Mat& composeWithLibrary(const PacketPair& pair, const cv::Mat& cameraPanel, LibraryFrame& frame)
{
    remapBothFans(pair, frame);
    colourBothFans(frame);
    drawBothMarkers(frame);
    stackPanelAndFanA(cameraPanel, frame);
    turnFanB(frame);
    joinMosaic(frame);
    return frame.mosaic;
}
