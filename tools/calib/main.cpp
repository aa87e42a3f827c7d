// fanview-calib: the report on a calibration log ("calib.csv"), with a and b
// recomputed by the viewer's own fit, and optionally its plot.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/calib/calib_file.hpp"
#include "tools/calib/calib_plot.hpp"
#include "tools/calib/calib_report.hpp"
#include "tools/common/command_line.hpp"

namespace {

constexpr const char* kTool = "fanview-calib";

const char* const kSummary =
    "Reads FILE, a calibration log as the viewer writes it (lines \"X ; Y\", two\n"
    "empty lines, \"The normalization curve is Y = <a>.e^<b>\") or cut short before\n"
    "its curve line, and prints: the points and distinct X, the X and Y ranges,\n"
    "a and b recomputed by the viewer's own fit and whether the file's curve line\n"
    "agrees, R² and the residual standard error of ln Y on X, the median and worst\n"
    "relative error in Y, and the five points farthest off the curve by line.\n";
const char* const kExitStatuses =
    "  0  report printed (and the plot drawn)\n"
    "  1  unreadable or malformed log, or the plot failed\n";

struct CalibOptions {
    std::string path;
    // Empty stands for no plot, which is how main decides whether to call drawPlot.
    std::string plotPath;  // empty: no plot
    bool logY = false;
};

// The parser keeps references to the fields of options and fills them during the parse, so options
// must live at least as long as app is used.
void bindCalibOptions(CLI::App& app, CalibOptions& options)
{
    prepareToolCommandLine(app, kSummary, kExitStatuses);
    app.add_option("FILE", options.path, "the calibration log to read")->type_name("")->required();
    // An empty word is refused here because an empty plotPath already means that no plot was asked
    // for: --plot "" would otherwise print the report, draw nothing and still return 0.
    CLI::Option* plot =
        app.add_option("--plot", options.plotPath,
                       "draws the points, the curve and the worst points with\ngnuplot into a 1000 x 700 PNG")
            ->type_name("OUT.png")
            ->check(wordWhere([](const std::string& word) { return !word.empty(); }, "a file name"));
    // Without --plot the parser refuses --log-y, so the flag is not silently ignored.
    app.add_flag("--log-y", options.logY, "with --plot: Y on a logarithmic axis (the curve is straight)")->needs(plot);
}

// Returns the status for main to return. It runs after the report is out, so a failed plot gives
// status 1 with the report already printed.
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
    CLI::App app("", kTool);
    bindCalibOptions(app, options);
    const int status = answerToolCommandLine(app, argc, argv);
    // Help and version give 0 and a refusal gives 2; -1 alone lets the program go on.
    if (status >= 0) return status;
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
    // Puts the report out before gnuplot starts, so that it comes ahead of the plot's own line or
    // error.
    std::cout.flush();
    return options.plotPath.empty() ? 0 : drawPlot(options, file, report);
}
