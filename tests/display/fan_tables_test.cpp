#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <opencv2/imgproc.hpp>

#include "display/fan_tables.hpp"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

void build(const FanGeometry& geometry) { buildFanTables(geometry); }

struct PixelCase {
    const char* name;
    FanGeometry geometry;
    int row;
    int col;
    float sample;  // what the entry must be
    float beam;
};

// The entries at the edges of the fan, which depend on the order of the
// single-precision operations.
const PixelCase kPixelCases[] = {
    {"ApexIsOutsideAndItsBeamIsNotANumber", {500, 64, 45.0f}, 0, 400, -1.0f, kNaN},
    {"TopLeftCornerIsExactlyTheLastSample", {500, 64, 45.0f}, 0, 0, 500.0f, -1.0f},
    {"TopLeftAt90DegreesIsJustPastTheLastBeam", {1000, 78, 90.0f}, 0, 0, 1000.0f, -1.0f},
    {"TopRightAt90DegreesIsBeamZero", {1000, 78, 90.0f}, 0, 799, 997.5f, 0.0f},
    {"CentreLineMidRange", {500, 64, 45.0f}, 300, 400, 375.0f, 31.5f},
    {"NearZoneIsOutside", {500, 64, 45.0f}, 100, 400, -1.0f, 31.5f},
    {"BeyondTheRadiusIsOutside", {500, 64, 45.0f}, 399, 0, -1.0f, -1.0f},
    {"FewerSamplesThanTheNearZone", {219, 64, 45.0f}, 399, 400, -1.0f, 31.5f},
    {"NoSamples", {0, 64, 45.0f}, 300, 400, -1.0f, 31.5f},
    {"TwoBeamsCentreIsHalfway", {500, 2, 45.0f}, 300, 400, 375.0f, 0.5f},
    {"OneBeamShowsBeamZeroEverywhere", {500, 1, 45.0f}, 300, 600, 500.0f * std::sqrt(130000.0f) / 400.0f, 0.0f},
    {"NoBeamsIsOutside", {500, 0, 45.0f}, 300, 600, 500.0f * std::sqrt(130000.0f) / 400.0f, -1.0f},
    {"ZeroAngleCentreColumnIsNotANumber", {500, 64, 0.0f}, 300, 400, 375.0f, kNaN},
    {"ZeroAngleOffCentreIsOutside", {500, 64, 0.0f}, 300, 401, 375.0021f, -1.0f},
};

class FanTablePixel : public testing::TestWithParam<PixelCase> {};

TEST_P(FanTablePixel, MatchesTheStepByStepFormulas)
{
    const PixelCase& c = GetParam();
    build(c.geometry);
    const float sample = sampleTable.at<float>(c.row, c.col);
    const float beam = beamTable.at<float>(c.row, c.col);
    EXPECT_NEAR(sample, c.sample, 1e-4f) << "sample entry";
    if (std::isnan(c.beam)) {
        EXPECT_TRUE(std::isnan(beam)) << beam;
    } else {
        EXPECT_NEAR(beam, c.beam, 1e-4f) << "beam entry";
    }
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, FanTablePixel, testing::ValuesIn(kPixelCases),
                         [](const testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

TEST(FanTables, EdgeBeamAt90DegreesFallsOutsideByItsSinglePrecisionValue)
{
    // h at row 0, column 0 for 90 degrees and 78 beams comes out slightly
    // above 77, so the pixel is outside although it lies on the sector edge.
    const FanGeometry geometry{1000, 78, 90.0f};
    volatile float t1 = std::asin(-1.0f) / 0.017453292f;
    volatile float t2 = geometry.halfAngleDeg - t1;
    volatile float step = (geometry.halfAngleDeg * 2.0f) / 77.0f;
    volatile float h = t2 / step;
    EXPECT_GT(h, 77.0f);
    EXPECT_NEAR(h, 77.000008f, 1e-6f);
    build(geometry);
    EXPECT_EQ(beamTable.at<float>(0, 0), kOutside);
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
        EXPECT_EQ(countWhere(sampleTable, isOutside), kFanRows * kFanCols) << samples << " samples";
    }
    build({220, 64, 45.0f});  // r = 400 gives exactly 220: the rim stays
    EXPECT_GT(countWhere(sampleTable, isInside), 0);
}

TEST(FanTables, OneBeamGivesBeamZeroEverywhereButTheApex)
{
    build({500, 1, 45.0f});
    EXPECT_EQ(countWhere(beamTable, isZero), kFanRows * kFanCols - 1);
    EXPECT_TRUE(std::isnan(beamTable.at<float>(0, 400)));
}

TEST(FanTables, NoBeamsLeaveEveryBeamEntryOutsideOrNotANumber)
{
    build({500, 0, 45.0f});
    EXPECT_EQ(countWhere(beamTable, isOutside), kFanRows * kFanCols - 1);
    EXPECT_EQ(countWhere(beamTable, isNaN), 1);
}

TEST(FanTables, AnAngleThatIsNotANumberLeavesNoBeamEntry)
{
    build({500, 64, kNaN});
    EXPECT_EQ(countWhere(beamTable, isNaN), kFanRows * kFanCols);
}

TEST(FanTables, FixedPointPairHoldsTheIntegerPartsAndOutsideStaysOutside)
{
    build({500, 64, 45.0f});
    // Centre line, 300 pixels down: sample 375, beam 31.5.
    const cv::Vec2s centre = fanMapPoints.at<cv::Vec2s>(300, 400);
    EXPECT_EQ(centre[0], 375);
    EXPECT_EQ(centre[1], 31);
    // Entries that are not numbers land far outside any image, like -1 ones.
    const cv::Vec2s apex = fanMapPoints.at<cv::Vec2s>(0, 400);
    EXPECT_LT(apex[0], 0);
    EXPECT_LT(apex[1], 0);
    build({500, 64, kNaN});
    EXPECT_LT(fanMapPoints.at<cv::Vec2s>(300, 400)[1], 0);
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
        cv::Mat plainPoints, plainFractions;
        cv::convertMaps(sampleTable, beamTable, plainPoints, plainFractions, CV_16SC2, false);
        int outside = 0, moved = 0, differing = 0;
        for (int i = 0; i < kFanRows; ++i) {
            for (int j = 0; j < kFanCols; ++j) {
                const cv::Vec2s point = fanMapPoints.at<cv::Vec2s>(i, j);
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
    build({500, 64, 45.0f});
    const uchar* before[] = {sampleTable.data, beamTable.data, fanMapPoints.data, fanMapFractions.data};
    build({1200, 5, 10.0f});
    const uchar* after[] = {sampleTable.data, beamTable.data, fanMapPoints.data, fanMapFractions.data};
    EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(after)));
    EXPECT_EQ(fanMapPoints.type(), CV_16SC2);
    EXPECT_EQ(fanMapFractions.type(), CV_16UC1);
}

}  // namespace
