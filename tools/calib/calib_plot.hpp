// The picture of a calibration log: the points, the viewer's curve over their
// X range and the worst points, drawn by gnuplot (pngcairo) into a PNG of a
// fixed size with a fixed plot area, so a pixel can be told from a value.
#pragma once

#include <string>

#include "tools/calib/calib_file.hpp"
#include "tools/calib/calib_report.hpp"

constexpr int kPlotWidth = 1000;  // pixels
constexpr int kPlotHeight = 700;
// The plot area's edges, as fractions of the picture's width (left, right)
// and height (bottom, top), measured from its left and bottom edges.
constexpr double kPlotLeft = 0.10;
constexpr double kPlotRight = 0.96;
constexpr double kPlotBottom = 0.10;
constexpr double kPlotTop = 0.92;

struct PlotAxes {
    double xLow = 0.0, xHigh = 1.0;  // target range sample
    double yLow = 0.0, yHigh = 1.0;  // target level
    bool logY = false;               // base 10
};

// Axes that hold every point and the curve over the points' X range, with a
// twentieth of the span to spare on each side (in log10 Y with logY). A
// linear Y axis never goes below 0; a logarithmic one leaves out Y = 0.
PlotAxes choosePlotAxes(const CalibrationFile& file, const CalibrationReport& report, bool logY);

// The gnuplot commands that draw the log `name` into the PNG `outPath`.
std::string calibrationPlotScript(const std::string& name, const CalibrationFile& file,
                                  const CalibrationReport& report, const PlotAxes& axes, const std::string& outPath);

// Runs gnuplot on `script`; its own messages go to standard error. False with
// `error` when gnuplot cannot be started or fails.
bool runGnuplot(const std::string& script, std::string& error);
