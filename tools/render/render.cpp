// fanview-render: turns the sensor's traffic in a capture file into mosaics,
// one PNG per pair or an MJPG video, without a window or a camera. Pairs are
// formed by the viewer's pair rules and composed by the viewer's own code, in
// order on this thread; the pictures are encoded on the others
// (tools/render/encoding_pipeline.hpp). OUT.h5 takes another road: the raw
// pairs as HDF5 arrays (tools/render/array_export.hpp).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "display/colour_tables.hpp"
#include "display/fan_runs.hpp"
#include "display/frame_composition.hpp"
#include "intake/packet.hpp"
#include "tools/common/command_line.hpp"
#include "tools/common/ipv4_text.hpp"
#include "tools/render/array_export.hpp"
#include "tools/render/encoding_pipeline.hpp"
#include "tools/render/mosaic_output.hpp"
#include "tools/render/pair_arrays.hpp"
#include "tools/traffic/capture_pairing.hpp"
#include "tools/traffic/progress_text.hpp"
#include "tools/traffic/sensor_traffic.hpp"

namespace {

constexpr const char* kTool = "fanview-render";
constexpr auto kProgressPeriod = std::chrono::milliseconds(100);

constexpr int kMostThreads = 64;

const char* const kSummary =
    "Renders every pair of the sensor's datagrams (UDP to port 6001) in the\n"
    "pcap or pcapng FILE as the viewer composes it, the camera panel black,\n"
    "in the viewer's JET colours unless --palette or --window says otherwise.\n";
const char* const kNotes =
    "OUT a folder:       one PNG per pair, pair-<index>-set-<data set>.png\n"
    "OUT ending in .avi: an MJPG video at the capture's mean pair rate\n"
    "OUT ending in .h5:  every pair's header fields and image blocks as raw\n"
    "                    arrays in an HDF5 file (the layout: docs/tools.md)\n";
const char* const kExitStatuses =
    "  0  every pair rendered (or exported)\n"
    "  1  FILE unreadable or without the sensor's datagrams, a stretch outside it,\n"
    "     or OUT not written\n";

struct RenderOptions {
    std::string path;
    std::string out;
    int threads = 1;
    std::string palette = kDefaultPalette;
    std::string window = "0:255";
    std::optional<uint64_t> from, to;  // HDF5 only
    bool noCompress = false;           // HDF5 only
    std::string source;                // --source: one sender's datagrams; empty: every sender's
};

uint32_t onlySourceOf(const RenderOptions& options) { return options.source.empty() ? 0 : ipv4Bits(options.source); }

// "L:H": two whole numbers from 0 to 255, L below H.
bool readWindowWord(const std::string& word, ColourWindow& window)
{
    const size_t colon = word.find(':');
    uint64_t low = 0, high = 0;
    if (colon == std::string::npos || !readWholeNumber(word.substr(0, colon), 0, kWindowTop, low) ||
        !readWholeNumber(word.substr(colon + 1), 0, kWindowTop, high))
        return false;
    window = {static_cast<int>(low), static_cast<int>(high)};
    return validWindow(window);
}

// The palette through the window, both already accepted by their validators.
ColourTable chosenColours(const RenderOptions& options)
{
    ColourChoice choice{options.palette, {}};
    readWindowWord(options.window, choice.window);
    return coloursOf(choice);
}

void bindRenderOptions(CLI::App& app, RenderOptions& options)
{
    options.threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, unsigned{kMostThreads}));
    prepareToolCommandLine(app, kSummary, kExitStatuses, kNotes);
    app.add_option("--threads", options.threads,
                   "compose and encode the pictures on N threads (default: one\n"
                   "per core)")
        ->type_name("N")
        ->check(wholeNumberIn(1, kMostThreads, "a whole number of threads from 1 to 64"));
    app.add_option("--palette", options.palette,
                   "colour the fans with palette NAME (default: jet, the\nviewer's): " +
                       paletteNameList())
        ->type_name("NAME")
        ->check(wordWhere([](const std::string& word) { return findPalette(word) != nullptr; },
                          "a palette: " + paletteNameList()));
    app.add_option("--window", options.window,
                   "show resampled values L to H over the whole palette, those\n"
                   "at or below L in its first colour and at or above H in its\n"
                   "last (default: 0:255)")
        ->type_name("L:H")
        ->check(wordWhere(
            [](const std::string& word) {
                ColourWindow window;
                return readWindowWord(word, window);
            },
            "L:H, whole numbers from 0 to 255 with L below H"));
    app.add_option("--from", options.from, "HDF5: export from pair I on (default: the first)")
        ->type_name("I")
        ->check(wholeNumberIn(0, UINT64_MAX, "a pair number"));
    app.add_option("--to", options.to, "HDF5: export up to pair J (default: the last)")
        ->type_name("J")
        ->check(wholeNumberIn(0, UINT64_MAX, "a pair number"));
    app.add_flag("--no-compress", options.noCompress, "HDF5: store the arrays uncompressed, for speed");
    app.add_option("--source", options.source,
                   "take only the datagrams ADDRESS sent (one sensor of several\n"
                   "on the group; default: every sender's)")
        ->type_name("ADDRESS")
        ->check(wordWhere(isIpv4Literal, kIpv4Expected));
    app.add_option("FILE", options.path, "the pcap or pcapng file to read")->type_name("")->required();
    app.add_option("OUT", options.out, "a folder for PNG files, a video file ending in .avi, or an HDF5 file\n"
                                       "ending in .h5")
        ->type_name("")
        ->required();
}

