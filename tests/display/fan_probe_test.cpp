// The probe under the pointer: hand-worked cells at the sector's edges, the
// rim and the near zone on both fans; then every mosaic pixel of several
// geometries against the viewer's own composed picture (no cell exactly
// where the picture shows the colour of 0) and against the geometry worked
// out again here in double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display/fan_probe.hpp"
#include "display/frame_composition.hpp"
#include "support/test_packets.hpp"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr double kNoBearing = std::numeric_limits<double>::quiet_NaN();

// Mosaic pixel of fan canvas pixel (row, col) on either fan
// (display/frame_composition.hpp).
int fanAX(int, int col) { return 400 + col; }
int fanAY(int row, int) { return 400 + row; }
int fanBX(int row, int) { return 399 - row; }
int fanBY(int, int col) { return col; }

struct ProbeCase {
    const char* name;
    FanGeometry geometry;  // sampleCount, beamCount, halfAngleDeg
    int x, y;              // mosaic pixel
    ProbeFan fan;
    int beam, sample;
    double bearingDeg;  // worked out by hand
};

// Canvas positions worked out by hand: r = hypot(row, col - 400), sample
// samples * r / 400, angle asin((col - 400) / r) right of the centre line,
// beam (half - angle) / (2 half / (beams - 1)).
const ProbeCase kProbeCases[] = {
    // (300, 400): r 300, sample 375, beam 31.5 rounds up to 32, at 45 (1 - 64/63).
    {"CentreLineHalfBeamRoundsUpOnFanA", {500, 64, 45.0f}, fanAX(300, 400), fanAY(300, 400), ProbeFan::a, 32, 375,
     -0.714286},
    {"CentreLineHalfBeamRoundsUpOnFanB", {500, 64, 45.0f}, fanBX(300, 400), fanBY(300, 400), ProbeFan::b, 32, 375,
     -0.714286},
    // 3-4-5: (240, 720) lies at r 400, exactly the rim of 400 samples: the picture shows 0.
    {"OnTheRimIsNoCell", {400, 64, 60.0f}, fanAX(240, 720), fanAY(240, 720), ProbeFan::none, 0, 0, 0},
    {"OnTheRimOfFanBIsNoCell", {400, 64, 60.0f}, fanBX(240, 720), fanBY(240, 720), ProbeFan::none, 0, 0, 0},
    // (239, 720): sample 399.40, beam 3.546, at 60 (1 - 8/63).
    {"JustInsideTheRimIsTheLastSample", {400, 64, 60.0f}, fanAX(239, 720), fanAY(239, 720), ProbeFan::a, 4, 399,
     52.380952},
    {"JustInsideTheRimOfFanB", {400, 64, 60.0f}, fanBX(239, 720), fanBY(239, 720), ProbeFan::b, 4, 399, 52.380952},
    // (241, 720): sample 400.60.
    {"JustPastTheRimIsNoCell", {400, 64, 60.0f}, fanAX(241, 720), fanAY(241, 720), ProbeFan::none, 0, 0, 0},
    // (301, 663): sample 499.64 is nearer sample 500, which does not exist;
    // the picture still mixes sample 499 in. Beam 2.698.
    {"BetweenTheLastSampleAndTheRimIsTheLastSample", {500, 64, 45.0f}, fanAX(301, 663), fanAY(301, 663), ProbeFan::a, 3,
     499, 40.714286},
    // (220, 400): sample 220 exactly, the near zone's edge, kept.
    {"NearZoneEdgeIsACell", {400, 64, 45.0f}, fanAX(220, 400), fanAY(220, 400), ProbeFan::a, 32, 220,
     -0.714286},
    {"JustInsideTheNearZoneIsNoCell", {400, 64, 45.0f}, fanAX(219, 400), fanAY(219, 400), ProbeFan::none, 0, 0, 0},
    {"InsideTheNearZoneOfFanBIsNoCell", {400, 64, 45.0f}, fanBX(219, 400), fanBY(219, 400), ProbeFan::none, 0, 0, 0},
    // (201, 600): 44.857 degrees right, beam 0.10; (199, 600): 45.14, outside.
    {"JustInsideTheRightEdgeIsBeamZero", {500, 64, 45.0f}, fanAX(201, 600), fanAY(201, 600), ProbeFan::a, 0, 354, 45.0},
    {"JustOutsideTheRightEdgeIsNoCell", {500, 64, 45.0f}, fanAX(199, 600), fanAY(199, 600), ProbeFan::none, 0, 0, 0},
    {"JustInsideTheRightEdgeOfFanB", {500, 64, 45.0f}, fanBX(201, 600), fanBY(201, 600), ProbeFan::b, 0, 354, 45.0},
    {"JustInsideTheLeftEdge", {500, 64, 45.0f}, fanAX(201, 200), fanAY(201, 200), ProbeFan::a, 63, 354, -45.0},
    {"JustOutsideTheLeftEdge", {500, 64, 45.0f}, fanAX(199, 200), fanAY(199, 200), ProbeFan::none, 0, 0, 0},
    // 90 degrees: the top row right of the apex is beam 0, sample 997.5
    // (halves round up); left of it lies outside.
    {"At90DegreesTheTopRowIsBeamZero", {1000, 78, 90.0f}, fanAX(0, 799), fanAY(0, 799), ProbeFan::a, 0, 998, 90.0},
    {"At90DegreesTheTopRowOfFanB", {1000, 78, 90.0f}, fanBX(0, 799), fanBY(0, 799), ProbeFan::b, 0, 998, 90.0},
    {"At90DegreesTheTopRowLeftIsNoCell", {1000, 78, 90.0f}, fanAX(0, 100), fanAY(0, 100), ProbeFan::none, 0, 0, 0},
    // Two beams 90 degrees apart: the centre line is beam 0.5, rounded up.
    {"TwoBeamsCentreIsTheSecond", {500, 2, 45.0f}, fanAX(300, 400), fanAY(300, 400), ProbeFan::a, 1, 375, -45.0},
    // (300, 500): 18.43 degrees right, beam 0.295, sample 395.28.
    {"TwoBeamsRightOfCentreIsTheFirst", {500, 2, 45.0f}, fanAX(300, 500), fanAY(300, 500), ProbeFan::a, 0, 395, 45.0},
    // One beam fills the half disc; it has no bearing. (300, 600): sample 450.69.
    {"OneBeamHasNoBearing", {500, 1, 45.0f}, fanAX(300, 600), fanAY(300, 600), ProbeFan::a, 0, 451, kNoBearing},
    {"OneBeamOnFanB", {500, 1, 45.0f}, fanBX(300, 600), fanBY(300, 600), ProbeFan::b, 0, 451, kNoBearing},
    // Half a degree, 32 beams: (300, 401) 0.191 degrees right, beam 9.58;
    // (300, 403) 0.573 degrees, outside.
    {"UnderOneDegree", {600, 32, 0.5f}, fanAX(300, 401), fanAY(300, 401), ProbeFan::a, 10, 450, 0.177419},
    {"UnderOneDegreeOutside", {600, 32, 0.5f}, fanAX(300, 403), fanAY(300, 403), ProbeFan::none, 0, 0, 0},
    // No angle that is a number gives a picture: both fans show 0.
    {"AngleNotANumber", {500, 64, kNaN}, fanAX(300, 400), fanAY(300, 400), ProbeFan::none, 0, 0, 0},
    {"AngleNotANumberFanB", {500, 64, kNaN}, fanBX(300, 400), fanBY(300, 400), ProbeFan::none, 0, 0, 0},
    {"OneBeamAngleNotANumber", {500, 1, kNaN}, fanAX(300, 600), fanAY(300, 600), ProbeFan::none, 0, 0, 0},
    {"InfiniteAngle", {500, 64, kInfinity}, fanAX(300, 400), fanAY(300, 400), ProbeFan::none, 0, 0, 0},
    {"NoBeams", {500, 0, 45.0f}, fanAX(300, 400), fanAY(300, 400), ProbeFan::none, 0, 0, 0},
    {"TooManySamplesToAddress", {32767, 1, 45.0f}, fanAX(300, 400), fanAY(300, 400), ProbeFan::none, 0, 0, 0},
    // The camera panel and the mosaic's corners.
    {"CameraPanel", {500, 64, 45.0f}, 800, 200, ProbeFan::none, 0, 0, 0},
    {"CameraPanelOverTheApex", {500, 64, 45.0f}, 800, 399, ProbeFan::none, 0, 0, 0},
    {"TopLeftCorner", {500, 64, 45.0f}, 0, 0, ProbeFan::none, 0, 0, 0},
    {"TopRightCorner", {500, 64, 45.0f}, 1199, 0, ProbeFan::none, 0, 0, 0},
    {"BottomLeftCorner", {500, 64, 45.0f}, 0, 799, ProbeFan::none, 0, 0, 0},
    {"BottomRightCorner", {500, 64, 45.0f}, 1199, 799, ProbeFan::none, 0, 0, 0},
    {"LeftOfTheMosaic", {500, 64, 45.0f}, -1, 400, ProbeFan::none, 0, 0, 0},
    {"RightOfTheMosaic", {500, 64, 45.0f}, 1200, 700, ProbeFan::none, 0, 0, 0},
    {"BelowTheMosaic", {500, 64, 45.0f}, 800, 800, ProbeFan::none, 0, 0, 0},
};

