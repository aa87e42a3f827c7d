// fanview-calib: the report on a calibration log ("calib.csv"), with a and b
// recomputed by the viewer's own fit, and optionally its plot.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/calib/calib_file.hpp"
#include "tools/calib/calib_plot.hpp"
#include "tools/calib/calib_report.hpp"
#include "tools/traffic/command_line.hpp"

namespace {

constexpr const char* kTool = "fanview-calib";

const char* const kUsage =
    "usage: fanview-calib FILE [--plot OUT.png] [--log-y]\n"
    "Reads FILE, a calibration log as the viewer writes it (lines \"X ; Y\", two\n"
    "empty lines, \"The normalization curve is Y = <a>.e^<b>\") or cut short before\n"
    "its curve line, and prints: the points and distinct X, the X and Y ranges,\n"
    "a and b recomputed by the viewer's own fit and whether the file's curve line\n"
    "agrees, R² and the residual standard error of ln Y on X, the median and worst\n"
    "relative error in Y, and the five points farthest off the curve by line.\n"
    "  --plot OUT.png  draws the points, the curve and the worst points with\n"
    "                  gnuplot into a 1000 x 700 PNG\n"
    "  --log-y         with --plot: Y on a logarithmic axis (the curve is straight)\n"
    "Exit status: 0 report printed; 1 unreadable or malformed log, or the plot\n"
    "failed; 2 bad options.\n";

struct CalibOptions {
    std::string path;
    std::string plotPath;  // empty: no plot
    bool logY = false;
};

bool parseOptions(int argc, char** argv, CalibOptions& options)
{
    const ToolOption option = [&options](const std::string& arg, const char* value, int& i) {
        if (arg == "--plot") {
            if (value == nullptr || *value == '\0') return false;
            options.plotPath = value;
            ++i;  // past the value
        } else if (arg == "--log-y") {
            options.logY = true;
        } else {
            return false;
        }
        return true;
    };
    if (!parseToolCommandLine(argc, argv, kUsage, options.path, option)) return false;
    if (options.logY && options.plotPath.empty()) {
        std::cerr << kTool << ": --log-y needs --plot" << std::endl;
        return false;
    }
    return true;
}

int drawPlot(const CalibOptions& options, const CalibrationFile& file, const CalibrationReport& report)
{
    const PlotAxes axes = choosePlotAxes(file, report, options.logY);
    std::string error;
    if (!runGnuplot(calibrationPlotScript(options.path, file, report, axes, options.plotPath), error)) {
        std::cerr << kTool << ": no plot in " << options.plotPath << ": " << error << std::endl;
        return 1;
    }
    std::printf("Plot: %s, %d x %d pixels; X axis %.10g to %.10g, Y axis %.10g to %.10g (%s)\n",
                options.plotPath.c_str(), kPlotWidth, kPlotHeight, axes.xLow, axes.xHigh, axes.yLow, axes.yHigh,
                axes.logY ? "logarithmic" : "linear");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    CalibOptions options;
    if (!parseOptions(argc, argv, options)) {
        std::cerr << kUsage;
        return 2;
    }
    CalibrationFile file;
    CalibrationReadError error;
    if (!readCalibrationFile(options.path, file, error)) {
        std::cerr << kTool << ": " << options.path;
        if (error.lineNumber > 0) std::cerr << ":" << error.lineNumber;
        std::cerr << ": " << error.message << std::endl;
        return 1;
    }
    const CalibrationReport report = buildCalibrationReport(file);
    writeCalibrationReport(std::cout, options.path, file, report);
    std::cout.flush();
    return options.plotPath.empty() ? 0 : drawPlot(options, file, report);
}
