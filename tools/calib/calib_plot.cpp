/*
 * Draws a calibration log by writing a gnuplot script and running gnuplot on it. choosePlotAxes
 * derives the ranges from the points and the fitted curve, calibrationPlotScript writes settings,
 * inline data and one plot command for those axes, and runGnuplot passes the script on through a
 * temporary file. The axes and the script share one test for which points can be drawn, so both
 * leave out Y = 0 on a logarithmic axis. The curve and the worst points appear only when the
 * report calls the fit usable.
 */
#include "tools/calib/calib_plot.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; gnuplot is started with the same environment as
// this process.
extern char** environ;

namespace {

constexpr double kSpare = 0.05;  // of an axis' span, on each side

const char* const kPointColour = "#1f77b4";
const char* const kCurveColour = "#d62728";

double curveAt(const CalibrationReport& report, double x)
{
    return static_cast<double>(report.fit.a) * std::exp(static_cast<double>(report.fit.b) * x);
}

// A number for gnuplot, exact for any double.
std::string number(double value)
{
    char text[40];
    // Seventeen significant digits are enough to read back the same double, and the longest such
    // text, with sign and exponent, fits the buffer.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A single-quoted gnuplot string: no escapes inside, a quote is doubled.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

bool drawn(const CalibrationPoint& p, const PlotAxes& axes) { return !axes.logY || p.y > 0; }

// Ticks for a logarithmic axis: m * 10^k inside [low, high], with m from 1 to
// 9 on a short axis, {1, 2, 5} or 1 alone on longer ones. Left to itself
// gnuplot labels whole decades only, which a calibration run rarely spans.
std::vector<double> logTicks(double low, double high)
{
    // Tries the densest steps first and takes the first set with at most ten ticks. From 80 to 300
    // the nine steps give 80, 90, 100, 200 and 300. From 1 to 1000 they would give 28, so {1, 2,
    // 5} is used with exactly ten.
    for (const std::vector<int>& steps : {std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}, std::vector<int>{1, 2, 5},
                                          std::vector<int>{1}}) {
        std::vector<double> ticks;
        // Rounding outwards covers the decades that the range only partly fills; the test below
        // drops the ticks outside it. `low` must be above 0 for its logarithm.
        for (int k = static_cast<int>(std::floor(std::log10(low))); k <= static_cast<int>(std::ceil(std::log10(high)));
             ++k) {
            for (int m : steps) {
                const double tick = m * std::pow(10.0, k);
                if (tick >= low && tick <= high) ticks.push_back(tick);
            }
        }
        // The list may be empty: between 9.2 and 9.8 there is no tick at all. The caller then
        // leaves the ticks to gnuplot, as it does for a range too long.
        if (ticks.size() <= 10) return ticks;
    }
    return {};  // more than ten decades: gnuplot's own
}

}  // namespace

PlotAxes choosePlotAxes(const CalibrationFile& file, const CalibrationReport& report, bool logY)
{
    PlotAxes axes;
    axes.logY = logY;
    // The default range starts at 0, which a logarithmic axis cannot show. This one stays when
    // there is no level to draw.
    if (logY) axes.yLow = 1.0, axes.yHigh = 10.0;
    std::vector<double> levels;
    for (const CalibrationPoint& p : file.points) {
        if (drawn(p, axes)) levels.push_back(p.y);
    }
    // Without points the report has no X range to build on, so the defaults stand.
    if (file.points.empty()) return axes;

    const double xSpan = report.maxX - report.minX;
    // With all points at one X the span is 0, and one sample on each side keeps the range from
    // being empty. Otherwise X from 100 to 500 gives a spare of 20 and an axis from 80 to 520.
    const double xSpare = xSpan > 0 ? xSpan * kSpare : 1.0;
    axes.xLow = report.minX - xSpare;
    axes.xHigh = report.maxX + xSpare;
    // The curve may rise above or fall below all the points, so its ends count as levels too.
    if (report.fitUsable) {  // monotonic: its ends are its extremes
        levels.push_back(curveAt(report, report.minX));
        levels.push_back(curveAt(report, report.maxX));
    }
    if (levels.empty()) return axes;  // a log axis and every Y 0
    double low = *std::min_element(levels.begin(), levels.end());
    double high = *std::max_element(levels.begin(), levels.end());
    if (logY) {
        low = std::log10(low);
        high = std::log10(high);
        // The spare is taken in log10: levels 10 and 1000 become 1 and 3, the spare is 0.1, and
        // the axis runs from about 7.9 to 1259. A single level gets half a decade on each side.
        const double spare = high > low ? (high - low) * kSpare : 0.5;
        axes.yLow = std::pow(10.0, low - spare);
        axes.yHigh = std::pow(10.0, high + spare);
    } else {
        // When all levels are equal, a tenth of the level is spared, but at least 1, so a log with
        // nothing but Y = 0 still gets an axis from 0 to 1.
        const double spare = high > low ? (high - low) * kSpare : std::max(1.0, high * 0.1);
        axes.yLow = std::max(0.0, low - spare);
        axes.yHigh = high + spare;
    }
    return axes;
}

