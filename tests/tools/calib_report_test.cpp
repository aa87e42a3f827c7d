/*
 * Checks the calibration log reader, the report built from a log, and the axes and script of its
 * plot. Input comes either from viewerLog, which runs the viewer's own logging code and reads its
 * file back, or as literal text. readLog takes that text through parsing, fitting and printing,
 * and the tests compare both the figures and the printed words. The logging code keeps state
 * between calls, so viewerLog resets it before and after each run. Line numbers in the
 * expectations count from 1 and include empty lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "outputs/calibration_log.hpp"
#include "support/scratch_directory.hpp"
#include "support/test_support.hpp"
#include "tools/calib/calib_file.hpp"
#include "tools/calib/calib_plot.hpp"
#include "tools/calib/calib_report.hpp"

namespace {

using Points = std::vector<std::pair<uint16_t, uint32_t>>;

// calib.csv as the viewer writes it: its own log, started and stopped by the
// operator's key (or left running, as a crash leaves it), in a scratch folder.
std::string viewerLog(const Points& points, bool stopped = true)
{
    ScratchDirectory folder;
    StreamCapture quiet(std::clog);
    // The toggle acts on state kept outside this function. The reset makes sure the next toggle
    // starts a log instead of stopping one left running.
    resetCalibrationLog();
    toggleCalibrationLog();
    for (const auto& [x, y] : points) logCalibrationPoint(x, y);
    // Stopping is what adds the curve line. Without it the file holds the points alone, which
    // gives the cut-short case.
    if (stopped) toggleCalibrationLog();
    // Read while `folder` still exists, and returned as text, so callers do not depend on the
    // file.
    std::string text = readWholeFile(kCalibrationFileName);
    resetCalibrationLog();  // closes a cut log's file before its folder goes
    return text;
}

// Points on Y = a e^(bX), rounded to whole levels.
Points onCurve(double a, double b, std::vector<uint16_t> xs)
{
    Points points;
    // Rounding moves a level by up to half a unit: with a = 250000 and b = -0.004, X = 150 gives
    // 137202.9 and is stored as 137203. Tests on these points therefore need tolerances.
    for (uint16_t x : xs) points.push_back({x, static_cast<uint32_t>(std::lround(a * std::exp(b * x)))});
    return points;
}

// The outcome of one readLog call. When `ok` is false, `error` says why, and `report` and `text`
// keep their defaults.
struct Read {
    bool ok = false;
    CalibrationFile file;
    CalibrationReadError error;
    CalibrationReport report;
    std::string text;  // the printed report
};

Read readLog(const std::string& text)
{
    Read read;
    read.ok = readCalibrationText(text, read.file, read.error);
    if (read.ok) {
        read.report = buildCalibrationReport(read.file);
        std::ostringstream out;
        writeCalibrationReport(out, "calib.csv", read.file, read.report);
        read.text = out.str();
    }
    return read;
}

// ---- Logs the report reads ---------------------------------------------------

struct LogCase {
    const char* name;
    std::string text;
    size_t points;
    size_t distinctX;
    bool hasCurveLine;
    bool fitUsable;
    const char* reportSays;  // a line or sentence the printed report holds
};

TEST(CalibrationReport, ReadsEveryKindOfLogTheViewerLeaves)
{
    const Points falling = onCurve(250000, -0.004, {100, 150, 220, 300, 310, 480});
    // A stopped log ends with two empty lines and the curve line, so six points put that line at 9
    // and two points at 5. The points 10 ; 1000 and 20 ; 500 give b = ln(0.5) / 10 = -0.0693147
    // and a = 1000 * 2 = 2000, which the literal curve line matches; the last row's 3.e^1 does
    // not. One distinct X leaves the slope undetermined and a Y of 0 has no finite logarithm, so
    // those rows expect no usable fit although their points are counted.
    const std::vector<LogCase> cases = {
        {"the viewer's writer, stopped", viewerLog(falling), 6, 6, true, true,
         "The file's curve line (line 9) agrees."},
        {"the viewer's writer, cut short", viewerLog(falling, false), 6, 6, false, true,
         "a log cut short, 6 points and no curve line"},
        {"no point: started and stopped", viewerLog({}), 0, 0, true, false, "No fit: no points"},
        {"one point", viewerLog({{7, 100}}), 1, 1, true, false,
         "No fit: fewer than two distinct X (one point at X = 7)"},
        {"one distinct X", viewerLog({{12, 5}, {12, 50}, {12, 500}}), 3, 1, true, false,
         "No fit: fewer than two distinct X (all 3 points at X = 12)"},
        {"a Y of 0", viewerLog({{5, 100}, {10, 0}, {20, 30}, {30, 0}}), 4, 4, true, false,
         "No fit: Y is 0 on line 2 and 1 more line: ln 0 is minus infinity"},
        {"largest X and Y", "0 ; 1\n65535 ; 4294967295\n", 2, 2, false, true,
         "X (target range sample): 0 to 65535\nY (target level): 1 to 4294967295\n"},
        {"CRLF line ends, blanks, leading zeros, no final newline",
         "10 ; 1000\r\n 20;0500 \r\n\r\n\r\nThe normalization curve is Y = 2000.e^-0.0693147", 2, 2, true, true,
         "The file's curve line (line 5) agrees."},
        {"not-a-number spelt by another platform", "12 ; 5\n12 ; 50\n\n\nThe normalization curve is Y = nan(ind).e^nan\n",
         2, 1, true, false, "The file's curve line (line 5) agrees."},
        {"a curve line the points do not give", "10 ; 1000\n20 ; 500\n\n\nThe normalization curve is Y = 3.e^1\n",
         2, 2, true, true, "The file's curve line (line 5) differs: it says a = 3, b = 1."},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Read read = readLog(c.text);
        ASSERT_TRUE(read.ok) << read.error.lineNumber << ": " << read.error.message;
        EXPECT_EQ(read.report.pointCount, c.points);
        EXPECT_EQ(read.report.distinctXCount, c.distinctX);
        EXPECT_EQ(read.file.hasCurveLine, c.hasCurveLine);
        EXPECT_EQ(read.report.fitUsable, c.fitUsable);
        EXPECT_NE(read.text.find(c.reportSays), std::string::npos) << read.text;
        // Without a fit there is no curve to measure distances from, so the list of worst points
        // must be missing.
        if (!c.fitUsable) {
            EXPECT_EQ(read.text.find("Worst points"), std::string::npos) << read.text;
        }
    }
}

// Where the viewer's fit has no answer the report shows what the viewer
// wrote, not-a-number and all, and agrees with the file.
TEST(CalibrationReport, NotANumberReadsAsTheViewerWritesIt)
{
    // Three ways to have no fit: no point at all, a single point, and a Y of 0, whose logarithm is
    // minus infinity.
    for (const Points& points : {Points{}, Points{{7, 100}}, Points{{5, 100}, {10, 0}}}) {
        const std::string log = viewerLog(points);
        const Read read = readLog(log);
        ASSERT_TRUE(read.ok);
        // NaN is unequal even to itself, so a plain == between the file's numbers and the fitted
        // ones could not give this agreement.
        EXPECT_TRUE(read.report.curveLineAgrees) << log;
        EXPECT_NE(read.text.find("  " + read.file.curveLine + "\n"), std::string::npos) << read.text;
        // One of the two being infinite or NaN is enough; the other may be finite.
        EXPECT_FALSE(std::isfinite(read.report.fit.a) && std::isfinite(read.report.fit.b));
    }
}

TEST(CalibrationReport, ExactExponentialComesBackAsTheViewerComputesIt)
{
    // Y = 1024 e^(-X ln2 / 10): every level a power of two, so ln Y is exact.
    const Points halving = {{0, 1024}, {10, 512}, {20, 256}, {30, 128}, {40, 64}, {50, 32}};
    const std::string log = viewerLog(halving);
    const Read read = readLog(log);
    ASSERT_TRUE(read.ok);
    EXPECT_TRUE(read.report.curveLineAgrees) << log << read.text;
    // Compares text, so a difference in how the numbers are printed fails here too, which the
    // tolerances below would let through.
    EXPECT_EQ(read.file.curveLine, read.report.fitCurveLine);
    EXPECT_NEAR(read.report.fit.a, 1024.0, 1024.0 * 1e-6);
    EXPECT_NEAR(read.report.fit.b, -std::log(2.0) / 10.0, 1e-8);
    ASSERT_TRUE(read.report.rSquared.has_value());
    EXPECT_NEAR(*read.report.rSquared, 1.0, 1e-9);
    EXPECT_NEAR(*read.report.residualStandardError, 0.0, 1e-6);
    EXPECT_LT(std::fabs(read.report.worstPoints.front().relativeError), 1e-6);
}

// ln Y = 0, 2 ln10, ln10 at X = 0, 1, 2: slope ln10 / 2, so the curve is
// sqrt(10) * 10^(X/2): 3.16, 10, 31.6. By hand: R² = 1 - 1.5/2 = 0.25,
// residual standard error ln10 * sqrt(1.5), relative errors -0.684, +9, -0.684.
TEST(CalibrationReport, QualityFiguresOfASmallLogWorkedByHand)
{
    const Read read = readLog("0 ; 1\n1 ; 100\n2 ; 10\n");
    ASSERT_TRUE(read.ok);
    const CalibrationReport& report = read.report;
    EXPECT_NEAR(report.fit.a, std::sqrt(10.0), 1e-5);
    EXPECT_NEAR(*report.rSquared, 0.25, 1e-6);
    EXPECT_NEAR(*report.residualStandardError, std::log(10.0) * std::sqrt(1.5), 1e-5);
    // A relative error is (Y - curve) / curve: (1 - 3.162) / 3.162 = -0.684 at X = 0 and (100 -
    // 10) / 10 = 9 at X = 1. The median is taken over the absolute values 0.684, 0.684 and 9, so
    // it equals -low.
    const double low = 1.0 / std::sqrt(10.0) - 1.0;
    EXPECT_NEAR(report.medianRelativeError, -low, 1e-5);
    ASSERT_EQ(report.worstPoints.size(), 3u);
    EXPECT_EQ(report.worstPoints[0].point.lineNumber, 2);
    EXPECT_NEAR(report.worstPoints[0].relativeError, 9.0, 1e-4);
    EXPECT_NEAR(report.worstPoints[0].curveY, 10.0, 1e-4);
    EXPECT_NE(read.text.find("Fit in ln Y: R² = 0.2500, residual standard error 2.8201"), std::string::npos)
        << read.text;
    EXPECT_NE(read.text.find("Fit in Y: median relative error 68.38 %, worst +900.00 % (line 2)\n"),
              std::string::npos) << read.text;
    EXPECT_NE(read.text.find("  line 2: X = 1, Y = 100, curve 10, +900.00 %\n"), std::string::npos) << read.text;
}

TEST(CalibrationReport, WorstPointsAreTheFiveFarthestOffTheCurve)
{
    Points points = onCurve(50000, -0.01, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
    points[3].second *= 3;  // a target lost behind clutter: line 4
    points[8].second /= 2;  // line 9
    const Read read = readLog(viewerLog(points));
    ASSERT_TRUE(read.ok);
    const std::vector<FitResidual>& worst = read.report.worstPoints;
    // An ASSERT, because the indexing below needs these entries to exist.
    ASSERT_EQ(worst.size(), kWorstPointCount);
    EXPECT_EQ(worst[0].point.lineNumber, 4);
    EXPECT_GT(worst[0].relativeError, 1.0);
    EXPECT_EQ(worst[1].point.lineNumber, 9);
    EXPECT_LT(worst[1].relativeError, -0.3);
    // The order goes by the size of the error, whatever its sign.
    for (size_t i = 1; i < worst.size(); ++i) {
        EXPECT_GE(std::fabs(worst[i - 1].relativeError), std::fabs(worst[i].relativeError));
    }
    EXPECT_LT(read.report.medianRelativeError, std::fabs(worst[1].relativeError));
    EXPECT_LT(*read.report.rSquared, 0.95);
}

TEST(CalibrationReport, TwoPointsHaveNoResidualErrorAndEqualLevelsNoRSquared)
{
    // The residual standard error divides by the number of points minus 2, which is 0 here. The
    // flat log below has a different gap: R² is measured against the spread of ln Y, and equal
    // levels have none.
    const Read two = readLog("10 ; 1000\n20 ; 500\n");
    ASSERT_TRUE(two.ok);
    EXPECT_FALSE(two.report.residualStandardError.has_value());
    EXPECT_NE(two.text.find("no residual standard error (two points leave no degree of freedom)"), std::string::npos);

    const Read flat = readLog("10 ; 700\n20 ; 700\n30 ; 700\n");
    ASSERT_TRUE(flat.ok);
    EXPECT_FALSE(flat.report.rSquared.has_value());
    EXPECT_NE(flat.text.find("R² = undefined (every Y is the same)"), std::string::npos) << flat.text;
}

// ---- Logs the report refuses ---------------------------------------------------

struct BadLogCase {
    const char* name;
    std::string text;
    int lineNumber;       // 0: the file as a whole
    const char* message;  // the start of the message
};

TEST(CalibrationReport, BadLinesAreRefusedWithTheirLineNumber)
{
    const std::string curve = "The normalization curve is Y = 2000.e^-0.0693147\n";
    const std::vector<BadLogCase> cases = {
        {"empty file", "", 0, "empty file"},
        {"only empty lines", "\n\n \n", 0, "no points and no curve line"},
        {"a word", "10 ; 1000\nhello\n", 2, "neither a point \"X ; Y\", an empty line nor the curve line: \"hello\""},
        {"a decimal level", "10 ; 1000.5\n", 1, "neither a point"},
        {"a point cut in the middle", "10 ; 1000\n20 ; ", 2, "neither a point"},
        {"three numbers", "10 ; 20 ; 30\n", 1, "neither a point"},
        {"X beyond 65535", "10 ; 1000\n65536 ; 5\n", 2, "X is 65536, beyond 65535"},
        {"X beyond 4294967295", "4294967296 ; 1\n1 ; 4294967296\n", 1, "X is 4294967296, beyond 65535"},
        {"Y beyond 4294967295", "1 ; 4294967296\n", 1, "Y is 4294967296, beyond 4294967295"},
        {"a very long Y", "1 ; 000123456789012345678901234567890\n", 1, "Y is 00012345678901234567..., beyond"},
        {"negative X", "-3 ; 1000\n", 1, "X is negative (-3)"},
        {"negative Y", "3 ; -1000\n", 1, "Y is negative (-1000)"},
        {"a point after the curve line", "10 ; 1000\n\n\n" + curve + "30 ; 5\n", 5,
         "text after the curve line of line 4"},
        {"two runs one after the other", "10 ; 1000\n\n\n" + curve + "\n" + curve, 6, "text after the curve line"},
        {"a curve line without numbers", "10 ; 1000\n\n\nThe normalization curve is Y = a.e^b\n", 4,
         "curve line without a and b"},
        {"binary bytes", std::string("10 ; 1000\n\x01\x02\xff", 13), 2, "neither a point \"X ; Y\", an empty line nor "
                                                                      "the curve line: \"???\""},
    };
    for (const BadLogCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Read read = readLog(c.text);
        ASSERT_FALSE(read.ok);
        EXPECT_EQ(read.error.lineNumber, c.lineNumber);
        // rfind with position 0 can match only at the very start, so this is a test for a prefix.
        EXPECT_EQ(read.error.message.rfind(c.message, 0), 0u) << read.error.message;
    }
}

TEST(CalibrationReport, UnreadableFilesSayWhy)
{
    ScratchDirectory folder;
    CalibrationFile file;
    CalibrationReadError error;
    EXPECT_FALSE(readCalibrationFile("missing.csv", file, error));
    EXPECT_EQ(error.message, "cannot open: No such file or directory");
    // On Linux a folder can be opened for reading and fails only at the read itself, so this
    // reaches the second kind of error. Both messages end with the system's own text.
    EXPECT_FALSE(readCalibrationFile(folder.path, file, error));
    EXPECT_EQ(error.message, "cannot read: Is a directory");
    EXPECT_EQ(error.lineNumber, 0);
}

// ---- The plot's axes -------------------------------------------------------------

TEST(CalibrationPlot, AxesHoldThePointsAndTheCurveWithRoomToSpare)
{
    Points points = onCurve(250000, -0.004, {100, 200, 300, 400, 500});
    points[2].second = points[2].second * 3 / 2;  // lifts the curve above the first point: it sets the top
    const Read read = readLog(viewerLog(points));
    ASSERT_TRUE(read.ok);
    // The raised middle point adds ln(1.5) / 5 = 0.081 to the fitted ln Y at every X. It does not
    // tilt the line, since X = 300 is the mean. The curve thus runs about 8 % above the other
    // points, over the first at X = 100 as well as the last at X = 500.
    const double curveTop = read.report.fit.a * std::exp(read.report.fit.b * 100.0);
    ASSERT_GT(curveTop, points[0].second);
    ASSERT_GT(read.report.fit.a * std::exp(read.report.fit.b * 500.0), points[4].second);  // the last point sets the bottom

    const PlotAxes linear = choosePlotAxes(read.file, read.report, false);
    // One twentieth of the range is left free on each side: X spans 400, so the axis starts 20
    // below 100 and ends 20 above 500.
    EXPECT_DOUBLE_EQ(linear.xLow, 80.0);
    EXPECT_DOUBLE_EQ(linear.xHigh, 520.0);
    const double low = points[4].second, span = curveTop - low;
    EXPECT_NEAR(linear.yLow, low - span / 20, 1e-6);
    EXPECT_NEAR(linear.yHigh, curveTop + span / 20, 1e-6);

    const PlotAxes logarithmic = choosePlotAxes(read.file, read.report, true);
    // On the logarithmic axis the twentieth is taken of the decades covered, not of the levels.
    const double decades = std::log10(curveTop / low);
    EXPECT_NEAR(std::log10(logarithmic.yLow), std::log10(low) - decades / 20, 1e-9);
    EXPECT_NEAR(std::log10(logarithmic.yHigh), std::log10(curveTop) + decades / 20, 1e-9);
}

TEST(CalibrationPlot, LinearAxisStopsAtZeroAndLogarithmicAxisLeavesOutZero)
{
    // The Y of 0 makes the fit unusable, so the points alone set the axes. A margin of 1000 / 20
    // would put the linear bottom at -50; the axis is held at 0 instead.
    const Read read = readLog("10 ; 0\n20 ; 5\n30 ; 1000\n");
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(choosePlotAxes(read.file, read.report, false).yLow, 0.0);
    const PlotAxes logarithmic = choosePlotAxes(read.file, read.report, true);
    // Zero has no place on a logarithmic axis, so the lowest level that counts is 5. A twentieth
    // of the 2.3 decades up to 1000 puts the bottom at about 3.8.
    EXPECT_GT(logarithmic.yLow, 0.0);
    EXPECT_LT(logarithmic.yLow, 5.0);
    // The file still holds three points. The script lists the two that can be drawn and states
    // that one was left out.
    const std::string script = calibrationPlotScript("calib.csv", read.file, read.report, logarithmic, "out.png");
    EXPECT_NE(script.find("\n20 5\n30 1000\nEOD\n"), std::string::npos) << script;
    EXPECT_NE(script.find("points (2), 1 with Y = 0 not drawn"), std::string::npos) << script;
}

}  // namespace