// The stretch and --no-compress are the HDF5 output's, the colours the
// pictures'; from after to is no stretch.
void refuseArrayOptions(const RenderOptions& options, CommandLineReading& reading)
{
    if (isArrayPath(options.out)) {
        if (options.palette != kDefaultPalette || options.window != "0:255")
            reading = {CommandLineOutcome::refused,
                       "--palette and --window are for pictures: an OUT ending in .h5 holds the raw values"};
        else if (options.from && options.to && *options.from > *options.to)
            reading = {CommandLineOutcome::refused, "--from " + std::to_string(*options.from) +
                                                        " is after --to " + std::to_string(*options.to)};
    } else if (options.from || options.to || options.noCompress) {
        reading = {CommandLineOutcome::refused, "--from, --to and --no-compress are for an OUT ending in .h5"};
    }
}

// Progress bar on a terminal; a line every tenth of the way otherwise.
struct Progress {
    // Pairs the first pass found complete: the 100% mark, fixed before rendering starts.
    uint64_t total = 0;
    bool terminal = false;
    std::chrono::steady_clock::time_point lastDrawn;
    uint64_t lastTenth = 0;
    uint64_t lastPrinted = 0;
    bool drawn = false;
};

void drawProgress(Progress& progress, uint64_t done, bool force)
{
    // A capture without a whole pair has no percentage, and the divisions below would be by zero.
    if (progress.total == 0) return;
    const int percent = static_cast<int>(done * 100 / progress.total);
    if (progress.terminal) {
        const auto now = std::chrono::steady_clock::now();
        // Pairs can finish far faster than a terminal needs redrawing, so the bar moves at most
        // once per period; force lets the last state through.
        if (!force && now - progress.lastDrawn < kProgressPeriod) return;
        progress.lastDrawn = now;
        // The bar has 30 cells: at 50% 15 are filled, and at 99% the division rounds down to 29,
        // so it looks full only at 100%.
        const int filled = percent * 30 / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%% %llu/%llu pairs", std::string(filled, '#').c_str(),
                     std::string(30 - filled, '.').c_str(), percent, static_cast<unsigned long long>(done),
                     static_cast<unsigned long long>(progress.total));
        progress.drawn = true;
    } else if (done != progress.lastPrinted && (force || done * 10 / progress.total > progress.lastTenth)) {
        // With 200 pairs a line comes at 20, then at 40. If the count jumps from 19 to 45, one
        // line covers both tenths. Remembering the count printed keeps the forced call at the end
        // from repeating a last line already shown.
        progress.lastTenth = done * 10 / progress.total;
        progress.lastPrinted = done;
        std::fprintf(stderr, "Rendered %llu/%llu pairs (%d%%)\n", static_cast<unsigned long long>(done),
                     static_cast<unsigned long long>(progress.total), percent);
    }
}

