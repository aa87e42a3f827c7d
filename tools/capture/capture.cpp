// fanview-capture: joins the sensor's group as the viewer does and writes
// every datagram to a pcap file, stamped with its time of arrival.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "intake/packet.hpp"
#include "intake/receiver.hpp"  // kReceiveErrorPauseMs: the viewer's pause after a failed receive
#include "platform/stop_signals.hpp"
#include "platform/udp_socket.hpp"
#include "tools/common/command_line.hpp"
#include "tools/traffic/capture_file.hpp"
#include "tools/traffic/progress_text.hpp"

namespace {

constexpr int kPollTimeoutMs = 200;       // how often the loop looks at the stop conditions
constexpr double kProgressPeriodS = 0.25;  // at most four progress lines a second

const char* const kSummary =
    "Joins 239.0.0.1:6001 and writes every datagram to the pcap file FILE\n"
    "(Ethernet/IPv4/UDP records from each sender's address, time of arrival)\n"
    "until N datagrams, S seconds or Ctrl+C.\n";
const char* const kExitStatuses =
    "  0  stopped by its limit, Ctrl+C or SIGTERM, every datagram written\n"
    "  1  the group could not be joined, or FILE could not be written\n";

struct CaptureOptions {
    std::string path;
    uint64_t count = 0;   // 0: no limit
    double seconds = 0;   // 0: no limit
};

struct CaptureCounts {
    uint64_t datagrams = 0;
    uint64_t bytes = 0;
    uint64_t pairs = 0;  // complete pairs, counted as the viewer and fanview-render count them
};

void bindCaptureOptions(CLI::App& app, CaptureOptions& options)
{
    prepareToolCommandLine(app, kSummary, kExitStatuses);
    app.add_option("--count", options.count, "stop after N datagrams (default: no limit)")
        ->type_name("N")
        ->check(wholeNumberIn(1, UINT64_MAX, "a whole number of datagrams, at least 1"));
    app.add_option("--seconds", options.seconds, "stop after S seconds (default: no limit)")
        ->type_name("S")
        ->check(realNumberWhere([](double s) { return s >= 0.001 && s <= 1e9; }, "seconds from 0.001 to 1e9"));
    app.add_option("FILE", options.path, "the pcap file to write")->type_name("")->required();
}

int64_t wallClockNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void printProgress(const CaptureCounts& counts, bool last)
{
    const bool terminal = progressOnTerminal();
    std::fprintf(stderr, "%sCaptured %llu datagrams, %s, %llu pairs%s", terminal ? "\r" : "",
                 static_cast<unsigned long long>(counts.datagrams), formatBytes(counts.bytes).c_str(),
                 static_cast<unsigned long long>(counts.pairs), terminal && !last ? "\033[K" : "\n");
    if (terminal && last) std::fputc('\n', stderr);
}

bool limitReached(const CaptureOptions& options, const CaptureCounts& counts,
                  std::chrono::steady_clock::time_point deadline)
{
    if (options.count > 0 && counts.datagrams >= options.count) return true;
    return options.seconds > 0 && std::chrono::steady_clock::now() >= deadline;
}

}  // namespace

int main(int argc, char** argv)
{
    CaptureOptions options;
    CLI::App app("", "fanview-capture");
    bindCaptureOptions(app, options);
    const int status = answerToolCommandLine(app, argc, argv);
    if (status >= 0) return status;
    installStopSignalHandlers();

    // The viewer's join, quietly; a short receive time-out lets the loop see
    // Ctrl+C and its limits.
    const SocketHandle socketHandle = openMulticastReceiver(kMulticastGroup, kMulticastPort, kPollTimeoutMs, false);
    if (socketHandle == kNoSocket) return 1;
    CaptureWriter writer;
    std::string error;
    if (!openCaptureWriter(writer, options.path, error)) {
        std::cerr << "fanview-capture: cannot write " << options.path << ": " << error << std::endl;
        closeSocket(socketHandle);
        return 1;
    }
    std::cerr << "Capturing 239.0.0.1:6001 to " << options.path << " (Ctrl+C stops)" << std::endl;

    auto buffer = std::make_unique<PacketBuffer>();
    auto pair = std::make_unique<PacketPair>();
    TimedPairSequence sequence;
    CaptureCounts counts;
    CaptureCounts shown;
    bool writeFailed = false;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(options.seconds));
    auto lastProgress = start;

    // Receive a datagram, write it with its time of arrival, count it and its
    // pair; now and then, flush the file and show progress.
    while (!stopSignalReceived() && !limitReached(options, counts, deadline)) {
        const ReceiveResult result = receiveDatagram(socketHandle, buffer->bytes, kPacketCapacity);
        if (result.status == ReceiveStatus::received) {
            const size_t length = static_cast<size_t>(result.length);
            const int64_t timeNs = wallClockNs() / 1000 * 1000;  // as the file keeps it, in microseconds
            if (!writeDatagram(writer, timeNs, buffer->bytes, length, result.source)) {
                std::cerr << "fanview-capture: a datagram of " << length << " bytes does not fit a record; skipped"
                          << std::endl;
                continue;
            }
            ++counts.datagrams;
            counts.bytes += length;
            const TimedPairStep step = takeDatagramAt(sequence, *pair, buffer->bytes, length, timeNs);
            if (step.step == PairStep::complete) ++counts.pairs;
        } else if (result.status == ReceiveStatus::failed && !receiveInterrupted(result)) {
            // As the viewer does: report, pause, drop an opened pair, go on receiving.
            std::cerr << "fanview-capture: receive failed: " << std::strerror(result.errorCode) << std::endl;
            std::this_thread::sleep_for(std::chrono::milliseconds(kReceiveErrorPauseMs));
            abandonPair(sequence.sequence);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastProgress >= std::chrono::duration<double>(kProgressPeriodS)) {
            lastProgress = now;
            if (!flushCaptureWriter(writer)) {
                writeFailed = true;
                break;
            }
            if (counts.datagrams != shown.datagrams) printProgress(counts, false);
            shown = counts;
        }
    }

    closeSocket(socketHandle);
    if (!closeCaptureWriter(writer)) writeFailed = true;
    printProgress(counts, true);
    if (writeFailed) {
        std::cerr << "fanview-capture: writing " << options.path << " failed: " << std::strerror(errno) << std::endl;
        return 1;
    }
    return 0;
}
