/*
 * Checks an exponential curve fit and the CSV log that feeds it, in two layers. The first tests
 * pass points straight into a sums object, fit it and inspect the coefficients or the printed
 * curve line, with no file or program state involved. The later ones drive the program-wide log
 * through its toggle: a start opens calib.csv afresh, points are appended and summed while the
 * state is 1, and a stop or shutdown appends the curve line. Since that log is shared by the whole
 * process, the fixture resets it before each test and finishes it afterwards, so a test may end
 * with a run still open.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "outputs/calibration_log.hpp"
#include "support/scratch_directory.hpp"
#include "support/test_support.hpp"

namespace {

using Points = std::vector<std::pair<uint16_t, uint32_t>>;

NormalizationFit fitOf(const Points& points)
{
    CalibrationSums sums;
    for (const auto& [x, y] : points) addCalibrationPoint(sums, x, y);
    return fitNormalizationCurve(sums);
}

// The line goes to a string stream with default formatting, so its text can be compared without a
// file.
std::string curveLineOf(const NormalizationFit& fit)
{
    std::ostringstream line;
    writeCurveLine(line, fit);
    return line.str();
}

// Not-a-number as this platform's streams write it, with or without sign.
const std::regex kNanCurveLine(R"(The normalization curve is Y = -?nan\.e\^-?nan\n)");

// ---- The fit, from the sums alone ----------------------------------------

struct ExactCurveCase {
    const char* name;
    long double a;
    long double b;
    Points points;  // every Y exactly a * e^(b * X)
};

TEST(NormalizationFit, PointsOnAnExactExponentialGiveBackItsCoefficients)
{
    // b is the log of the growth factor divided by the X distance it takes. Halving every 10 gives
    // -ln 2 / 10, so X = 30 yields 1024 / 8 = 128. The second case lists its points out of X
    // order, because the result must not depend on order.
    const std::vector<ExactCurveCase> cases = {
        {"halving every 10 samples", 1024.0L, -logl(2.0L) / 10.0L, {{0, 1024}, {10, 512}, {20, 256}, {30, 128}, {40, 64}}},
        {"tripling every 1000 samples, unevenly spaced", 3.0L, logl(3.0L) / 1000.0L, {{5000, 729}, {1000, 9}, {0, 3}, {2000, 27}}},
        // X*X = 4294836225 needs all 32 bits of the square.
        {"largest X and Y", 1.0L, logl(4294967295.0L) / 65535.0L, {{0, 1}, {65535, 4294967295u}}},
    };
    for (const ExactCurveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const NormalizationFit fit = fitOf(c.points);
        // The tolerance is relative: b is about 0.00034 in the last case, where a fixed tolerance
        // suited to a = 1024 would accept nearly anything.
        EXPECT_NEAR(fit.a, static_cast<double>(c.a), static_cast<double>(c.a) * 1e-6);
        EXPECT_NEAR(fit.b, static_cast<double>(c.b), std::fabs(static_cast<double>(c.b)) * 1e-6);
    }
}

TEST(NormalizationFit, SumsAreKeptExactlyForTheLargestValues)
{
    CalibrationSums sums;
    addCalibrationPoint(sums, 65535, 4294967295u);
    addCalibrationPoint(sums, 3, 1);
    EXPECT_EQ(sums.pointCount, 2u);
    EXPECT_EQ(sums.sumX, 65538.0);
    // The first square exceeds a signed 32-bit int, the type uint16_t operands are promoted to, so
    // a product taken there would overflow. Exact comparison is sound because a double holds whole
    // numbers of this size without rounding.
    EXPECT_EQ(sums.sumXX, 4294836225.0 + 9.0);
    // ln 1 is 0, so the second point adds nothing to either logarithm sum.
    EXPECT_DOUBLE_EQ(sums.sumLnY, 22.18070977768542);   // ln(2^32 - 1) + ln 1
    EXPECT_DOUBLE_EQ(sums.sumXLnY, 22.18070977768542 * 65535.0);
}

// What the unguarded arithmetic gives where the fit has no answer.
struct DegenerateCase {
    const char* name;
    Points points;
    bool aIsNan;  // otherwise a is NaN, infinite or 0
    bool bIsNan;  // otherwise b is NaN or infinite
};

TEST(NormalizationFit, DegenerateRunsGiveNotANumberOrInfinity)
{
    // With a single X the spread a line fit divides by vanishes: for three points at 12, 3 * 432 -
    // 36 * 36 = 0. A zero Y instead puts minus infinity into the sums, and infinities then cancel
    // to NaN.
    const std::vector<DegenerateCase> cases = {
        {"no point: 0 / 0", {}, true, true},
        {"one point", {{7, 100}}, false, true},
        {"same X throughout", {{12, 5}, {12, 50}, {12, 500}}, false, false},
        {"Y = 0 at X > 0: ln 0 is minus infinity", {{5, 100}, {10, 0}, {20, 30}}, true, true},
        {"Y = 0 at X = 0: 0 times minus infinity", {{0, 0}, {10, 100}}, true, true},
    };
    for (const DegenerateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const NormalizationFit fit = fitOf(c.points);
        if (c.aIsNan) {
            EXPECT_TRUE(std::isnan(fit.a)) << fit.a;
        } else {
            // This branch is deliberately loose: a false flag still accepts NaN, while a true flag
            // demands it.
            EXPECT_TRUE(!std::isfinite(fit.a) || fit.a == 0.0f) << fit.a;
        }
        if (c.bIsNan) {
            EXPECT_TRUE(std::isnan(fit.b)) << fit.b;
        } else {
            EXPECT_FALSE(std::isfinite(fit.b)) << fit.b;
        }
    }
}

TEST(NormalizationFit, CurveLineUsesTheStreamsGeneralNotation)
{
    // Six significant digits are kept, and exponents from 6 up or below -4 switch to scientific
    // form. The dot before "e^" is literal text, hence "0.5.e^3".
    const std::vector<std::pair<NormalizationFit, std::string>> cases = {
        {{250.0f, -0.01f}, "The normalization curve is Y = 250.e^-0.01\n"},
        {{1234567.0f, 0.000012345678f}, "The normalization curve is Y = 1.23457e+06.e^1.23457e-05\n"},
        {{0.5f, 3.0f}, "The normalization curve is Y = 0.5.e^3\n"},
    };
    for (const auto& [fit, expected] : cases) EXPECT_EQ(curveLineOf(fit), expected);
}

// ---- The log and its file --------------------------------------------------

class CalibrationLogTest : public testing::Test {
protected:
    void SetUp() override { resetCalibrationLog(); }

    void TearDown() override
    {
        finishCalibrationLog();  // leave the program-wide log idle for the next test
        EXPECT_EQ(calibrationState, 0);
    }

    // The operator's key, without its log line.
    static void start()
    {
        // The toggle flips whatever state it finds, so starting a running log would stop it. A
        // failed assertion leaves just this helper, not the calling test.
        ASSERT_EQ(calibrationState, 0);
        StreamCapture quiet(std::clog);
        toggleCalibrationLog();
    }

    static void stop()
    {
        ASSERT_EQ(calibrationState, 1);
        StreamCapture quiet(std::clog);
        toggleCalibrationLog();
    }

    static void logPoints(const Points& points)
    {
        for (const auto& [x, y] : points) logCalibrationPoint(x, y);
    }

    // As a fixture member it is destroyed after TearDown, so a run still open is finished while
    // the folder exists.
    ScratchDirectory folder;
};

TEST_F(CalibrationLogTest, SmallRunWritesTheFileByteForByte)
{
    start();
    logPoints({{10, 1000}, {20, 500}, {30, 250}});
    stop();
    // Y halves every 10 in X, so b = -ln 2 / 10 = -0.0693147, and going back from 1000 at X = 10
    // to X = 0 gives a = 2000.
    EXPECT_EQ(readWholeFile("calib.csv"),
              "10 ; 1000\n"
              "20 ; 500\n"
              "30 ; 250\n"
              "\n"
              "\n"
              "The normalization curve is Y = 2000.e^-0.0693147\n");
}

TEST_F(CalibrationLogTest, EveryLineIsOnDiskAsSoonAsItIsLogged)
{
    start();
    logPoints({{65535, 4294967295u}, {0, 0}});
    // The run is still open here, so lines held in a stream buffer would be missing from the read.
    EXPECT_EQ(readWholeFile("calib.csv"), "65535 ; 4294967295\n0 ; 0\n");
}

TEST_F(CalibrationLogTest, DegenerateRunsStillEndWithTheCurveLine)
{
    const std::vector<std::pair<const char*, Points>> cases = {
        {"no point", {}},
        {"a point with Y = 0", {{0, 0}, {7, 9}}},
    };
    for (const auto& [name, points] : cases) {
        SCOPED_TRACE(name);
        start();
        logPoints(points);
        stop();
        const std::string text = readWholeFile("calib.csv");
        std::string lines;
        for (const auto& [x, y] : points) lines += std::to_string(x) + " ; " + std::to_string(y) + "\n";
        // Must stay an assertion: a text shorter than this prefix fails here, before substr could
        // throw for a start position past the end.
        ASSERT_EQ(text.compare(0, lines.size() + 2, lines + "\n\n"), 0) << text;
        EXPECT_TRUE(std::regex_match(text.substr(lines.size() + 2), kNanCurveLine)) << text;
    }
}

TEST_F(CalibrationLogTest, SecondStartReplacesTheFirstRunsFile)
{
    start();
    logPoints({{1, 10}, {2, 20}, {3, 30}});
    stop();
    start();
    // Read before any point is logged, which shows that the start itself empties the file.
    EXPECT_EQ(readWholeFile("calib.csv"), "");
    logPoints({{4, 44}});
    EXPECT_EQ(readWholeFile("calib.csv"), "4 ; 44\n");
    // Sums carried over from the first run would give 4 points and a sumX of 10.
    EXPECT_EQ(calibrationSums().pointCount, 1u);
    EXPECT_EQ(calibrationSums().sumX, 4.0);
}

TEST_F(CalibrationLogTest, NothingIsLoggedWhileIdle)
{
    logPoints({{1, 10}});
    EXPECT_FALSE(std::filesystem::exists("calib.csv"));
    start();
    stop();
    logPoints({{2, 20}});
    EXPECT_EQ(calibrationSums().pointCount, 0u);
    // The match covers the whole text, so a "2 ; 20" line appended after the stop would fail it.
    EXPECT_TRUE(std::regex_match(readWholeFile("calib.csv"), std::regex("\n\n" R"(The normalization curve is Y = -?nan\.e\^-?nan\n)")));
}

TEST_F(CalibrationLogTest, RunWhoseFileCannotOpenCountsButWritesNothing)
{
    std::filesystem::create_directory("calib.csv");  // no file can be opened under this name
    // The state still becomes 1 although the open fails; stop() below asserts that.
    start();
    logPoints({{10, 1000}, {20, 500}});
    EXPECT_EQ(calibrationSums().pointCount, 2u);
    EXPECT_EQ(calibrationSums().sumX, 30.0);
    stop();
    EXPECT_TRUE(std::filesystem::is_directory("calib.csv"));

    // The next start whose open succeeds clears the failed state.
    std::filesystem::remove("calib.csv");
    start();
    logPoints({{5, 50}});
    EXPECT_EQ(readWholeFile("calib.csv"), "5 ; 50\n");
}

TEST_F(CalibrationLogTest, OperatorToggleAlternatesAndLogsEachChange)
{
    StreamCapture log(std::clog);
    std::vector<int> states;
    for (int i = 0; i < 4; ++i) {
        toggleCalibrationLog();
        states.push_back(calibrationState);
        // Points are logged at i = 0 and i = 2, the passes that start a run.
        if (calibrationState == 1) logCalibrationPoint(static_cast<uint16_t>(i), 1);
    }
    EXPECT_EQ(states, (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(splitLines(log.text()), (std::vector<std::string>{"Calibration log started", "Calibration log stopped",
                                                                "Calibration log started", "Calibration log stopped"}));
    // The second run (one point, X = 2) replaced the first.
    const std::string text = readWholeFile("calib.csv");
    // Eight characters cover the point line and two blank lines. The curve values are left out, as
    // one point does not determine a curve.
    EXPECT_EQ(text.substr(0, 8), "2 ; 1\n\n\n") << text;
}

TEST_F(CalibrationLogTest, ShutdownEndsARunningLogAndLeavesAnIdleOneAlone)
{
    StreamCapture log(std::clog);
    start();
    logPoints({{10, 1000}, {20, 500}, {30, 250}});
    finishCalibrationLog();
    EXPECT_EQ(calibrationState, 0);
    EXPECT_EQ(readWholeFile("calib.csv"), "10 ; 1000\n20 ; 500\n30 ; 250\n\n\nThe normalization curve is Y = 2000.e^-0.0693147\n");

    // With the file removed, a second finish that wrote anything would bring it back.
    std::filesystem::remove("calib.csv");
    finishCalibrationLog();
    EXPECT_FALSE(std::filesystem::exists("calib.csv"));
    // start() captures its own message, so this text would show output from the two finish calls.
    EXPECT_EQ(log.text(), "");
}

}  // namespace
