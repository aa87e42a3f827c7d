// The one-pass resampling against the library's: cv::remap with the fixed-point
// pair, cv::INTER_LINEAR and a constant border of 0 is the reference
// throughout, over every fraction index, positions on and beyond the image's
// edges, and the fan tables of many geometries.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "display/bilinear_weights.hpp"
#include "display/fan_runs.hpp"
#include "display/fan_tables.hpp"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

cv::Mat libraryRemap(const cv::Mat& image, const cv::Mat& points, const cv::Mat& fractions)
{
    cv::Mat out;
    cv::remap(image, out, points, fractions, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return out;
}

// 2 x 2 neighbourhoods: (top-left, top-right, bottom-left, bottom-right).
using Neighbourhood = cv::Vec4b;

std::vector<Neighbourhood> neighbourhoods()
{
    std::vector<Neighbourhood> all;
    // Every level alone in every corner: each weight times every value.
    for (int corner = 0; corner < 4; ++corner)
        for (int level = 0; level < 256; ++level) {
            Neighbourhood n(0, 0, 0, 0);
            n[corner] = static_cast<uint8_t>(level);
            all.push_back(n);
        }
    // Extremes and mid-levels in every combination: sums near the rounding
    // step and the top of the range.
    const uint8_t levels[] = {0, 1, 127, 128, 129, 254, 255};
    for (uint8_t a : levels)
        for (uint8_t b : levels)
            for (uint8_t c : levels)
                for (uint8_t d : levels) all.emplace_back(a, b, c, d);
    cv::RNG rng(20260515);
    for (int k = 0; k < 2000; ++k)
        all.emplace_back(static_cast<uint8_t>(rng.uniform(0, 256)), static_cast<uint8_t>(rng.uniform(0, 256)),
                         static_cast<uint8_t>(rng.uniform(0, 256)), static_cast<uint8_t>(rng.uniform(0, 256)));
    return all;
}

TEST(BilinearWeights, WeightsAreNotNegativeAndSumToOne)
{
    for (int f = 0; f < kFractionIndices; ++f) {
        const BilinearWeights& w = bilinearWeights[static_cast<size_t>(f)];
        ASSERT_GE(std::min(std::min(w.topLeft, w.topRight), std::min(w.bottomLeft, w.bottomRight)), 0) << f;
        ASSERT_EQ(w.topLeft + w.topRight + w.bottomLeft + w.bottomRight, 1 << kWeightBits) << f;
    }
}

// Every fraction index (32 x 32 positions inside a pixel) at every
// neighbourhood: image row pair k holds neighbourhood k in columns 2k, 2k + 1;
// output row k, column f samples it at fraction index f.
TEST(BilinearWeights, EveryFractionOverManyNeighbourhoodsIsTheLibrarysValue)
{
    const std::vector<Neighbourhood> all = neighbourhoods();
    const int count = static_cast<int>(all.size());
    ASSERT_LT(2 * count, SHRT_MAX);
    cv::Mat image(2, 2 * count, CV_8UC1);
    for (int k = 0; k < count; ++k) {
        image.at<uint8_t>(0, 2 * k) = all[k][0];
        image.at<uint8_t>(0, 2 * k + 1) = all[k][1];
        image.at<uint8_t>(1, 2 * k) = all[k][2];
        image.at<uint8_t>(1, 2 * k + 1) = all[k][3];
    }
    cv::Mat points(count, kFractionIndices, CV_16SC2);
    cv::Mat fractions(count, kFractionIndices, CV_16UC1);
    for (int k = 0; k < count; ++k)
        for (int f = 0; f < kFractionIndices; ++f) {
            points.at<cv::Vec2s>(k, f) = cv::Vec2s(static_cast<int16_t>(2 * k), 0);
            fractions.at<uint16_t>(k, f) = static_cast<uint16_t>(f);
        }
    const cv::Mat expected = libraryRemap(image, points, fractions);

    int mismatches = 0;
    for (int k = 0; k < count; ++k)
        for (int f = 0; f < kFractionIndices; ++f) {
            const uint8_t value = interpolateBilinear(image.ptr<uint8_t>(0, 2 * k), static_cast<ptrdiff_t>(image.step),
                                                      bilinearWeights[static_cast<size_t>(f)]);
            if (value != expected.at<uint8_t>(k, f) && ++mismatches <= 5)
                ADD_FAILURE() << "neighbourhood " << all[k] << ", fraction (" << f % 32 << ", " << f / 32
                              << "): " << int(value) << ", the library " << int(expected.at<uint8_t>(k, f));
        }
    EXPECT_EQ(mismatches, 0);
}

// Every fraction index at every position from three pixels before the image
// to two past it on both axes, and far outside, in images of one row and
// more, with no zero in them, so a neighbour read as anything but 0 shows.
// Positions whose neighbourhood touches the image go through their taps,
// reading the image in place (an allocation of its exact size, so a read
// past it is a finding under AddressSanitizer); the others must be 0.
TEST(FanTaps, NeighboursOutsideTheImageAreTheBorderValue)
{
    const cv::Size sizes[] = {{2, 1}, {7, 1}, {2, 5}, {2, 2}, {5, 3}, {300, 4}};
    const int16_t far[] = {SHRT_MIN, -1000, 1000, SHRT_MAX};
    cv::RNG rng(7);
    for (const cv::Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.height) + " x " + std::to_string(size.width));
        std::vector<uint8_t> block(static_cast<size_t>(size.area()));
        for (uint8_t& value : block) value = static_cast<uint8_t>(rng.uniform(1, 256));
        const cv::Mat image(size, CV_8UC1, block.data());

        std::vector<int16_t> xs, ys;
        for (int x = -3; x <= size.width + 1; ++x) xs.push_back(static_cast<int16_t>(x));
        for (int y = -3; y <= size.height + 1; ++y) ys.push_back(static_cast<int16_t>(y));
        xs.insert(xs.end(), std::begin(far), std::end(far));
        ys.insert(ys.end(), std::begin(far), std::end(far));
        const int positions = static_cast<int>(xs.size() * ys.size());
        cv::Mat points(positions, kFractionIndices, CV_16SC2);
        cv::Mat fractions(positions, kFractionIndices, CV_16UC1);
        for (int p = 0; p < positions; ++p)
            for (int f = 0; f < kFractionIndices; ++f) {
                points.at<cv::Vec2s>(p, f) = cv::Vec2s(xs[p % xs.size()], ys[p / xs.size()]);
                fractions.at<uint16_t>(p, f) = static_cast<uint16_t>(f);
            }
        const cv::Mat expected = libraryRemap(image, points, fractions);

        const ptrdiff_t rowStep = tapRowStep(size.height, size.width);
        int mismatches = 0;
        for (int p = 0; p < positions; ++p)
            for (int f = 0; f < kFractionIndices; ++f) {
                const int x = xs[p % xs.size()];
                const int y = ys[p / xs.size()];
                uint8_t value = 0;
                if (x >= -1 && x <= size.width - 1 && y >= -1 && y <= size.height - 1) {
                    const FanTap tap = tapFor(x, y, static_cast<uint16_t>(f), size.height, size.width);
                    value = interpolateBilinear(block.data() + (tap >> kTapWeightBits), rowStep,
                                                fanTapWeights[tap & (kTapWeightCount - 1)]);
                }
                if (value != expected.at<uint8_t>(p, f) && ++mismatches <= 5)
                    ADD_FAILURE() << "position (" << x << ", " << y << "), fraction (" << f % 32 << ", " << f / 32
                                  << "): " << int(value) << ", the library " << int(expected.at<uint8_t>(p, f));
            }
        EXPECT_EQ(mismatches, 0);
    }
}