// The order of the script matters: terminal, output and ranges are set, and the data blocks, a, b
// and curve(x) defined, before the plot command uses them. The plot items are collected in a list
// on the way and joined at the end.
std::string calibrationPlotScript(const std::string& name, const CalibrationFile& file,
                                  const CalibrationReport& report, const PlotAxes& axes, const std::string& outPath)
{
    std::ostringstream s;
    s << "set terminal pngcairo size " << kPlotWidth << "," << kPlotHeight
      << " enhanced font 'DejaVu Sans,11' background rgb 'white'\n"
      << "set encoding utf8\n"
      << "set output " << quoted(outPath) << "\n"
      << "set lmargin at screen " << kPlotLeft << "\nset rmargin at screen " << kPlotRight << "\n"
      << "set bmargin at screen " << kPlotBottom << "\nset tmargin at screen " << kPlotTop << "\n"
      << "set xrange [" << number(axes.xLow) << ":" << number(axes.xHigh) << "]\n"
      << "set yrange [" << number(axes.yLow) << ":" << number(axes.yHigh) << "]\n"
      << (axes.logY ? "set logscale y 10\n" : "")
      << "set xlabel 'target range sample'\nset ylabel 'target level'\n"
      << "set grid lc rgb '#dddddd'\n"
      << "set samples 1000\n";
    if (axes.logY) {
        const std::vector<double> ticks = logTicks(axes.yLow, axes.yHigh);
        if (!ticks.empty()) {
            s << "set ytics (";
            for (size_t i = 0; i < ticks.size(); ++i) s << (i > 0 ? ", " : "") << number(ticks[i]);
            s << ")\n";
        }
    }

    std::string title = name + ": " + std::to_string(report.pointCount) + (report.pointCount == 1 ? " point" : " points");
    if (!file.hasCurveLine) title += " (log cut short, no curve line)";
    if (!report.fitUsable) title += ", no fit";
    // noenhanced shows an underscore or a caret in the log's name as it is, instead of turning it
    // into a subscript or superscript.
    s << "set title " << quoted(title) << " noenhanced\n";
    // The legend goes where the curve is low: top right when it falls.
    s << "set key " << (report.fitUsable && report.fit.b > 0 ? "top left" : "top right") << " box opaque\n";

    s << "$points << EOD\n";
    size_t pointsDrawn = 0;
    for (const CalibrationPoint& p : file.points) {
        // The same test as for the axes; a point skipped here did not widen the range either.
        if (!drawn(p, axes)) continue;
        s << p.x << " " << p.y << "\n";
        ++pointsDrawn;
    }
    s << "EOD\n";

    std::vector<std::string> plots;
    std::string pointsTitle = "points (" + std::to_string(pointsDrawn) + ")";
    // Only a logarithmic axis skips points, and only those with Y = 0, so the difference is their
    // number.
    if (pointsDrawn < file.points.size()) {
        pointsTitle += ", " + std::to_string(file.points.size() - pointsDrawn) + " with Y = 0 not drawn";
    }
    if (pointsDrawn > 0) {
        plots.push_back("$points using 1:2 with points pt 7 ps 0.6 lc rgb '" + std::string(kPointColour) +
                        "' title " + quoted(pointsTitle) + " noenhanced");
    }
    if (report.fitUsable) {
        // 1/0 is gnuplot's undefined value: it draws nothing there, which keeps the curve within
        // the X range of the points.
        s << "a = " << number(report.fit.a) << "\nb = " << number(report.fit.b) << "\n"
          << "curve(x) = x >= " << report.minX << " && x <= " << report.maxX << " ? a * exp(b * x) : 1/0\n";
        // This title stays in enhanced mode, so that e^{...} is shown with a raised exponent.
        std::string legend = "Y = " + viewerText(report.fit.a) + " · e^{" + viewerText(report.fit.b) + " · X}";
        if (report.rSquared) legend += ",  R² = " + rSquaredText(*report.rSquared);
        plots.push_back("curve(x) with lines lw 2 lc rgb '" + std::string(kCurveColour) + "' title " + quoted(legend));

        s << "$worst << EOD\n";
        for (const FitResidual& r : report.worstPoints) s << r.point.x << " " << r.point.y << "\n";
        s << "EOD\n";
        // Line numbers beside the rings, alternately above and below, so two
        // worst points at one X stay readable.
        for (size_t i = 0; i < report.worstPoints.size(); ++i) {
            const CalibrationPoint& p = report.worstPoints[i].point;
            // Label tags in gnuplot start at 1, hence i + 1.
            s << "set label " << i + 1 << " " << quoted("line " + std::to_string(p.lineNumber)) << " at " << p.x
              << "," << p.y << " left offset char 1.2," << (i % 2 == 0 ? "0.9" : "-0.9")
              << " font ',9' tc rgb 'black' front noenhanced\n";
        }
        // A usable fit means that no Y is 0, so the worst points can be drawn on either kind of
        // axis.
        plots.push_back("$worst using 1:2 with points pt 6 ps 2.2 lw 2 lc rgb 'black' title " +
                        quoted("worst " + std::to_string(report.worstPoints.size()) + " (largest relative error)"));
    }
    // The plot command needs at least one item, and an undefined expression draws nothing.
    if (plots.empty()) {  // nothing to draw: the axes alone
        plots.push_back("1/0 notitle");
    }
    s << "plot ";
    for (size_t i = 0; i < plots.size(); ++i) s << (i > 0 ? ", \\\n     " : "") << plots[i];
    s << "\nunset output\n";
    return s.str();
}

