// The one-pass mosaic against the image library's calls (support/library_mosaic),
// frame after frame: geometries of every kind, squares that move over the
// canvas's edges and over pixels outside the fans, blocks the packets do not
// hold, and changes of geometry in between. Each case runs with every painter
// (plain and vector, one thread and two).
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "display/camera_panel.hpp"
#include "display/fan_runs.hpp"
#include "display/fan_tables.hpp"
#include "display/frame_composition.hpp"
#include "support/library_mosaic.hpp"
#include "support/test_support.hpp"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Geometry {
    uint16_t beams;
    uint16_t samples;
    float halfAngle;
};

struct Target {
    uint16_t beam;
    uint16_t sample;
};

// A pair whose images hold noise over a ramp, with no zero in them and fan B's
// unlike fan A's; a block longer than a packet is cut at the packet's end.
std::unique_ptr<PacketPair> noisyPair(const Geometry& g, Target a, Target b, uint64_t seed)
{
    cv::RNG rng(seed);
    const size_t room = kPacketCapacity - kPacketHeaderSize;
    std::vector<uint8_t> imageA(std::min(static_cast<size_t>(g.beams) * g.samples, room));
    std::vector<uint8_t> imageB(imageA.size());
    for (size_t k = 0; k < imageA.size(); ++k) {
        imageA[k] = static_cast<uint8_t>(1 + (k / 7 + rng.uniform(0, 40)) % 255);
        imageB[k] = static_cast<uint8_t>(rng.uniform(1, 256));
    }
    PacketHeader first;
    first.dataSetNumber = static_cast<uint8_t>(seed);
    first.beamCount = g.beams;
    first.sampleCount = g.samples;
    first.halfAngleDeg = g.halfAngle;
    first.targetBeam = a.beam;
    first.targetSample = a.sample;
    PacketHeader second = first;
    second.pairPosition = 1;
    second.targetBeam = b.beam;
    second.targetSample = b.sample;
    auto pair = std::make_unique<PacketPair>();
    fillPacket(pair->first, makePacket(first, imageA));
    fillPacket(pair->second, makePacket(second, imageB));
    return pair;
}

struct Painting {
    FanPainter painter;
    int threads;
};

class OnePassMosaic : public testing::TestWithParam<Painting> {
protected:
    void SetUp() override
    {
        if (!selectFanPainter(GetParam().painter)) GTEST_SKIP() << "the vector painter cannot run on this processor";
        selectPaintThreads(GetParam().threads);
        resetFrameComposition();
        // A noisy panel, a new one every frame, as from a camera.
        panel.create(kPanelRows, kPanelCols, CV_8UC3);
    }

    void TearDown() override
    {
        resetFrameComposition();
        selectFanPainter(chosenPainter);
        selectPaintThreads(chosenThreads);
    }

    // Composes `pair` and compares the whole mosaic with the library's.
    void expectLibraryMosaic(const PacketPair& pair, const std::string& what)
    {
        rng.fill(panel, cv::RNG::UNIFORM, 0, 256);
        buildMosaic(pair, panel);
        const cv::Mat& expected = composeWithLibrary(pair, panel, viewerComposer(), library);
        const cv::Mat& mosaic = viewerMosaic();
        ASSERT_EQ(mosaic.size(), expected.size()) << what;
        ASSERT_EQ(mosaic.type(), expected.type()) << what;
        const cv::Mat differs = mosaic != expected;
        const int bytes = cv::countNonZero(differs.reshape(1));
        EXPECT_EQ(bytes, 0) << what << ": " << bytes << " bytes differ from the library's mosaic";
    }

    cv::Mat panel;
    cv::RNG rng{5};
    LibraryFrame library;
    const FanPainter chosenPainter = fanPainter();
    const int chosenThreads = paintThreads();
};

INSTANTIATE_TEST_SUITE_P(Painters, OnePassMosaic,
                         testing::Values(Painting{FanPainter::plain, 1}, Painting{FanPainter::plain, 2},
                                         Painting{FanPainter::vector, 1}, Painting{FanPainter::vector, 2}),
                         [](const testing::TestParamInfo<Painting>& info) {
                             return std::string(info.param.painter == FanPainter::plain ? "Plain" : "Vector") +
                                    "OnThreads" + std::to_string(info.param.threads);
                         });