// The fans the runs give, reading `image` in place: canvas pixels outside
// every run hold 0.
cv::Mat fanFromRuns(const FanRuns& fanRuns, const cv::Mat& image)
{
    cv::Mat fan(kFanRows, kFanCols, CV_8UC1, cv::Scalar(0));
    const FanTap* tap = fanRuns.taps.data();
    for (const FanRun& run : fanRuns.runs)
        for (int k = 0; k < run.count; ++k, ++tap)
            fan.at<uint8_t>(run.row, run.col + k) = interpolateBilinear(
                image.data + (*tap >> kTapWeightBits), fanRuns.rowStep, fanTapWeights[*tap & (kTapWeightCount - 1)]);
    return fan;
}

struct GeometryCase {
    const char* name;
    FanGeometry geometry;
};

// Geometries whose images a packet holds.
const GeometryCase kReadableGeometries[] = {
    {"64 x 1000, 65 degrees", {1000, 64, 65.0f}},
    {"128 x 500", {500, 128, 65.0f}},
    {"256 x 255: the near zone fills most of the fan", {255, 256, 65.0f}},
    {"5 x 400, 40 degrees", {400, 5, 40.0f}},
    {"one beam", {500, 1, 30.0f}},
    {"one beam, 32766 samples", {32766, 1, 30.0f}},
    {"one beam, angle 0", {32766, 1, 0.0f}},
    {"two beams", {500, 2, 45.0f}},
    {"two beams, 16000 samples", {16000, 2, 45.0f}},
    {"218 beams of 300 samples: the largest block", {300, 218, 10.0f}},
    {"220 samples: the near zone reaches the rim", {220, 64, 45.0f}},
    {"221 samples", {221, 64, 45.0f}},
    {"219 samples: nothing inside", {219, 64, 45.0f}},
    {"90 degrees: the sector edge on the top row", {800, 78, 90.0f}},
    {"180 degrees", {800, 78, 180.0f}},
    {"negative angle", {400, 5, -30.0f}},
    {"angle 0", {400, 5, 0.0f}},
    {"angle -0", {400, 5, -0.0f}},
    {"angle not a number", {400, 5, kNaN}},
    {"infinite angle", {400, 5, kInfinity}},
};

