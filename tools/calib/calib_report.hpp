// The report on one calibration log: the points, the viewer's own fit of
// them, and how well the curve fits, in ln Y (where it is fitted) and in Y.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "outputs/calibration_log.hpp"
#include "tools/calib/calib_file.hpp"

constexpr size_t kWorstPointCount = 5;

// A point with the curve's level at its X; relativeError = (Y - curve) / curve.
struct FitResidual {
    CalibrationPoint point;
    double curveY = 0.0;
    double relativeError = 0.0;
};

struct CalibrationReport {
    size_t pointCount = 0;
    size_t distinctXCount = 0;
    uint16_t minX = 0, maxX = 0;  // meaningful when pointCount > 0
    uint32_t minY = 0, maxY = 0;
    std::vector<int> zeroYLines;  // lines whose Y is 0

    NormalizationFit fit;         // addCalibrationPoint and fitNormalizationCurve, as in the viewer
    std::string fitCurveLine;     // writeCurveLine's text of `fit`, without the line end
    bool curveLineAgrees = false; // the file's a and b read as fit's, as the stream writes them
    bool fitUsable = false;       // a and b finite, a > 0: the quality below is measured
    std::vector<std::string> whyNoFit;  // plain sentences when !fitUsable

    std::optional<double> rSquared;               // of ln Y on X; none when every Y is the same
    std::optional<double> residualStandardError;  // of ln Y, n - 2 degrees of freedom; none for two points
    double medianRelativeError = 0.0;             // of |relativeError|
    std::vector<FitResidual> worstPoints;         // up to kWorstPointCount, largest |relativeError| first
};

// A float as the viewer's streams write it: general notation, six digits
// ("250", "-0.004", "nan").
std::string viewerText(float value);

// R² as the report and the plot show it: four decimals.
std::string rSquaredText(double rSquared);

CalibrationReport buildCalibrationReport(const CalibrationFile& file);

// The report as text; `name` is the log's file name as given.
void writeCalibrationReport(std::ostream& out, const std::string& name, const CalibrationFile& file,
                            const CalibrationReport& report);
