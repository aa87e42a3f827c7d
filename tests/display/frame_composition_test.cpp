#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "display/camera_panel.hpp"
#include "display/fan_tables.hpp"
#include "display/frame_composition.hpp"
#include "fake_camera.hpp"
#include "support/library_mosaic.hpp"
#include "support/test_support.hpp"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const cv::Vec3b kWhite(255, 255, 255);

cv::Vec3b jet(int value)
{
    cv::Mat gray(1, 1, CV_8UC1, cv::Scalar(value));
    cv::Mat colour;
    cv::applyColorMap(gray, colour, cv::COLORMAP_JET);
    return colour.at<cv::Vec3b>(0, 0);
}

// Geometry of the fixture: 5 beams 20 degrees apart (beam 0 at +40, beam 2
// on the centre line, beam 4 at -40) and one sample per pixel of radius.
constexpr uint16_t kBeams = 5;
constexpr uint16_t kSamples = 400;
constexpr float kHalfAngle = 40.0f;

// No symmetry: beams 0-1, beam 2 and beams 3-4 differ, and samples from 300
// on are 30 brighter. Fan B's levels differ from fan A's.
const int kLevelsA[kBeams] = {200, 200, 110, 20, 20};
const int kLevelsB[kBeams] = {150, 150, 90, 60, 60};
constexpr int kFarBoost = 30;
constexpr int kFarFrom = 300;

std::vector<uint8_t> beamImage(const int* levels, int beams = kBeams, int samples = kSamples)
{
    std::vector<uint8_t> image;
    for (int b = 0; b < beams; ++b)
        for (int s = 0; s < samples; ++s) image.push_back(static_cast<uint8_t>(levels[b] + (s >= kFarFrom ? kFarBoost : 0)));
    return image;
}

std::unique_ptr<PacketPair> makePair(const PacketHeader& first, const PacketHeader& second,
                                     const std::vector<uint8_t>& imageA, const std::vector<uint8_t>& imageB)
{
    auto pair = std::make_unique<PacketPair>();
    fillPacket(pair->first, makePacket(first, imageA));
    fillPacket(pair->second, makePacket(second, imageB));
    return pair;
}

// A pair of the fixture's geometry, with the given targets as (beam, sample).
std::unique_ptr<PacketPair> fixturePair(uint16_t beamA = 0, uint16_t sampleA = 0, uint16_t beamB = 0,
                                        uint16_t sampleB = 0)
{
    return makePair(fanHeader(7, 0, kBeams, kSamples, kHalfAngle, beamA, sampleA),
                    fanHeader(7, 1, kBeams, kSamples, kHalfAngle, beamB, sampleB), beamImage(kLevelsA),
                    beamImage(kLevelsB));
}

// The viewer's composer, which buildMosaic composes into.
const Composer& viewer() { return viewerComposer(); }
const cv::Mat& mosaicShown() { return viewerMosaic(); }
uint64_t tableBuilds() { return viewer().tables.buildCount; }

// Mosaic pixel showing fan A's / fan B's canvas pixel (i, j).
cv::Vec3b fanAPixel(int i, int j) { return mosaicShown().at<cv::Vec3b>(400 + i, 400 + j); }
cv::Vec3b fanBPixel(int i, int j) { return mosaicShown().at<cv::Vec3b>(j, 399 - i); }

// Canvas pixel at `distance` from the apex, `angleDeg` right of the centre line.
cv::Point canvasAt(double distance, double angleDeg)
{
    const double radians = angleDeg * M_PI / 180.0;
    return {400 + static_cast<int>(std::lround(distance * std::sin(radians))),
            static_cast<int>(std::lround(distance * std::cos(radians)))};
}

int whitePixels(const cv::Mat& image)
{
    cv::Mat white;
    cv::inRange(image, cv::Scalar(255, 255, 255), cv::Scalar(255, 255, 255), white);
    return cv::countNonZero(white);
}

// The fans' areas of the mosaic: fan A as on its canvas, fan B turned.
cv::Mat fanAArea() { return mosaicShown()(cv::Rect(400, 400, 800, 400)); }
cv::Mat fanBArea() { return mosaicShown()(cv::Rect(0, 0, 400, 800)); }

// Pixels of `area` that show neither the colour of 0 nor a square's white.
int pixelsBesidesZeroAndSquares(const cv::Mat& area)
{
    const cv::Vec3b zero = jet(0);
    cv::Mat isZero;
    cv::inRange(area, cv::Scalar(zero[0], zero[1], zero[2]), cv::Scalar(zero[0], zero[1], zero[2]), isZero);
    return static_cast<int>(area.total()) - cv::countNonZero(isZero) - whitePixels(area);
}

