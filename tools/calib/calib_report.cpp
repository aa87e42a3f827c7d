/*
 * Judges a calibration log by fitting its points again and measuring how well the curve matches
 * them. buildCalibrationReport gathers sums and extremes, runs the fit and compares it with the
 * curve line in the file. It then either measures the fit or collects the reasons why there is
 * none, depending on fitUsable. writeCalibrationReport prints the result and needs the same file
 * the report was built from. Errors are measured in ln Y, where the curve is a straight line, and
 * also relative to the curve in Y.
 */
#include "tools/calib/calib_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <sstream>

namespace {

// `pattern` must take exactly one double. A result longer than 63 characters is cut, not written
// past the buffer.
std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Takes a fraction, not a percentage: 0.125 gives "12.50 %", or "+12.50 %" with `sign`.
std::string percent(double fraction, bool sign = false)
{
    return format(sign ? "%+.2f %%" : "%.2f %%", fraction * 100.0);
}

std::string plural(size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The same number in two spellings: equal values, or both not-a-number
// (platforms write NaN differently: "nan", "-nan", "nan(ind)").
bool sameNumber(const std::string& one, const std::string& other)
{
    const float x = std::strtof(one.c_str(), nullptr);
    const float y = std::strtof(other.c_str(), nullptr);
    return x == y || (std::isnan(x) && std::isnan(y));
}

// Called only when the fit is not usable, and leaves at least one reason. No points and a single X
// exclude each other, while zero levels may add a second reason to either.
void explainMissingFit(CalibrationReport& report)
{
    if (report.pointCount == 0) {
        report.whyNoFit.push_back("no points: the fit needs points at two distinct X at least, and the viewer's "
                                  "fit of no points is 0 / 0.");
    } else if (report.distinctXCount < 2) {
        // With one distinct X, minX is the X of all the points.
        report.whyNoFit.push_back("fewer than two distinct X (" +
                                  (report.pointCount == 1 ? std::string("one point")
                                                          : "all " + std::to_string(report.pointCount) + " points") +
                                  " at X = " + std::to_string(report.minX) +
                                  "): a line through one X has no slope, and the viewer's fit divides by zero.");
    }
    if (!report.zeroYLines.empty()) {
        std::string where = "line " + std::to_string(report.zeroYLines.front());
        if (report.zeroYLines.size() > 1) where += " and " + plural(report.zeroYLines.size() - 1, "more line", "more lines");
        report.whyNoFit.push_back("Y is 0 on " + where + ": ln 0 is minus infinity, so the viewer's fit of ln Y "
                                  "gives no number.");
    }
    // Reached with two distinct X and no zero level, so what made the fit unusable is a or b not
    // being finite, or a not being above 0.
    if (report.whyNoFit.empty()) {
        report.whyNoFit.push_back("a = " + viewerText(report.fit.a) + " and b = " + viewerText(report.fit.b) +
                                  " are beyond a 32-bit float's range for these points.");
    }
}

// Needs a usable fit: a above 0 and no Y of 0 keep the logarithms finite, and two distinct X mean
// at least two points, so the mean and the median have something to divide.
void measureFit(CalibrationReport& report, const CalibrationFile& file)
{
    const double lnA = std::log(static_cast<double>(report.fit.a));
    const double b = report.fit.b;
    double meanLnY = 0.0;
    for (const CalibrationPoint& p : file.points) meanLnY += std::log(static_cast<double>(p.y));
    meanLnY /= static_cast<double>(file.points.size());

    double residualSquares = 0.0, totalSquares = 0.0;
    std::vector<FitResidual> residuals;
    for (const CalibrationPoint& p : file.points) {
        const double lnY = std::log(static_cast<double>(p.y));
        // The curve in logarithms: ln Y = ln a + b * X.
        const double lnCurve = lnA + b * p.x;
        residualSquares += (lnY - lnCurve) * (lnY - lnCurve);
        totalSquares += (lnY - meanLnY) * (lnY - meanLnY);
        const double curveY = std::exp(lnCurve);
        // Relative to the curve and signed: Y = 110 where the curve gives 100 is +0.1, a point
        // below the curve is negative.
        residuals.push_back({p, curveY, (p.y - curveY) / curveY});
    }
    // With no spread in ln Y the quotient has no meaning, and rSquared stays unset.
    if (totalSquares > 0.0) report.rSquared = 1.0 - residualSquares / totalSquares;
    // The fit uses up two degrees of freedom, a and b, so n - 2 are left; with two points that
    // would divide by 0.
    if (file.points.size() > 2) {
        report.residualStandardError = std::sqrt(residualSquares / static_cast<double>(file.points.size() - 2));
    }

    std::vector<double> sizes;
    for (const FitResidual& r : residuals) sizes.push_back(std::fabs(r.relativeError));
    std::sort(sizes.begin(), sizes.end());
    const size_t middle = sizes.size() / 2;
    // An even count takes the mean of the two in the middle: 0.01, 0.02, 0.04, 0.09 give 0.03.
    report.medianRelativeError = sizes.size() % 2 == 1 ? sizes[middle] : (sizes[middle - 1] + sizes[middle]) / 2.0;

    // Sorted by size whatever the sign, largest first; the stable sort keeps points with equal
    // errors in the order of the file.
    std::stable_sort(residuals.begin(), residuals.end(), [](const FitResidual& one, const FitResidual& other) {
        return std::fabs(one.relativeError) > std::fabs(other.relativeError);
    });
    residuals.resize(std::min(residuals.size(), kWorstPointCount));
    report.worstPoints = residuals;
}

}  // namespace

// The stream's default format keeps six significant digits: 0.012345678 becomes "0.0123457".
std::string viewerText(float value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string rSquaredText(double rSquared) { return format("%.4f", rSquared); }

CalibrationReport buildCalibrationReport(const CalibrationFile& file)
{
    CalibrationReport report;
    report.pointCount = file.points.size();
    CalibrationSums sums;
    // Repeated X values count once, since the slope needs two different ones however many points
    // there are.
    std::set<uint16_t> distinctX;
    for (const CalibrationPoint& p : file.points) {
        addCalibrationPoint(sums, p.x, p.y);
        distinctX.insert(p.x);
        if (p.y == 0) report.zeroYLines.push_back(p.lineNumber);
    }
    report.distinctXCount = distinctX.size();
    // For an empty list minmax_element returns the end, which must not be dereferenced.
    if (!file.points.empty()) {
        const auto [lowX, highX] = std::minmax_element(file.points.begin(), file.points.end(),
            [](const CalibrationPoint& one, const CalibrationPoint& other) { return one.x < other.x; });
        const auto [lowY, highY] = std::minmax_element(file.points.begin(), file.points.end(),
            [](const CalibrationPoint& one, const CalibrationPoint& other) { return one.y < other.y; });
        report.minX = lowX->x;
        report.maxX = highX->x;
        report.minY = lowY->y;
        report.maxY = highY->y;
    }

    // Runs for every log, even without points; whether the numbers can be used is decided further
    // down by fitUsable.
    report.fit = fitNormalizationCurve(sums);
    std::ostringstream curveLine;
    writeCurveLine(curveLine, report.fit);
    report.fitCurveLine = curveLine.str();
    // The report adds its own line end when it prints this line.
    if (!report.fitCurveLine.empty() && report.fitCurveLine.back() == '\n') report.fitCurveLine.pop_back();
    // The fit goes through viewerText first, because the file holds rounded text. A fitted
    // 250.1234 compared directly with the file's "250.123" would count as different.
    report.curveLineAgrees = file.hasCurveLine && sameNumber(file.curveAText, viewerText(report.fit.a)) &&
                             sameNumber(file.curveBText, viewerText(report.fit.b));

    // Finite alone is not enough: a may have shrunk to 0, which has no logarithm. The counts are
    // tested as well, so the result does not rest on what the fit returns for such points.
    report.fitUsable = std::isfinite(report.fit.a) && std::isfinite(report.fit.b) && report.fit.a > 0.0f &&
                       report.distinctXCount >= 2 && report.zeroYLines.empty();
    if (report.fitUsable) {
        measureFit(report, file);
    } else {
        explainMissingFit(report);
    }
    return report;
}

void writeCalibrationReport(std::ostream& out, const std::string& name, const CalibrationFile& file,
                            const CalibrationReport& report)
{
    const std::string points = plural(report.pointCount, "point", "points");
    if (file.hasCurveLine) {
        out << name << ": a complete log, " << points << " and the curve line (line " << file.curveLineNumber
            << ")\n";
    } else {
        out << name << ": a log cut short, " << points
            << " and no curve line (logging never stopped: the viewer crashed or was killed)\n";
    }
    out << "Points: " << report.pointCount << ", at " << plural(report.distinctXCount, "distinct X", "distinct X")
        << "\n";
    if (report.pointCount > 0) {
        out << "X (target range sample): " << report.minX << " to " << report.maxX << "\n";
        out << "Y (target level): " << report.minY << " to " << report.maxY << "\n";
    }

    // Printed for an unusable fit too, where a and b may read "nan" or "inf"; the reasons follow
    // below.
    out << "Fit by the viewer's code: a = " << viewerText(report.fit.a) << ", b = " << viewerText(report.fit.b)
        << "\n";
    out << "  " << report.fitCurveLine << "\n";
    if (!file.hasCurveLine) {
        out << "  The file has no curve line to compare with.\n";
    } else if (report.curveLineAgrees) {
        out << "  The file's curve line (line " << file.curveLineNumber << ") agrees.\n";
    } else {
        out << "  The file's curve line (line " << file.curveLineNumber << ") differs: it says a = "
            << file.curveAText << ", b = " << file.curveBText << ".\n";
    }

    if (!report.fitUsable) {
        for (const std::string& why : report.whyNoFit) out << "No fit: " << why << "\n";
        // The rest relies on measureFit, which did not run: worstPoints is empty then, and front()
        // on it would be undefined.
        return;
    }
    out << "Fit in ln Y: R² = "
        << (report.rSquared ? rSquaredText(*report.rSquared) : std::string("undefined (every Y is the same)"));
    if (report.residualStandardError) {
        out << ", residual standard error " << format("%.4f", *report.residualStandardError) << " (about "
            << percent(std::expm1(*report.residualStandardError)) << " in Y)\n";
    } else {
        out << ", no residual standard error (two points leave no degree of freedom)\n";
    }
    // The list is sorted by size, so the first entry is the largest error, and a usable fit has at
    // least one.
    const FitResidual& worst = report.worstPoints.front();
    out << "Fit in Y: median relative error " << percent(report.medianRelativeError) << ", worst "
        << percent(worst.relativeError, true) << " (line " << worst.point.lineNumber << ")\n";
    out << "Worst points, relative error = (Y - curve) / curve:\n";
    for (const FitResidual& r : report.worstPoints) {
        out << "  line " << r.point.lineNumber << ": X = " << r.point.x << ", Y = " << r.point.y << ", curve "
            << format("%.0f", r.curveY) << ", " << percent(r.relativeError, true) << "\n";
    }
}