class ProbePixel : public testing::TestWithParam<ProbeCase> {};

TEST_P(ProbePixel, FindsTheHandWorkedCell)
{
    const ProbeCase& c = GetParam();
    const ProbeCell cell = probeMosaicPixel(c.geometry, c.x, c.y);
    ASSERT_EQ(cell.fan, c.fan);
    if (c.fan == ProbeFan::none) return;
    EXPECT_EQ(cell.beam, c.beam);
    EXPECT_EQ(cell.sample, c.sample);
    if (std::isnan(c.bearingDeg)) {
        EXPECT_TRUE(std::isnan(cell.bearingDeg)) << cell.bearingDeg;
    } else {
        EXPECT_NEAR(cell.bearingDeg, c.bearingDeg, 1e-5);
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, ProbePixel, testing::ValuesIn(kProbeCases),
                         [](const testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

// --- Every pixel against the composed picture -----------------------------

struct PictureGeometry {
    const char* name;
    FanGeometry geometry;
};

const PictureGeometry kPictureGeometries[] = {
    {"64x500at45", {500, 64, 45.0f}},     {"64x400at60", {400, 64, 60.0f}},
    {"78x800at90", {800, 78, 90.0f}},   {"2x500at45", {500, 2, 45.0f}},
    {"1x500at45", {500, 1, 45.0f}},       {"32x600atHalfADegree", {600, 32, 0.5f}},
    {"64x221at45", {221, 64, 45.0f}},     {"5x400atMinus30", {400, 5, -30.0f}},
    {"256x255at65", {255, 256, 65.0f}},   {"5x400at0", {400, 5, 0.0f}},
    {"64x500NotANumber", {500, 64, kNaN}}, {"64x500Infinite", {500, 64, kInfinity}},
};

uint32_t colourKey(const cv::Vec3b& c)
{
    return static_cast<uint32_t>(c[0]) | static_cast<uint32_t>(c[1]) << 8 | static_cast<uint32_t>(c[2]) << 16;
}

// The intensity each colour of the JET map stands for; -1 for a colour two
// intensities share.
std::map<uint32_t, int> colourValues()
{
    std::map<uint32_t, int> values;
    for (int v = 0; v < 256; ++v) {
        const uint32_t key = colourKey(jetColourTable.at<cv::Vec3b>(v, 0));
        values[key] = values.count(key) != 0 ? -1 : v;
    }
    return values;
}

// The fan canvas pictures of both packets, as intensities read back from
// the composed mosaic's colours. Blocks: `level(beam, sample)` in both.
struct Pictures {
    cv::Mat a, b;  // 400 x 800 CV_32SC1; -1 where a colour is ambiguous
    TargetMarker markerA, markerB;
};

template <class Level>
Pictures composeAndReadBack(const FanGeometry& g, Level level)
{
    std::vector<uint8_t> block;
    for (int beam = 0; beam < g.beamCount; ++beam)
        for (int sample = 0; sample < g.sampleCount; ++sample) block.push_back(level(beam, sample));
    auto pair = std::make_unique<PacketPair>();
    const uint16_t beams = static_cast<uint16_t>(g.beamCount), samples = static_cast<uint16_t>(g.sampleCount);
    fillPacket(pair->first, makePacket(fanHeader(7, 0, beams, samples, g.halfAngleDeg), block));
    fillPacket(pair->second, makePacket(fanHeader(7, 1, beams, samples, g.halfAngleDeg), block));
    auto composer = std::make_unique<Composer>();
    composePair(*composer, *pair, cv::Mat(400, 800, CV_8UC3, cv::Scalar::all(0)));
    static const std::map<uint32_t, int> values = colourValues();
    Pictures pictures{cv::Mat(400, 800, CV_32SC1), cv::Mat(400, 800, CV_32SC1), composer->markerA, composer->markerB};
    for (int i = 0; i < 400; ++i) {
        for (int j = 0; j < 800; ++j) {
            for (int fan = 0; fan < 2; ++fan) {
                const cv::Vec3b c = fan == 0 ? composer->mosaic.at<cv::Vec3b>(fanAY(i, j), fanAX(i, j))
                                             : composer->mosaic.at<cv::Vec3b>(fanBY(i, j), fanBX(i, j));
                const auto found = values.find(colourKey(c));
                (fan == 0 ? pictures.a : pictures.b).at<int32_t>(i, j) = found == values.end() ? -2 : found->second;
            }
        }
    }
    return pictures;
}

// The target's white square (10 x 10, 2 thick) is drawn over the picture.
bool underMarker(const TargetMarker& marker, int row, int col)
{
    return marker.drawn && std::abs(row - marker.row) <= 8 && std::abs(col - marker.col) <= 8;
}

// The fractional position of canvas pixel (row, col), in double precision
// from the documented geometry alone.
struct Position {
    double sample, beam;
};
Position referencePosition(const FanGeometry& g, int row, int col)
{
    const double across = col - 400.0;
    const double r = std::hypot(across, static_cast<double>(row));
    const double degrees = std::asin(across / r) * 180.0 / 3.14159265358979323846;
    const double beam = g.beamCount > 1 ? (g.halfAngleDeg - degrees) * (g.beamCount - 1) / (2.0 * g.halfAngleDeg) : 0.0;
    return {g.sampleCount * r / 400.0, beam};
}

class ProbeAgainstPicture : public testing::TestWithParam<PictureGeometry> {};

// The four blocks light one parity class of cells each ((beam & 1, sample & 1));
// a pixel's 2 x 2 neighbours hold one cell of each class, so the class whose
// picture is brightest there is the class of the neighbour with the largest
// weight: the nearest cell's. With the reference position (within half a
// cell, plus the tables' 1/32 rounding) the class pins the cell down.
TEST_P(ProbeAgainstPicture, NoCellExactlyWhereThePictureShowsZeroAndTheNearestCellElsewhere)
{
    const FanGeometry& g = GetParam().geometry;
    const Pictures full = composeAndReadBack(g, [](int, int) { return 255; });
    std::vector<Pictures> classes;
    for (int k = 0; k < 4; ++k)
        classes.push_back(composeAndReadBack(g, [k](int beam, int sample) {
            return ((beam & 1) * 2 + (sample & 1)) == k ? 255 : 0;
        }));
    constexpr double kTolerance = 0.5 + 1.0 / 64 + 0.005;
    int cells = 0;
    for (int fan = 0; fan < 2; ++fan) {
        for (int i = 0; i < 400; ++i) {
            for (int j = 0; j < 800; ++j) {
                const bool onA = fan == 0;
                if (underMarker(onA ? full.markerA : full.markerB, i, j)) continue;
                const int x = onA ? fanAX(i, j) : fanBX(i, j);
                const int y = onA ? fanAY(i, j) : fanBY(i, j);
                const ProbeCell cell = probeMosaicPixel(g, x, y);
                const int shown = (onA ? full.a : full.b).at<int32_t>(i, j);
                ASSERT_GE(shown, 0) << "a colour of the JET map, read back, at (" << i << ", " << j << ")";
                ASSERT_EQ(cell.fan == ProbeFan::none, shown == 0)
                    << "canvas (" << i << ", " << j << ") fan " << (onA ? "A" : "B") << " shows " << shown;
                if (cell.fan == ProbeFan::none) continue;
                ASSERT_EQ(cell.fan, onA ? ProbeFan::a : ProbeFan::b);
                ++cells;
                int brightest = 0;
                for (const Pictures& p : classes) brightest = std::max(brightest, (onA ? p.a : p.b).at<int32_t>(i, j));
                const Pictures& own = classes[static_cast<size_t>((cell.beam & 1) * 2 + (cell.sample & 1))];
                ASSERT_EQ((onA ? own.a : own.b).at<int32_t>(i, j), brightest)
                    << "canvas (" << i << ", " << j << "): beam " << cell.beam << " sample " << cell.sample;
                const Position ref = referencePosition(g, i, j);
                ASSERT_NEAR(cell.sample, std::min(ref.sample, g.sampleCount - 1.0), kTolerance) << i << ", " << j;
                ASSERT_NEAR(cell.beam, ref.beam, kTolerance) << i << ", " << j;
            }
        }
    }
    const bool anyPicture = g.beamCount > 0 && std::isfinite(g.halfAngleDeg) && g.halfAngleDeg != 0.0f;
    EXPECT_EQ(cells > 0, anyPicture) << cells << " cells";
}

INSTANTIATE_TEST_SUITE_P(Geometries, ProbeAgainstPicture, testing::ValuesIn(kPictureGeometries),
                         [](const testing::TestParamInfo<PictureGeometry>& info) {
                             return std::string(info.param.name);
                         });

TEST(ProbeAgainstPicture, TheCameraPanelHasNoCell)
{
    for (int y = 0; y < 400; ++y)
        for (int x = 400; x < 1200; ++x) ASSERT_EQ(probeMosaicPixel({500, 64, 45.0f}, x, y).fan, ProbeFan::none);
}

}  // namespace