TEST(FanRuns, FansFromTheRunsAreTheLibrarysForEveryGeometry)
{
    cv::RNG rng(11);
    FanTables tables;
    const FanRuns& fanRuns = tables.runs;
    for (const GeometryCase& c : kReadableGeometries) {
        SCOPED_TRACE(c.name);
        buildFanTables(tables, c.geometry);
        EXPECT_TRUE(fanRunsKeepStoreOrder(fanRuns));

        // Runs stay inside their strip and cover no pixel twice; no tap reads
        // outside the image.
        const size_t blockSize = static_cast<size_t>(c.geometry.beamCount) * c.geometry.sampleCount;
        for (const FanTap tap : fanRuns.taps)
            ASSERT_LT((tap >> kTapWeightBits) + fanRuns.rowStep + 1, blockSize);
        size_t painted = 0;
        cv::Mat covered(kFanRows, kFanCols, CV_8UC1, cv::Scalar(0));
        for (const FanRun& run : fanRuns.runs) {
            ASSERT_GT(run.count, 0);
            ASSERT_EQ(run.col / kRunStripCols, (run.col + run.count - 1) / kRunStripCols);
            for (int k = 0; k < run.count; ++k) ASSERT_EQ(covered.at<uint8_t>(run.row, run.col + k)++, 0);
            painted += static_cast<size_t>(run.count);
        }
        ASSERT_EQ(painted, fanRuns.taps.size());

        // A random image and a smooth one; no zero in either, so the border's
        // 0 shows wherever it is read.
        cv::Mat noisy(c.geometry.beamCount, c.geometry.sampleCount, CV_8UC1);
        rng.fill(noisy, cv::RNG::UNIFORM, 1, 256);
        cv::Mat smooth(noisy.size(), CV_8UC1);
        for (int b = 0; b < smooth.rows; ++b)
            for (int s = 0; s < smooth.cols; ++s) smooth.at<uint8_t>(b, s) = static_cast<uint8_t>(1 + (b * 29 + s) % 255);
        for (const cv::Mat* image : {&noisy, &smooth}) {
            const cv::Mat expected = libraryRemap(*image, tables.mapPoints, tables.mapFractions);
            const cv::Mat actual = fanFromRuns(fanRuns, *image);
            EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0.0);
            // Pixels the library fills with the border value are left alone.
            EXPECT_EQ(cv::countNonZero(expected & (covered == 0)), 0);
        }
    }
}

