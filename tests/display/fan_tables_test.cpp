// The fan tables against values worked out by hand from the canvas geometry
// (distances and angles of chosen pixels), and against properties every
// geometry must have: beam 0 on the right, mirror symmetry about the centre
// line, the near zone and the rim where the sample count puts them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include <opencv2/imgproc.hpp>

#include "display/fan_tables.hpp"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One set of tables for the whole test program: 4.5 MB.
FanTables& tables()
{
    static auto built = std::make_unique<FanTables>();
    return *built;
}

void build(const FanGeometry& geometry) { buildFanTables(tables(), geometry); }
float sampleAt(int row, int col) { return tables().sampleTable.at<float>(row, col); }
float beamAt(int row, int col) { return tables().beamTable.at<float>(row, col); }

struct PixelCase {
    const char* name;
    FanGeometry geometry;
    int row;
    int col;
    float sample;  // worked out by hand
    float beam;
};

// 64 beams over +-45 degrees: 90 / 63 degrees per beam, the centre line at
// beam 31.5. On the centre line the distance is the row; s = samples x r / 400.
const PixelCase kPixelCases[] = {
    {"ApexIsOutsideAndItsBeamIsNotANumber", {500, 64, 45.0f}, 0, 400, -1.0f, kNaN},
    {"CentreLineMidRange", {500, 64, 45.0f}, 300, 400, 375.0f, 31.5f},
    {"NearZoneIsOutside", {500, 64, 45.0f}, 100, 400, -1.0f, 31.5f},
    // r = 400 exactly: the last sample, kept; straight left, -90 degrees,
    // beam (45 + 90) / (90 / 63) = 94.5, beyond the last.
    {"TopLeftCornerIsExactlyTheLastSample", {500, 64, 45.0f}, 0, 0, 500.0f, -1.0f},
    // r = 565.3: beyond the rim; the angle, -45.07 degrees, beyond the edge.
    {"BeyondTheRadiusIsOutside", {500, 64, 45.0f}, 399, 0, -1.0f, -1.0f},
    // Straight right at 90 degrees: beam 0, r = 399, s = 997.5.
    {"TopRightAt90DegreesIsBeamZero", {1000, 78, 90.0f}, 0, 799, 997.5f, 0.0f},
    // 400 samples: s = r. A 3-4-5 triangle puts (240, 720) at r = 400 on the
    // rim, at asin(0.8) = 53.1301 degrees right: beam (60 - 53.1301) / (120 / 63).
    {"RimAtA345Triangle", {400, 64, 60.0f}, 240, 720, 400.0f, 3.606696f},
    {"JustPastTheRim", {400, 64, 60.0f}, 241, 720, -1.0f, 3.666765f},
    {"NearZoneEdgeIsInside", {400, 64, 45.0f}, 220, 400, 220.0f, 31.5f},
    {"JustInsideTheNearZoneIsOutside", {400, 64, 45.0f}, 219, 400, -1.0f, 31.5f},
    {"FewerSamplesThanTheNearZone", {219, 64, 45.0f}, 399, 400, -1.0f, 31.5f},
    {"NoSamples", {0, 64, 45.0f}, 300, 400, -1.0f, 31.5f},
    // Two beams 90 degrees apart: the centre is halfway; 45 degrees right
    // (300, 700) is beam 0, r = 424.26, beyond the rim.
    {"TwoBeamsCentreIsHalfway", {500, 2, 45.0f}, 300, 400, 375.0f, 0.5f},
    // (300, 600): r = sqrt(130000) = 360.555, s = 450.694.
    {"OneBeamShowsBeamZeroEverywhere", {500, 1, 45.0f}, 300, 600, 450.6939f, 0.0f},
    {"NoBeamsIsOutside", {500, 0, 45.0f}, 300, 600, 450.6939f, -1.0f},
    {"ZeroAngleCentreColumnIsNotANumber", {500, 64, 0.0f}, 300, 400, 375.0f, kNaN},
    // r = sqrt(90001) = 300.00167.
    {"ZeroAngleOffCentreIsOutside", {500, 64, 0.0f}, 300, 401, 375.0021f, -1.0f},
};

class FanTablePixel : public testing::TestWithParam<PixelCase> {};