const Geometry kGeometries[] = {
    {64, 1000, 65.0f},   {128, 500, 65.0f},  {256, 255, 65.0f},   {5, 400, 40.0f},    {1, 500, 30.0f},
    {1, 32766, 30.0f},   {1, 32766, 0.0f},   {2, 500, 45.0f},     {2, 16000, 45.0f},  {218, 300, 10.0f},
    {64, 220, 45.0f},    {64, 221, 45.0f},   {64, 219, 45.0f},    {78, 800, 90.0f},   {78, 800, 180.0f},
    {5, 400, -30.0f},    {5, 400, 0.0f},     {5, 400, -0.0f},     {5, 400, kNaN},     {1, 2, 45.0f},
    {0, 400, 40.0f},     {5, 0, 40.0f},      {1, 32767, 30.0f},   {100, 1000, 30.0f},
};

std::string nameOf(const Geometry& g)
{
    return std::to_string(g.beams) + " x " + std::to_string(g.samples) + " at " + std::to_string(g.halfAngle);
}

// Every geometry, two frames each (the first places its squares with the
// sampleCount before it), one after the other so that each frame meets the
// tables, background and squares of a different geometry.
TEST_P(OnePassMosaic, EveryGeometryGivesTheLibrarysMosaic)
{
    uint64_t seed = 1;
    for (const Geometry& g : kGeometries) {
        const Target a{static_cast<uint16_t>(g.beams / 3), static_cast<uint16_t>(g.samples * 3 / 4)};
        const Target b{static_cast<uint16_t>(g.beams / 2), static_cast<uint16_t>(g.samples / 2)};
        for (int frame = 0; frame < 2; ++frame)
            expectLibraryMosaic(*noisyPair(g, a, b, seed++), nameOf(g) + ", frame " + std::to_string(frame));
    }
}

// Squares that wander: over the top, left and right edges of the canvas (the
// beams at +-90 degrees lie along the top row), across the rim and into the
// lower corners, which lie outside the fan, far off the canvas, on the apex,
// and not at all (an angle that is not a number). Each frame's mosaic must
// hold nothing of the squares before it.
TEST_P(OnePassMosaic, SquaresThatMoveLeaveNothingBehind)
{
    const Geometry g{5, 400, 90.0f};  // beams at 90, 45, 0, -45, -90 degrees
    const std::vector<std::pair<Target, Target>> targets = {
        {{0, 300}, {4, 300}},  // on the top row, half clipped
        {{0, 399}, {4, 400}},  // top right and top left corners
        {{2, 397}, {2, 404}},  // bottom edge, partly and wholly clipped
        {{1, 560}, {3, 560}},  // in the lower corners, outside the fan
        {{1, 500}, {3, 420}},  // across the rim
        {{2, 0}, {1, 0}},      // on the apex
        {{2, 60000}, {0, 2}},  // far below the canvas; beside the apex
        {{3, 250}, {1, 250}},  // inside the fan
        {{0, 5}, {4, 5}},      // at the apex's sides, on the top row
    };
    uint64_t seed = 100;
    for (size_t k = 0; k < targets.size(); ++k)
        expectLibraryMosaic(*noisyPair(g, targets[k].first, targets[k].second, seed++), "frame " + std::to_string(k));
    // No squares at all: the last ones must go.
    expectLibraryMosaic(*noisyPair({5, 400, kNaN}, {1, 100}, {1, 100}, seed++), "angle not a number");
    expectLibraryMosaic(*noisyPair({5, 400, kNaN}, {1, 100}, {1, 100}, seed++), "angle not a number, again");
    expectLibraryMosaic(*noisyPair(g, {1, 560}, {3, 560}, seed++), "back to 90 degrees");
    expectLibraryMosaic(*noisyPair(g, {0, 0}, {0, 0}, seed++), "on the apex again");
}

// A frame whose packets are too short for the block shows fans of 0; the
// next one that holds its block shows it again.
TEST_P(OnePassMosaic, BlocksThePacketsDoNotHoldShowFansOfZeroForThatFrameOnly)
{
    const Geometry g{64, 500, 50.0f};
    uint64_t seed = 200;
    expectLibraryMosaic(*noisyPair(g, {10, 300}, {20, 300}, seed++), "first frame");
    for (int k = 0; k < 3; ++k) {
        auto shortPair = noisyPair(g, {30, 350}, {40, 200}, seed++);
        shortPair->second.length -= 1;
        expectLibraryMosaic(*shortPair, "second packet one byte short");
        expectLibraryMosaic(*noisyPair(g, {50, 400}, {60, 450}, seed++), "whole pair after it");
    }
}

}  // namespace