TEST(FanRuns, GeometriesNoPacketCanShowHaveNoRuns)
{
    const GeometryCase cases[] = {
        {"no samples", {0, 64, 45.0f}},
        {"no beams", {500, 0, 45.0f}},
        {"32767 samples", {32767, 1, 45.0f}},
        {"32767 beams", {2, 32767, 45.0f}},
        {"a block longer than any packet", {1000, 1000, 45.0f}},
    };
    FanTables tables;
    for (const GeometryCase& c : cases) {
        buildFanTables(tables, {500, 64, 45.0f});  // runs of a readable geometry first: none may stay behind
        buildFanTables(tables, c.geometry);
        EXPECT_TRUE(tables.runs.runs.empty()) << c.name;
        EXPECT_TRUE(tables.runs.taps.empty()) << c.name;
        EXPECT_TRUE(fanRunsKeepStoreOrder(tables.runs)) << c.name;
    }
}

// Fan B's four-byte stores spill onto the pixel above (display/fan_runs.hpp):
// the check that guards the order must catch every way of breaking it.
TEST(FanRuns, TheStoreOrderCheckCatchesEveryBreak)
{
    FanTables tables;
    buildFanTables(tables, {1000, 64, 65.0f});
    const FanRuns& built = tables.runs;
    ASSERT_TRUE(fanRunsKeepStoreOrder(built));
    ASSERT_GT(built.runs.size(), 100u);

    // The first two runs of one strip that lie on different rows, the later
    // one above.
    size_t above = 1;
    while (above < built.runs.size() &&
           (built.runs[above].col / kRunStripCols != built.runs[above - 1].col / kRunStripCols ||
            built.runs[above].row == built.runs[above - 1].row))
        ++above;
    ASSERT_LT(above, built.runs.size());
    // A chunk boundary with runs on both sides.
    size_t inner = 1;
    while (inner < kPaintChunks && (built.chunks[inner].run == 0 || built.chunks[inner].run >= built.runs.size()))
        ++inner;
    ASSERT_LT(inner, static_cast<size_t>(kPaintChunks)) << "no chunk boundary inside the runs";

    // A run of two pixels or more.
    size_t wide = 0;
    while (wide < built.runs.size() && built.runs[wide].count < 2) ++wide;
    ASSERT_LT(wide, built.runs.size());

    struct Break {
        const char* name;
        void (*apply)(FanRuns& runs, size_t above, size_t inner, size_t wide);
    };
    const Break breaks[] = {
        {"a run below the run before it in the same strip",
         [](FanRuns& r, size_t k, size_t, size_t) { std::swap(r.runs[k - 1], r.runs[k]); }},
        {"a chunk boundary one run inside a strip",
         [](FanRuns& r, size_t, size_t c, size_t) {
             r.chunks[c].tap += static_cast<size_t>(r.runs[r.chunks[c].run].count);
             ++r.chunks[c].run;
         }},
        {"a chunk boundary one run back, inside the strip before",
         [](FanRuns& r, size_t, size_t c, size_t) {
             --r.chunks[c].run;
             r.chunks[c].tap -= static_cast<size_t>(r.runs[r.chunks[c].run].count);
         }},
        {"a run reaching into the next strip",
         [](FanRuns& r, size_t, size_t, size_t w) {
             r.runs[w].col = static_cast<int16_t>((r.runs[w].col / kRunStripCols + 1) * kRunStripCols - 1);
         }},
        {"a strip after the one to its right",
         [](FanRuns& r, size_t, size_t, size_t) { std::swap(r.runs.front(), r.runs.back()); }},
        {"a chunk whose tap is not its run's",
         [](FanRuns& r, size_t, size_t c, size_t) { ++r.chunks[c].tap; }},
        {"a tap missing",
         [](FanRuns& r, size_t, size_t, size_t) {
             r.taps.pop_back();
             r.tapWeights.pop_back();
         }},
    };
    for (const Break& b : breaks) {
        FanRuns broken = built;
        b.apply(broken, above, inner, wide);
        EXPECT_FALSE(fanRunsKeepStoreOrder(broken)) << b.name;
    }
}

}  // namespace
