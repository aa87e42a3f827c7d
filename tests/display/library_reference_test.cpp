// The composition reference (support/library_mosaic) checked on its own,
// against cells worked out by hand from the canvas geometry and the mosaic's
// layout, so that a wrong rule there cannot hide the same wrong rule in the
// composer it is compared with.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "display/camera_panel.hpp"
#include "support/library_mosaic.hpp"
#include "support/test_support.hpp"

namespace {

cv::Vec3b jet(int value)
{
    cv::Mat gray(1, 1, CV_8UC1, cv::Scalar(value));
    cv::Mat colour;
    cv::applyColorMap(gray, colour, cv::COLORMAP_JET);
    return colour.at<cv::Vec3b>(0, 0);
}

struct MapCell {
    const char* name;
    FanGeometry geometry;
    int row;
    int col;
    float sample;  // -1: none; not a number: NAN
    float beam;
};

// 64 beams over +-45 degrees: the centre line is beam 31.5. 400 samples: the
// sample is the distance. At 90 degrees the top row is the sector's edges.
const MapCell kCells[] = {
    {"the apex has no sample and no beam", {500, 64, 45.0f}, 0, 400, -1.0f, NAN},
    {"centre line, 300 down", {500, 64, 45.0f}, 300, 400, 375.0f, 31.5f},
    {"near zone", {500, 64, 45.0f}, 100, 400, -1.0f, 31.5f},
    {"near zone edge, inside", {400, 64, 45.0f}, 220, 400, 220.0f, 31.5f},
    {"one short of the near zone edge", {400, 64, 45.0f}, 219, 400, -1.0f, 31.5f},
    {"on the rim (3-4-5), 53.13 degrees right", {400, 64, 60.0f}, 240, 720, 400.0f, 3.6067f},
    {"past the rim", {400, 64, 60.0f}, 241, 720, -1.0f, 3.6668f},
    {"right edge beam at 90 degrees", {1000, 78, 90.0f}, 0, 799, 997.5f, 0.0f},
    {"left edge at 90 degrees, a hair past the last beam", {1000, 78, 90.0f}, 0, 0, 1000.0f, -1.0f},
    {"36.87 degrees left (3-4-5), two beams 90 degrees apart", {500, 2, 45.0f}, 200, 250, 312.5f, 0.909666f},
};

TEST(LibraryMaps, HoldTheHandWorkedCells)
{
    cv::Mat sampleMap, beamMap;
    for (const MapCell& c : kCells) {
        SCOPED_TRACE(c.name);
        buildLibraryMaps(c.geometry, sampleMap, beamMap);
        const float sample = sampleMap.at<float>(c.row, c.col);
        const float beam = beamMap.at<float>(c.row, c.col);
        EXPECT_NEAR(sample, c.sample, 1e-3f);
        if (std::isnan(c.beam)) {
            EXPECT_TRUE(std::isnan(beam)) << beam;
        } else {
            EXPECT_NEAR(beam, c.beam, 1e-3f);
        }
    }
}

// 5 beams 20 degrees apart (beam 0 at +40 degrees) of 400 samples; beams
// 0-1, 2 and 3-4 at different levels, fan B's unlike fan A's.
constexpr int kLevelsA[5] = {200, 200, 110, 20, 20};
constexpr int kLevelsB[5] = {150, 150, 90, 60, 60};

std::unique_ptr<PacketPair> levelPair()
{
    std::vector<uint8_t> imageA, imageB;
    for (int b = 0; b < 5; ++b)
        for (int s = 0; s < 400; ++s) {
            imageA.push_back(static_cast<uint8_t>(kLevelsA[b]));
            imageB.push_back(static_cast<uint8_t>(kLevelsB[b]));
        }
    PacketHeader first = pairHeader(1, 0, 5, 400);
    first.halfAngleDeg = 40.0f;
    PacketHeader second = first;
    second.pairPosition = 1;
    auto pair = std::make_unique<PacketPair>();
    fillPacket(pair->first, makePacket(first, imageA));
    fillPacket(pair->second, makePacket(second, imageB));
    return pair;
}

// Canvas pixel (i, j) of fan A is mosaic (400 + i, 400 + j); of fan B, turned
// clockwise, mosaic (j, 399 - i). 30 degrees right, 260 down the beam:
// canvas (225, 530), between beams 0 and 1; 30 degrees left: (225, 270).
TEST(LibraryMosaic, PlacesBothFansThePanelAndTheSquaresByTheLayout)
{
    const auto pair = levelPair();
    cv::Mat panel(400, 800, CV_8UC3, cv::Scalar(1, 2, 3));
    panel(cv::Rect(0, 0, 1, 1)).setTo(cv::Scalar(9, 8, 7));
    TargetMarker onA{300, 400, true};   // centre line, 300 down
    TargetMarker onB{100, 600, true};
    const TargetMarker hidden{0, 0, false};
    LibraryFrame frame;
    const cv::Mat& mosaic = composeWithLibrary(*pair, panel, onA, hidden, frame);
    ASSERT_EQ(mosaic.size(), cv::Size(1200, 800));

    EXPECT_EQ(mosaic.at<cv::Vec3b>(400 + 225, 400 + 530), jet(200)) << "fan A, beam 0 on the right";
    EXPECT_EQ(mosaic.at<cv::Vec3b>(400 + 225, 400 + 270), jet(20)) << "fan A, the last beam on the left";
    EXPECT_EQ(mosaic.at<cv::Vec3b>(530, 399 - 225), jet(150)) << "fan B turned: beam 0 towards the bottom";
    EXPECT_EQ(mosaic.at<cv::Vec3b>(270, 399 - 225), jet(60)) << "fan B turned: the last beam towards the top";
    EXPECT_EQ(mosaic.at<cv::Vec3b>(400, 800), jet(0)) << "fan A's apex";
    EXPECT_EQ(mosaic.at<cv::Vec3b>(400, 399), jet(0)) << "fan B's apex";
    EXPECT_EQ(mosaic.at<cv::Vec3b>(400 + 100, 800), jet(0)) << "fan A's near zone";
    EXPECT_EQ(mosaic.at<cv::Vec3b>(799, 400), jet(0)) << "fan A's lower left corner, beyond the rim";
    EXPECT_EQ(mosaic.at<cv::Vec3b>(0, 400), cv::Vec3b(9, 8, 7)) << "the panel's first pixel";
    EXPECT_EQ(mosaic.at<cv::Vec3b>(399, 1199), cv::Vec3b(1, 2, 3));

    // Fan A's square: its top line 5 above the centre, hollow.
    const cv::Vec3b white(255, 255, 255);
    EXPECT_EQ(mosaic.at<cv::Vec3b>(400 + 295, 800), white);
    EXPECT_EQ(mosaic.at<cv::Vec3b>(400 + 304, 800), white);
    EXPECT_NE(mosaic.at<cv::Vec3b>(400 + 300, 800), white);
    cv::Mat whiteMask;
    cv::inRange(mosaic(cv::Rect(0, 0, 400, 800)), cv::Scalar::all(255), cv::Scalar::all(255), whiteMask);
    EXPECT_EQ(cv::countNonZero(whiteMask), 0) << "a marker not drawn leaves fan B without a square";

    // Fan B's square turns with its fan: canvas (95, 600) lands at (600, 304).
    composeWithLibrary(*pair, panel, hidden, onB, frame);
    EXPECT_EQ(frame.mosaic.at<cv::Vec3b>(600, 399 - 95), white);
    EXPECT_NE(frame.mosaic.at<cv::Vec3b>(600, 399 - 100), white);
}

// A block the packets do not hold, or no beams: fans of 0 throughout.
TEST(LibraryMosaic, ShowsFansOfZeroWhereNoImageCanBeRead)
{
    auto pair = levelPair();
    pair->second.length -= 1;
    LibraryFrame frame;
    composeWithLibrary(*pair, blackPanel, TargetMarker{0, 0, false}, TargetMarker{0, 0, false}, frame);
    EXPECT_EQ(cv::countNonZero(frame.grayA), 0);
    EXPECT_EQ(cv::countNonZero(frame.grayB), 0);
}

}  // namespace