class FrameComposition : public testing::Test {
protected:
    void SetUp() override
    {
        resetFrameComposition();
        clogCapture = std::make_unique<StreamCapture>(std::clog);
    }

    void TearDown() override { resetFrameComposition(); }

    std::unique_ptr<StreamCapture> clogCapture;
};

TEST_F(FrameComposition, FansAndPanelLandInTheirRegionsTheRightWayRound)
{
    // A 400 x 800 panel with no symmetry: shown as given.
    const cv::Mat panel = quadrantFrame(400, 800, {10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120});
    buildMosaic(*fixturePair(), panel);
    ASSERT_EQ(mosaicShown().rows, 800);
    ASSERT_EQ(mosaicShown().cols, 1200);
    ASSERT_EQ(mosaicShown().type(), CV_8UC3);

    struct Probe {
        double distance;
        double angleDeg;
        int beamGroup;  // index into the level tables: 0 = beams 0-1, 3 = beams 3-4
    };
    // 30 degrees right lies between beams 0 and 1, 30 left between 3 and 4;
    // 260 pixels is short of sample 300, 350 beyond it.
    const Probe probes[] = {{260, 30, 0}, {350, 30, 0}, {260, -30, 3}, {350, -30, 3}};
    for (const Probe& p : probes) {
        const cv::Point c = canvasAt(p.distance, p.angleDeg);
        const int boost = p.distance >= kFarFrom ? kFarBoost : 0;
        SCOPED_TRACE("canvas row " + std::to_string(c.y) + " column " + std::to_string(c.x));
        EXPECT_EQ(fanAPixel(c.y, c.x), jet(kLevelsA[p.beamGroup] + boost));
        EXPECT_EQ(fanBPixel(c.y, c.x), jet(kLevelsB[p.beamGroup] + boost));
    }
    // Fan A's beam 0 on the right: mosaic row 400 + i; fan B's beam 0 towards
    // the bottom: mosaic row j, which is larger right of the centre line.
    const cv::Point right = canvasAt(260, 30);
    EXPECT_EQ(mosaicShown().at<cv::Vec3b>(400 + right.y, 400 + right.x), jet(200));
    EXPECT_EQ(mosaicShown().at<cv::Vec3b>(right.x, 399 - right.y), jet(150));
    EXPECT_GT(right.x, 400);

    // Outside the fan (lower corners, beyond the sector's angle) and in the
    // near zone: the colour of 0, which is not black.
    ASSERT_NE(jet(0), cv::Vec3b(0, 0, 0));
    const cv::Point outside[] = {{0, 399}, {799, 399}, canvasAt(300, 60), canvasAt(300, -60), canvasAt(100, 0),
                                 canvasAt(200, 20)};
    for (const cv::Point& c : outside) {
        EXPECT_EQ(fanAPixel(c.y, c.x), jet(0)) << c;
        EXPECT_EQ(fanBPixel(c.y, c.x), jet(0)) << c;
    }

    // Camera panel above fan A, as given.
    EXPECT_EQ(cv::norm(mosaicShown()(cv::Rect(400, 0, 800, 400)), panel, cv::NORM_INF), 0.0);
    EXPECT_EQ(mosaicShown().at<cv::Vec3b>(0, 400), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(mosaicShown().at<cv::Vec3b>(399, 1199), cv::Vec3b(100, 110, 120));
}

TEST_F(FrameComposition, SecondPacketIsReadWithTheFirstPacketsGeometry)
{
    buildMosaic(*fixturePair(), blackPanel);
    const uint64_t builds = tableBuilds();
    // The second header claims another geometry; its block is the first's shape.
    auto pair = makePair(fanHeader(7, 0, kBeams, kSamples, kHalfAngle), fanHeader(7, 1, 2, 9, 80.0f), beamImage(kLevelsA),
                         beamImage(kLevelsB));
    buildMosaic(*pair, blackPanel);
    EXPECT_EQ(tableBuilds(), builds);
    EXPECT_EQ(viewer().tables.geometry.beamCount, kBeams);
    EXPECT_EQ(viewer().tables.geometry.sampleCount, kSamples);
    const cv::Point c = canvasAt(260, -30);
    EXPECT_EQ(fanBPixel(c.y, c.x), jet(kLevelsB[3]));
}

// Marker edges for a square centred at (row, col) on the canvas: thickness 2
// around the lines 5 above and 4 below the centre.
void expectMarkerOnFanA(const TargetMarker& m)
{
    EXPECT_EQ(mosaicShown().at<cv::Vec3b>(400 + m.row - 5, 400 + m.col), kWhite);
    EXPECT_EQ(mosaicShown().at<cv::Vec3b>(400 + m.row + 4, 400 + m.col), kWhite);
    EXPECT_EQ(mosaicShown().at<cv::Vec3b>(400 + m.row, 400 + m.col - 5), kWhite);
    EXPECT_NE(mosaicShown().at<cv::Vec3b>(400 + m.row, 400 + m.col), kWhite) << "the square is not filled";
}

void expectMarkerOnFanB(const TargetMarker& m)
{
    // Canvas (row, col) lands at mosaic (col, 399 - row).
    EXPECT_EQ(mosaicShown().at<cv::Vec3b>(m.col, 399 - (m.row - 5)), kWhite);
    EXPECT_EQ(mosaicShown().at<cv::Vec3b>(m.col, 399 - (m.row + 4)), kWhite);
    EXPECT_EQ(mosaicShown().at<cv::Vec3b>(m.col - 5, 399 - m.row), kWhite);
    EXPECT_NE(mosaicShown().at<cv::Vec3b>(m.col, 399 - m.row), kWhite);
}

TEST_F(FrameComposition, MarkersSitOnTheTargetsOfTheirOwnPackets)
{
    buildMosaic(*fixturePair(2, 300, 0, 300), blackPanel);
    // First data set: no sampleCount in force yet, both squares on the
    // canvas's top-left corner, partly visible.
    EXPECT_EQ(viewer().markerA.row, 0);
    EXPECT_EQ(viewer().markerA.col, 0);
    EXPECT_EQ(viewer().markerB.row, 0);
    EXPECT_EQ(viewer().markerB.col, 0);
    EXPECT_EQ(mosaicShown().at<cv::Vec3b>(400 + 4, 400 + 1), kWhite);
    EXPECT_EQ(mosaicShown().at<cv::Vec3b>(1, 399 - 4), kWhite);

    buildMosaic(*fixturePair(2, 300, 0, 300), blackPanel);
    // Fan A: beam 2 is the centre line, 300 pixels down.
    EXPECT_EQ(viewer().markerA.row, 300);
    EXPECT_EQ(viewer().markerA.col, 400);
    expectMarkerOnFanA(viewer().markerA);
    // Fan B: beam 0 at +40 degrees: 300 cos 40 = 229.8, 300 sin 40 = 192.8.
    EXPECT_EQ(viewer().markerB.row, 230);
    EXPECT_EQ(viewer().markerB.col, 593);
    expectMarkerOnFanB(viewer().markerB);
    EXPECT_EQ(whitePixels(fanAArea()), whitePixels(fanBArea())) << "one whole square on each fan";
}

TEST_F(FrameComposition, TargetOnSampleZeroSitsOnTheApex)
{
    buildMosaic(*fixturePair(), blackPanel);
    buildMosaic(*fixturePair(3, 0, 1, 0), blackPanel);
    EXPECT_EQ(viewer().markerA.row, 0);
    EXPECT_EQ(viewer().markerA.col, 400);
    EXPECT_EQ(viewer().markerB.row, 0);
    EXPECT_EQ(viewer().markerB.col, 400);
    EXPECT_EQ(mosaicShown().at<cv::Vec3b>(400 + 4, 800), kWhite);
    EXPECT_EQ(mosaicShown().at<cv::Vec3b>(400, 399 - 4), kWhite);
}

TEST_F(FrameComposition, AFrameThatChangesTheGeometryPlacesMarkersWithThePreviousSampleCount)
{
    const auto pairWith = [](uint16_t samples, uint16_t targetSample) {
        const int levels[] = {50, 50, 50, 50, 50};
        return makePair(fanHeader(7, 0, kBeams, samples, kHalfAngle, 2, targetSample),
                        fanHeader(7, 1, kBeams, samples, kHalfAngle, 2, targetSample), beamImage(levels, kBeams, samples),
                        beamImage(levels, kBeams, samples));
    };
    buildMosaic(*pairWith(500, 100), blackPanel);
    // 500 in force, 1000 in the header: 600 x 400 / 500 = 480, beyond the rim.
    buildMosaic(*pairWith(1000, 600), blackPanel);
    EXPECT_EQ(viewer().markerA.row, 480);
    EXPECT_EQ(viewer().markerA.col, 400);
    EXPECT_TRUE(viewer().markerA.drawn);
    EXPECT_EQ(whitePixels(fanAArea()), 0) << "below the canvas";
    // From the next frame on the new count holds: 600 x 400 / 1000 = 240.
    buildMosaic(*pairWith(1000, 600), blackPanel);
    EXPECT_EQ(viewer().markerA.row, 240);
    expectMarkerOnFanA(viewer().markerA);
}

TEST(TargetMarkerPlacement, PositionsThatAreNotFiniteAreNotDrawn)
{
    struct Case {
        const char* name;
        uint16_t beam;
        uint16_t beamCount;
        float halfAngle;
    };
    const Case cases[] = {
        {"one beam, target beam 0: 0 x infinity", 0, 1, 30.0f},
        {"one beam, target beam 3: minus infinity", 3, 1, 30.0f},
        {"angle not a number", 2, 5, kNaN},
        {"infinite angle", 2, 5, std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : cases) {
        const TargetMarker m = placeTargetMarker(c.beam, 300, c.beamCount, c.halfAngle, 400);
        EXPECT_FALSE(m.drawn) << c.name;
    }
    // The farthest target any header can give (65535 samples over a count of
    // 1) is still a number: drawn, far off the canvas.
    const TargetMarker far = placeTargetMarker(2, 65535, 5, 40.0f, 1);
    EXPECT_TRUE(far.drawn);
    EXPECT_EQ(far.row, 26214000);
    EXPECT_EQ(far.col, 400);
    // Rounding is to the nearest integer: 100 cos 40 = 76.6, 100 sin 40 = 64.3.
    const TargetMarker near = placeTargetMarker(0, 100, 5, 40.0f, 400);
    EXPECT_EQ(near.row, 77);
    EXPECT_EQ(near.col, 464);
    // Beam 4 of 5 lies at -40 degrees.
    const TargetMarker left = placeTargetMarker(4, 100, 5, 40.0f, 400);
    EXPECT_EQ(left.row, 77);
    EXPECT_EQ(left.col, 336);
}

TEST_F(FrameComposition, MarkersThatAreNotFiniteAreNotDrawn)
{
    const int levels[] = {90};
    const auto oneBeam = makePair(fanHeader(7, 0, 1, kSamples, kHalfAngle, 0, 300), fanHeader(7, 1, 1, kSamples, kHalfAngle, 5, 300),
                                  beamImage(levels, 1), beamImage(levels, 1));
    buildMosaic(*oneBeam, blackPanel);
    buildMosaic(*oneBeam, blackPanel);
    EXPECT_FALSE(viewer().markerA.drawn);
    EXPECT_FALSE(viewer().markerB.drawn);
    EXPECT_EQ(whitePixels(mosaicShown()), 0);
    // One beam shows beam 0 wherever the sample test passes.
    const cv::Point c = canvasAt(260, -35);
    EXPECT_EQ(fanAPixel(c.y, c.x), jet(90));
}

TEST_F(FrameComposition, GeometryChangesRebuildTheTablesOnlyWhenAValueDiffers)
{
    const auto pairAt = [](float halfAngle, uint16_t samples = kSamples) {
        return makePair(fanHeader(7, 0, kBeams, samples, halfAngle), fanHeader(7, 1, kBeams, samples, halfAngle),
                        beamImage(kLevelsA, kBeams, samples), beamImage(kLevelsB, kBeams, samples));
    };
    const uint64_t start = tableBuilds();
    buildMosaic(*pairAt(0.0f), blackPanel);
    EXPECT_EQ(tableBuilds(), start + 1) << "the first data set leaves the all-zero geometry";

    buildMosaic(*pairAt(-0.0f), blackPanel);
    EXPECT_EQ(tableBuilds(), start + 1) << "+0 and -0 are the same angle";
    EXPECT_FALSE(std::signbit(viewer().tables.geometry.halfAngleDeg)) << "-0 was not stored";

    buildMosaic(*pairAt(kHalfAngle), blackPanel);
    EXPECT_EQ(tableBuilds(), start + 2);
    EXPECT_EQ(viewer().tables.geometry.halfAngleDeg, kHalfAngle);
    buildMosaic(*pairAt(kHalfAngle, 600), blackPanel);
    EXPECT_EQ(tableBuilds(), start + 3);
    EXPECT_EQ(viewer().tables.geometry.sampleCount, 600);
    buildMosaic(*pairAt(kHalfAngle, 600), blackPanel);
    EXPECT_EQ(tableBuilds(), start + 3);

    buildMosaic(*pairAt(kNaN), blackPanel);
    buildMosaic(*pairAt(kNaN), blackPanel);
    EXPECT_EQ(tableBuilds(), start + 5) << "an angle that is not a number differs every time";
    EXPECT_EQ(pixelsBesidesZeroAndSquares(fanAArea()), 0) << "no beam entry for such an angle";
}

// A sender that changes the geometry on every pair: each pair rebuilds the
// tables, and its fans are exactly what the same pair gives on a fresh start,
// with nothing left from the geometry before. Neighbours in the cycle differ
// in one field each, and the last step in all three.
TEST_F(FrameComposition, AGeometryChangeOnEveryPairLeavesNothingStale)
{
    struct Geometry {
        uint16_t beams;
        uint16_t samples;
        float halfAngle;
    };
    const Geometry cycle[] = {{5, 400, 40.0f}, {5, 400, 25.0f}, {5, 700, 25.0f}, {9, 700, 25.0f}};
    const auto pairFor = [](const Geometry& g) {
        // No two geometries show the same picture: levels by beam and range.
        std::vector<uint8_t> imageA;
        std::vector<uint8_t> imageB;
        for (int b = 0; b < g.beams; ++b) {
            for (int s = 0; s < g.samples; ++s) {
                imageA.push_back(static_cast<uint8_t>(20 + 23 * b + s / 100));
                imageB.push_back(static_cast<uint8_t>(230 - 19 * b - s / 100));
            }
        }
        return makePair(fanHeader(7, 0, g.beams, g.samples, g.halfAngle), fanHeader(7, 1, g.beams, g.samples, g.halfAngle),
                        imageA, imageB);
    };
    struct Reference {
        cv::Mat grayA, grayB, points, fractions;
    };
    std::vector<Reference> references;
    LibraryFrame library;
    for (const Geometry& g : cycle) {
        resetFrameComposition();
        const auto pair = pairFor(g);
        buildMosaic(*pair, blackPanel);
        composeWithLibrary(*pair, blackPanel, viewer(), library);
        references.push_back({library.grayA.clone(), library.grayB.clone(), viewer().tables.mapPoints.clone(), viewer().tables.mapFractions.clone()});
    }
    for (size_t k = 1; k < references.size(); ++k)
        ASSERT_GT(cv::norm(references[k].grayA, references[k - 1].grayA, cv::NORM_INF), 0.0) << "geometry " << k;

    resetFrameComposition();
    for (int n = 0; n < 12; ++n) {
        const size_t k = static_cast<size_t>(n) % references.size();
        SCOPED_TRACE("pair " + std::to_string(n) + ", geometry " + std::to_string(k));
        const uint64_t builds = tableBuilds();
        const auto pair = pairFor(cycle[k]);
        buildMosaic(*pair, blackPanel);
        EXPECT_EQ(tableBuilds(), builds + 1);
        EXPECT_EQ(cv::norm(viewer().tables.mapPoints, references[k].points, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(viewer().tables.mapFractions, references[k].fractions, cv::NORM_INF), 0.0);
        const cv::Mat& expected = composeWithLibrary(*pair, blackPanel, viewer(), library);
        EXPECT_EQ(cv::norm(library.grayA, references[k].grayA, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(library.grayB, references[k].grayB, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(mosaicShown(), expected, cv::NORM_INF), 0.0) << "the mosaic holds what the library's calls give";
    }
}

// A run with geometry changes (one to an angle that is no number) and targets
// that move: each pair composed alone, out of order, on a second composer
// after the geometry in force before it gives the mosaic of the run composed
// in order, squares included (their places use the previous sample count).
TEST(ComposingAfter, APairAloneGivesTheMosaicOfTheRunInOrder)
{
    struct Step {
        uint16_t beams, samples;
        float halfAngle;
        uint16_t targetSample;
    };
    const Step run[] = {{5, 400, 40.0f, 100}, {5, 400, 40.0f, 200}, {9, 700, 25.0f, 300}, {9, 700, 25.0f, 350},
                        {5, 300, kNaN, 120},  {5, 300, kNaN, 150},  {5, 400, 40.0f, 390}, {7, 500, 30.0f, 50}};
    const auto image = [](int seed, int beams, int samples) {
        std::vector<uint8_t> bytes;
        for (int b = 0; b < beams; ++b)
            for (int s = 0; s < samples; ++s) bytes.push_back(static_cast<uint8_t>(seed * 29 + b * 31 + s / 7));
        return bytes;
    };
    std::vector<std::unique_ptr<PacketPair>> pairs;
    std::vector<FanGeometry> before;
    std::vector<cv::Mat> inOrder;
    auto composer = std::make_unique<Composer>();
    for (size_t k = 0; k < std::size(run); ++k) {
        const Step& s = run[k];
        const uint8_t number = static_cast<uint8_t>(k);
        pairs.push_back(makePair(fanHeader(number, 0, s.beams, s.samples, s.halfAngle, 1, s.targetSample),
                                 fanHeader(number, 1, s.beams, s.samples, s.halfAngle, 3, s.targetSample / 2),
                                 image(number, s.beams, s.samples), image(number + 50, s.beams, s.samples)));
        before.push_back(composer->tables.geometry);
        composePair(*composer, *pairs.back(), blackPanel);
        inOrder.push_back(composer->mosaic.clone());
    }
    auto alone = std::make_unique<Composer>();
    warmUpComposer(*alone);
    const size_t order[] = {6, 2, 3, 0, 5, 4, 4, 7, 1, 3};
    for (size_t k : order) {
        SCOPED_TRACE("pair " + std::to_string(k));
        composePairAfter(*alone, before[k], *pairs[k], blackPanel);
        EXPECT_EQ(cv::norm(alone->mosaic, inOrder[k], cv::NORM_INF), 0.0);
    }
    // The squares moved with the previous sample count: pair 2 differs from
    // the same pair composed after its own geometry.
    composePairAfter(*alone, {700, 9, 25.0f}, *pairs[2], blackPanel);
    EXPECT_GT(cv::norm(alone->mosaic, inOrder[2], cv::NORM_INF), 0.0);
}

TEST_F(FrameComposition, FirstDataSetWithTheAllZeroGeometryBuildsNothing)
{
    const auto pair = makePair(fanHeader(7, 0, 0, 0, 0.0f), fanHeader(7, 1, 0, 0, 0.0f), {}, {});
    pair->first.length = kPacketHeaderSize;
    pair->second.length = kPacketHeaderSize;
    const uint64_t start = tableBuilds();
    buildMosaic(*pair, blackPanel);
    EXPECT_EQ(tableBuilds(), start);
    EXPECT_EQ(fanAPixel(300, 400), jet(0));
}

// Blocks the tables cannot resample, or that the packets do not hold: no
// exception, both fans show the colour of 0 throughout.
TEST_F(FrameComposition, BlocksThatCannotBeResampledShowEmptyFans)
{
    struct Case {
        const char* name;
        uint16_t beams;
        uint16_t samples;
        int shortenBy;  // bytes cut off the received length of both packets
    };
    const Case cases[] = {
        {"no beams", 0, 400, 0},
        {"no samples", 5, 0, 0},
        {"32767 samples", 1, 32767, 0},
        {"block longer than the packets", kBeams, kSamples, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image(static_cast<size_t>(c.beams) * c.samples, 180);
        auto pair = makePair(fanHeader(7, 0, c.beams, c.samples, kHalfAngle), fanHeader(7, 1, c.beams, c.samples, kHalfAngle),
                             image, image);
        pair->first.length -= c.shortenBy;
        pair->second.length -= c.shortenBy;
        EXPECT_NO_THROW(buildMosaic(*pair, blackPanel));
        EXPECT_EQ(pixelsBesidesZeroAndSquares(fanAArea()), 0);
        EXPECT_EQ(pixelsBesidesZeroAndSquares(fanBArea()), 0);
        EXPECT_EQ(fanAPixel(399, 400), jet(0));
        EXPECT_EQ(fanBPixel(399, 400), jet(0));
    }
}

// Values that occur in `gray` (CV_8UC1).
int distinctValues(const cv::Mat& gray)
{
    bool seen[256] = {};
    for (int r = 0; r < gray.rows; ++r)
        for (int c = 0; c < gray.cols; ++c) seen[gray.at<uint8_t>(r, c)] = true;
    int count = 0;
    for (bool s : seen) count += s ? 1 : 0;
    return count;
}

TEST(ColourTable, GivesTheBuiltInJetColourOfEveryValue)
{
    ASSERT_EQ(jetColourTable.rows, 256);
    ASSERT_EQ(jetColourTable.cols, 1);
    ASSERT_EQ(jetColourTable.type(), CV_8UC3);

    // A fan-sized image in which every value occurs, in no regular order.
    cv::Mat gray(400, 800, CV_8UC1);
    for (int r = 0; r < gray.rows; ++r)
        for (int c = 0; c < gray.cols; ++c)
            gray.at<uint8_t>(r, c) = static_cast<uint8_t>((r * 131 + c * 57 + r * c) % 256);
    ASSERT_EQ(distinctValues(gray), 256);
    cv::Mat plain;
    colourFan(gray, plain);  // the built-in map
    cv::Mat throughTable;
    cv::applyColorMap(gray, throughTable, jetColourTable);
    ASSERT_EQ(throughTable.type(), CV_8UC3);
    ASSERT_EQ(throughTable.size(), gray.size());
    EXPECT_EQ(cv::norm(throughTable, plain, cv::NORM_INF), 0.0);
    for (int value = 0; value < 256; ++value) EXPECT_EQ(jetColourTable.at<cv::Vec3b>(value), jet(value)) << value;
}

// The whole mosaic against the same frame made with the image library's
// calls (support/library_mosaic), on an image in which every value occurs on
// both fans, with both squares whole.
TEST_F(FrameComposition, MosaicIsTheOneTheLibrarysCallsGive)
{
    constexpr uint16_t beams = 64;
    constexpr uint16_t samples = 1000;
    std::vector<uint8_t> imageA, imageB;
    for (int b = 0; b < beams; ++b)
        for (int s = 0; s < samples; ++s) {
            imageA.push_back(static_cast<uint8_t>((b * 37 + s * 11 + (s * s) / 7) % 256));
            imageB.push_back(static_cast<uint8_t>((b * 53 + s * 3 + b * s) % 256));
        }
    const auto pair = makePair(fanHeader(7, 0, beams, samples, 60.0f, 10, 700), fanHeader(7, 1, beams, samples, 60.0f, 50, 500),
                               imageA, imageB);
    buildMosaic(*pair, blackPanel);
    buildMosaic(*pair, blackPanel);  // markers placed with the geometry in force
    ASSERT_TRUE(viewer().markerA.drawn && viewer().markerB.drawn);

    LibraryFrame library;
    const cv::Mat& expected = composeWithLibrary(*pair, blackPanel, viewer(), library);
    ASSERT_EQ(distinctValues(library.grayA), 256);
    ASSERT_EQ(distinctValues(library.grayB), 256);
    ASSERT_GT(whitePixels(library.colourA), 0);
    ASSERT_EQ(whitePixels(library.colourA), whitePixels(library.colourB)) << "both squares whole on their fans";
    EXPECT_EQ(cv::norm(mosaicShown(), expected, cv::NORM_INF), 0.0);
}

TEST_F(FrameComposition, StartUpWarmingLeavesTheMosaicAndTablesAsTheyWere)
{
    buildMosaic(*fixturePair(1, 100, 2, 200), blackPanel);
    const cv::Mat before = mosaicShown().clone();
    const cv::Mat tableBefore = viewer().tables.sampleTable.clone();
    const uint64_t builds = tableBuilds();
    warmUpComposition();
    EXPECT_EQ(cv::norm(mosaicShown(), before, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(viewer().tables.sampleTable, tableBefore, cv::NORM_INF), 0.0);
    EXPECT_EQ(tableBuilds(), builds);
    EXPECT_EQ(viewer().tables.geometry.sampleCount, kSamples);
}

TEST_F(FrameComposition, EveryImageKeepsItsStorageFromFrameToFrame)
{
    buildMosaic(*fixturePair(1, 100, 2, 200), blackPanel);
    const cv::Mat* images[] = {&viewer().mosaic, &viewer().tables.mapPoints, &viewer().tables.mapFractions, &viewer().tables.sampleTable, &viewer().tables.beamTable};
    std::vector<const uchar*> before;
    for (const cv::Mat* image : images) before.push_back(image->data);

    buildMosaic(*fixturePair(3, 150, 4, 250), blackPanel);
    const int levels[] = {1, 2, 3, 4, 5, 6};
    buildMosaic(*makePair(fanHeader(7, 0, 6, 700, 20.0f), fanHeader(7, 1, 6, 700, 20.0f), beamImage(levels, 6, 700),
                          beamImage(levels, 6, 700)), blackPanel);  // a change of geometry
    for (size_t k = 0; k < before.size(); ++k) EXPECT_EQ(images[k]->data, before[k]) << "image " << k;
}

// The plan of each pair of a run is what composing it does: the markers,
// the geometry in force after it, a rebuild exactly where the composer
// rebuilds, and blocks read exactly where the fans show more than 0.
TEST_F(FrameComposition, APairsPlanIsWhatComposingItDoes)
{
    struct Case {
        const char* name;
        uint16_t beams, samples;
        float halfAngle;
        uint16_t targetBeam, targetSample;
        int shortenBy;  // bytes cut off the received length of both packets
    };
    const float minusZero = -0.0f;
    const Case cases[] = {
        {"first pair: no geometry in force", kBeams, kSamples, kHalfAngle, 2, 300, 0},
        {"the same geometry", kBeams, kSamples, kHalfAngle, 1, 200, 0},
        {"a change: squares placed with the old count", kBeams, 800, kHalfAngle, 2, 600, 0},
        {"an angle that is not a number", kBeams, 800, kNaN, 2, 600, 0},
        {"again: a NaN differs from itself", kBeams, 800, kNaN, 3, 100, 0},
        {"back to a finite angle", kBeams, 800, 30.0f, 0, 700, 0},
        {"32767 samples", 1, 32767, kHalfAngle, 0, 10, 0},
        {"one sample", kBeams, 1, kHalfAngle, 0, 0, 0},
        {"block longer than the packets", kBeams, kSamples, kHalfAngle, 4, 399, 1},
        {"all zero but a negative zero angle", 0, 0, minusZero, 0, 0, 0},
        {"no beams", 0, 400, kHalfAngle, 0, 0, 0},
    };
    const int levels[] = {200, 150, 100, 50, 250};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image;
        for (int b = 0; b < c.beams; ++b)
            for (int k = 0; k < c.samples; ++k) image.push_back(static_cast<uint8_t>(levels[b % kBeams]));
        auto pair = makePair(fanHeader(7, 0, c.beams, c.samples, c.halfAngle, c.targetBeam, c.targetSample),
                             fanHeader(7, 1, c.beams, c.samples, c.halfAngle, c.targetSample % kBeams, c.targetBeam),
                             image, image);
        pair->first.length -= c.shortenBy;
        pair->second.length -= c.shortenBy;

        const FanGeometry before = viewer().tables.geometry;
        const uint64_t builds = tableBuilds();
        const PairPlan plan = planPair(before, pair->first.bytes, static_cast<size_t>(pair->first.length),
                                       pair->second.bytes, static_cast<size_t>(pair->second.length));
        buildMosaic(*pair, blackPanel);

        EXPECT_EQ(plan.geometryChanges, tableBuilds() != builds);
        const FanGeometry& after = viewer().tables.geometry;
        EXPECT_EQ(std::memcmp(&plan.geometry, &after, sizeof after), 0);
        for (const auto& [planned, composed] : {std::make_pair(plan.markerA, viewer().markerA),
                                                std::make_pair(plan.markerB, viewer().markerB)}) {
            EXPECT_EQ(planned.row, composed.row);
            EXPECT_EQ(planned.col, composed.col);
            EXPECT_EQ(planned.drawn, composed.drawn);
        }
        const bool fanAShowsItsBlock = pixelsBesidesZeroAndSquares(fanAArea()) > 0;
        const bool fanBShowsItsBlock = pixelsBesidesZeroAndSquares(fanBArea()) > 0;
        if (std::isnan(c.halfAngle)) {
            // The blocks are read and nothing of them shows: every
            // position lies far outside.
            EXPECT_TRUE(plan.blocksRead);
            EXPECT_FALSE(fanAShowsItsBlock || fanBShowsItsBlock);
        } else {
            EXPECT_EQ(plan.blocksRead, fanAShowsItsBlock);
            EXPECT_EQ(plan.blocksRead, fanBShowsItsBlock);
        }
    }
}

// The marker's square, placed at a marker's centre and clipped at the
// canvas's edges, is the image library's square wherever it lies: well
// inside, across every edge and corner, and off the canvas.
TEST(MarkerSquareStencil, IsTheLibrarysSquareWhereverItLies)
{
    const MarkerSquare square = markerSquare();
    ASSERT_EQ(square.stencil.type(), CV_8UC1);
    EXPECT_GT(cv::countNonZero(square.stencil), 0);
    LibraryFrame frame;
    const std::vector<int> rows = {-9, -6, -5, -4, -1, 0, 1, 3, 4, 5, 8, 200, 391, 394, 395, 396, 399, 400, 404, 405, 409};
    const std::vector<int> cols = {-9, -5, -4, 0, 2, 5, 6, 400, 793, 794, 795, 799, 800, 804, 805, 809};
    for (int row : rows) {
        for (int col : cols) {
            SCOPED_TRACE("marker at (" + std::to_string(row) + ", " + std::to_string(col) + ")");
            frame.colourA = cv::Mat(kFanRows, kFanCols, CV_8UC3, cv::Scalar::all(0));
            frame.colourB = frame.colourA.clone();
            drawBothMarkers(frame, TargetMarker{row, col, true}, TargetMarker{0, 0, false});
            cv::Mat placed(kFanRows, kFanCols, CV_8UC3, cv::Scalar::all(0));
            for (int r = 0; r < square.stencil.rows; ++r)
                for (int c = 0; c < square.stencil.cols; ++c) {
                    const int i = row + square.originRow + r;
                    const int j = col + square.originCol + c;
                    if (square.stencil.at<uint8_t>(r, c) != 0 && i >= 0 && i < kFanRows && j >= 0 && j < kFanCols)
                        placed.at<cv::Vec3b>(i, j) = kWhite;
                }
            EXPECT_EQ(cv::norm(placed, frame.colourA, cv::NORM_INF), 0.0);
        }
    }
}

}  // namespace