TEST_P(FanTablePixel, HoldsTheHandWorkedEntry)
{
    const PixelCase& c = GetParam();
    build(c.geometry);
    EXPECT_NEAR(sampleAt(c.row, c.col), c.sample, 1e-3f) << "sample entry";
    if (std::isnan(c.beam)) {
        EXPECT_TRUE(std::isnan(beamAt(c.row, c.col))) << beamAt(c.row, c.col);
    } else {
        EXPECT_NEAR(beamAt(c.row, c.col), c.beam, 1e-3f) << "beam entry";
    }
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, FanTablePixel, testing::ValuesIn(kPixelCases),
                         [](const testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

// At 90 degrees the top row is the sector's two edges: straight right is
// beam 0 and stays; straight left comes out slightly above the last beam in
// single precision (77.000008 of 77) and is outside.
TEST(FanTables, TheTopRowAt90DegreesIsBeamZeroOnTheRightAndOutsideOnTheLeft)
{
    build({1000, 78, 90.0f});
    for (int j = 0; j < 400; ++j) ASSERT_EQ(beamAt(0, j), kOutside) << "column " << j;
    for (int j = 401; j < 800; ++j) ASSERT_EQ(beamAt(0, j), 0.0f) << "column " << j;
    // One row down, the leftmost pixel lies just inside the left edge.
    EXPECT_GT(beamAt(1, 0), 76.9f);
    EXPECT_LE(beamAt(1, 0), 77.0f);
}

// Mirror images about the centre line: the same distance, so the same sample
// entry exactly; opposite angles, so beam entries that add up to the last
// beam. Beam 0 is on the right: the entries fall from left to right.
TEST(FanTables, BeamsRunFromTheRightEdgeToTheLeftSymmetricallyAboutTheCentreLine)
{
    for (const FanGeometry& g : {FanGeometry{500, 64, 45.0f}, FanGeometry{800, 9, 70.0f}, FanGeometry{300, 128, 20.0f}}) {
        SCOPED_TRACE(std::to_string(g.beamCount) + " beams at " + std::to_string(g.halfAngleDeg));
        build(g);
        const float lastBeam = static_cast<float>(g.beamCount - 1);
        int mirrored = 0;
        for (int i = 1; i < kFanRows; i += 7) {
            float previous = std::numeric_limits<float>::infinity();
            for (int d = 1; d < kApexColumn; ++d) {
                ASSERT_EQ(sampleAt(i, kApexColumn + d), sampleAt(i, kApexColumn - d)) << i << ", " << d;
                const float right = beamAt(i, kApexColumn + d);
                const float left = beamAt(i, kApexColumn - d);
                if (right == kOutside || left == kOutside) {
                    // On the sector's edges rounding may keep one and not
                    // the other, never more than a hair apart.
                    const float kept = right == kOutside ? left : right;
                    if (kept != kOutside) {
                        EXPECT_TRUE(kept < 0.01f || kept > lastBeam - 0.01f) << i << ", " << d << ": " << kept;
                    }
                    continue;
                }
                EXPECT_NEAR(right + left, lastBeam, 1e-3f) << i << ", " << d;
                ++mirrored;
            }
            for (int j = 0; j < kFanCols; ++j) {
                const float beam = beamAt(i, j);
                if (beam == kOutside) continue;
                ASSERT_LE(beam, previous) << "row " << i << ", column " << j;
                previous = beam;
            }
        }
        EXPECT_GT(mirrored, 1000);
    }
}

// 500 samples: the near zone is the disc of 220 x 400 / 500 = 176 pixels,
// the rim at 400 pixels. Every pixel inside the sector's angle and between
// the two holds a sample entry; no other pixel does (a band of a hundredth
// of a pixel about each circle is left to the rounding).
TEST(FanTables, SampleEntriesFillTheRingBetweenTheNearZoneAndTheRim)
{
    build({500, 64, 45.0f});
    const double nearZone = 220.0 * 400.0 / 500.0;
    int inside = 0;
    for (int i = 0; i < kFanRows; ++i) {
        for (int j = 0; j < kFanCols; ++j) {
            const double r = std::hypot(i, j - kApexColumn);
            if (std::fabs(r - nearZone) < 0.01 || std::fabs(r - 400.0) < 0.01) continue;
            const bool inRing = r > nearZone && r < 400.0;
            ASSERT_EQ(sampleAt(i, j) != kOutside, inRing) << "row " << i << ", column " << j;
            if (inRing) {
                EXPECT_NEAR(sampleAt(i, j), r * 500.0 / 400.0, 1e-3) << "row " << i << ", column " << j;
                ++inside;
            }
        }
    }
    EXPECT_GT(inside, 100000);
}

int countWhere(const cv::Mat& table, bool (*test)(float))
{
    int count = 0;
    for (int i = 0; i < table.rows; ++i)
        for (int j = 0; j < table.cols; ++j) count += test(table.at<float>(i, j)) ? 1 : 0;
    return count;
}

bool isOutside(float v) { return v == kOutside; }
bool isZero(float v) { return v == 0.0f; }
bool isNaN(float v) { return std::isnan(v); }
bool isInside(float v) { return v >= 0.0f; }

TEST(FanTables, TooFewSamplesLeaveEverySampleEntryOutside)
{
    for (int32_t samples : {0, 1, 219}) {
        build({samples, 64, 45.0f});
        EXPECT_EQ(countWhere(tables().sampleTable, isOutside), kFanRows * kFanCols) << samples << " samples";
    }
    build({220, 64, 45.0f});  // r = 400 gives exactly 220: the rim stays
    EXPECT_GT(countWhere(tables().sampleTable, isInside), 0);
}

TEST(FanTables, OneBeamGivesBeamZeroEverywhereButTheApex)
{
    build({500, 1, 45.0f});
    EXPECT_EQ(countWhere(tables().beamTable, isZero), kFanRows * kFanCols - 1);
    EXPECT_TRUE(std::isnan(beamAt(0, 400)));
}

TEST(FanTables, NoBeamsLeaveEveryBeamEntryOutsideOrNotANumber)
{
    build({500, 0, 45.0f});
    EXPECT_EQ(countWhere(tables().beamTable, isOutside), kFanRows * kFanCols - 1);
    EXPECT_EQ(countWhere(tables().beamTable, isNaN), 1);
}

TEST(FanTables, AnAngleThatIsNotANumberLeavesNoBeamEntry)
{
    build({500, 64, kNaN});
    EXPECT_EQ(countWhere(tables().beamTable, isNaN), kFanRows * kFanCols);
}

TEST(FanTables, FixedPointPairHoldsTheIntegerPartsAndOutsideStaysOutside)
{
    build({500, 64, 45.0f});
    // Centre line, 300 pixels down: sample 375, beam 31.5.
    const cv::Vec2s centre = tables().mapPoints.at<cv::Vec2s>(300, 400);
    EXPECT_EQ(centre[0], 375);
    EXPECT_EQ(centre[1], 31);
    // Entries that are not numbers land far outside any image, like -1 ones.
    const cv::Vec2s apex = tables().mapPoints.at<cv::Vec2s>(0, 400);
    EXPECT_LT(apex[0], 0);
    EXPECT_LT(apex[1], 0);
    build({500, 64, kNaN});
    EXPECT_LT(tables().mapPoints.at<cv::Vec2s>(300, 400)[1], 0);
}

// Against cv::convertMaps of the float tables: the same entries wherever a
// pixel has a source position, kOutside pixels moved far out, and the same
// fan out of cv::remap through either.
TEST(FanTables, FixedPointPairResamplesExactlyAsThePlainConversion)
{
    const FanGeometry geometries[] = {
        {1000, 64, 65.0f}, {500, 128, 65.0f}, {255, 256, 65.0f}, {400, 78, 90.0f},  // sector edges on the canvas
        {100, 5, 30.0f},   // every sample entry outside
        {400, 1, 30.0f},   // one beam
        {600, 9, 0.0f},    // centre column not a number
        {500, 64, kNaN},   // no beam entries
    };
    cv::RNG random(7);
    for (const FanGeometry& g : geometries) {
        SCOPED_TRACE(std::to_string(g.beamCount) + " beams, " + std::to_string(g.sampleCount) + " samples, " +
                     std::to_string(g.halfAngleDeg) + " degrees");
        build(g);
        const cv::Mat& sampleTable = tables().sampleTable;
        const cv::Mat& beamTable = tables().beamTable;
        const cv::Mat& fanMapPoints = tables().mapPoints;
        const cv::Mat& fanMapFractions = tables().mapFractions;
        cv::Mat plainPoints, plainFractions;
        cv::convertMaps(sampleTable, beamTable, plainPoints, plainFractions, CV_16SC2, false);
        int outside = 0, moved = 0, differing = 0;
        for (int i = 0; i < kFanRows; ++i) {
            for (int j = 0; j < kFanCols; ++j) {
                const cv::Vec2s point = tables().mapPoints.at<cv::Vec2s>(i, j);
                if (sampleTable.at<float>(i, j) == kOutside || beamTable.at<float>(i, j) == kOutside) {
                    ++outside;
                    moved += point == cv::Vec2s(kFarOutside, kFarOutside) ? 1 : 0;
                    continue;
                }
                if (point != plainPoints.at<cv::Vec2s>(i, j) ||
                    fanMapFractions.at<uint16_t>(i, j) != plainFractions.at<uint16_t>(i, j))
                    ++differing;
            }
        }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(outside, 0);
        EXPECT_EQ(moved, outside);

        cv::Mat beams(g.beamCount, g.sampleCount, CV_8UC1);
        random.fill(beams, cv::RNG::UNIFORM, 0, 256);
        cv::Mat fan, plainFan;
        cv::remap(beams, fan, fanMapPoints, fanMapFractions, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
        cv::remap(beams, plainFan, plainPoints, plainFractions, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
        EXPECT_EQ(cv::norm(fan, plainFan, cv::NORM_INF), 0.0);
    }
}

TEST(FanTables, RebuildsReuseTheirStorage)
{
    const FanTables& t = tables();
    build({500, 64, 45.0f});
    const uchar* before[] = {t.sampleTable.data, t.beamTable.data, t.mapPoints.data, t.mapFractions.data};
    build({1200, 5, 10.0f});
    const uchar* after[] = {t.sampleTable.data, t.beamTable.data, t.mapPoints.data, t.mapFractions.data};
    EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(after)));
    EXPECT_EQ(t.mapPoints.type(), CV_16SC2);
    EXPECT_EQ(t.mapFractions.type(), CV_16UC1);
}

}  // namespace