// A message line goes above the bar: clear the bar's line first.
void clearProgress(Progress& progress)
{
    // Back to the first column, then erase to the end of the line, so no tail of the bar is left
    // behind a shorter message.
    if (progress.terminal && progress.drawn) std::fputs("\r\033[K", stderr);
    progress.drawn = false;
}

// First pass: the pairs and their times, for the progress bar and the video rate.
bool scanPairs(const std::string& path, uint32_t onlySource, CapturePairing& pairing)
{
    SensorTraffic traffic;
    if (!openSensorTrafficFor(kTool, traffic, path, onlySource)) return false;
    auto pair = std::make_unique<PacketPair>();
    SensorDatagram datagram;
    while (nextSensorDatagram(traffic, datagram)) pairDatagram(pairing, *pair, datagram);
    finishPairing(pairing);
    closeSensorTraffic(traffic);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    RenderOptions options;
    CLI::App app("", kTool);
    bindRenderOptions(app, options);
    CommandLineReading reading = readToolCommandLine(app, std::vector<std::string>(argv + 1, argv + argc));
    if (reading.outcome == CommandLineOutcome::run) refuseArrayOptions(options, reading);
    const int status = answerToolCommandLine(app, reading);
    if (status >= 0) return status;
    const std::string& path = options.path;
    const std::string& out = options.out;
    if (isArrayPath(out))
        return exportCaptureArrays(
            {kTool, path, out, options.from, options.to, !options.noCompress, onlySourceOf(options)});

    CapturePairing scan;
    if (!scanPairs(path, onlySourceOf(options), scan)) return 1;
    const double spanS = static_cast<double>(scan.lastPairNs - scan.firstPairNs) / 1e9;
    MosaicOutput output;
    std::string error;
    if (!openMosaicOutput(output, out, nominalFrameRate(scan.counts.steps.complete, spanS), error)) {
        std::cerr << kTool << ": cannot write " << out << ": " << error << std::endl;
        return 1;
    }

    SensorTraffic traffic;
    if (!openSensorTrafficFor(kTool, traffic, path, onlySourceOf(options))) return 1;
    auto pair = std::make_unique<PacketPair>();
    CapturePairing pairing;
    Progress progress;
    progress.total = scan.counts.steps.complete;
    progress.terminal = progressOnTerminal();
    SensorDatagram datagram;
    uint64_t composed = 0;
    bool failed = false;
    // Each encoder composes its own pairs, so the cores are already shared
    // out: a paint helper would only add hand-offs.
    selectPaintThreads(1);
    FanGeometry geometry;  // in force before the next pair: the composer's rule
    EncodingPipeline encoding;
    encoding.colours = chosenColours(options);
    startEncoding(encoding, output, options.threads);
    // Next datagram; pair rules, with the receiver's message for a dropped
    // packet; queue a whole pair to be composed and encoded; progress.
    while (!failed && nextSensorDatagram(traffic, datagram)) {
        const PairStep step = pairDatagram(pairing, *pair, datagram);
        if (const char* message = pairStepMessage(step)) {
            clearProgress(progress);
            std::clog << message << std::endl;
        }
        if (step != PairStep::complete) continue;
        failed = !queuePair(encoding, *pair, geometry, composed++, error);
        followGeometry(geometry, headerOf(pair->first));
        drawProgress(progress, mosaicsWritten(encoding), false);
    }
    finishPairing(pairing);
    failed = !finishEncoding(encoding, error) || failed;
    if (failed) {
        clearProgress(progress);
        std::cerr << kTool << ": " << error << std::endl;
    }
    const uint64_t rendered = mosaicsWritten(encoding);
    drawProgress(progress, rendered, true);
    clearProgress(progress);
    if (!closeMosaicOutput(output, error)) {
        std::cerr << kTool << ": cannot write " << out << ": " << error << std::endl;
        failed = true;
    }
    if (!traffic.damage.empty()) reportDamage(kTool, path, traffic);
    printPairingSummary("rendered", rendered, pairing.counts, traffic.counts);
    closeSensorTraffic(traffic);
    if (failed) return 1;
    if (traffic.counts.datagrams == 0) {
        reportNoSensorDatagrams(kTool, path, traffic.counts, traffic.onlySource);
        return 1;
    }
    return 0;
}