bool runGnuplot(const std::string& script, std::string& error)
{
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/fanview-calib-XXXXXX";
    // mkstemp replaces the X's in place, so from here on `path` is the name of the real file.
    const int descriptor = mkstemp(path.data());
    if (descriptor < 0) {
        error = "cannot create a temporary file " + path + ": " + std::strerror(errno);
        return false;
    }
    // One write has to take the whole script; a short count is treated as a failure, since gnuplot
    // would run half a script.
    const bool written = write(descriptor, script.data(), script.size()) == static_cast<ssize_t>(script.size());
    close(descriptor);
    if (!written) {
        error = "cannot write the temporary file " + path;
        unlink(path.c_str());
        return false;
    }

    char program[] = "gnuplot";
    char* arguments[] = {program, path.data(), nullptr};
    pid_t child = 0;
    // Searches PATH and starts gnuplot without a shell, so the path needs no quoting. The error
    // comes back as the return value, not in errno.
    const int spawned = posix_spawnp(&child, program, nullptr, nullptr, arguments, environ);
    int status = 0;
    if (spawned == 0) {
        // A signal may interrupt the wait. Without the retry, status would still be 0 and read as
        // success while gnuplot is running.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Only now, as gnuplot opens the script by its name; and before the checks below, so that each
    // of their returns leaves no file behind.
    unlink(path.c_str());
    if (spawned != 0) {
        error = std::string("cannot run gnuplot (Debian package gnuplot-nox): ") + std::strerror(spawned);
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The exit status means something only when the child exited by itself; after a signal
        // there is none to show.
        error = "gnuplot failed" + (WIFEXITED(status) ? " with status " + std::to_string(WEXITSTATUS(status))
                                                       : std::string(" (killed by a signal)"));
        return false;
    }
    return true;
}
