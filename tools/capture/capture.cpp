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
#include "tools/traffic/capture_file.hpp"
#include "tools/traffic/command_line.hpp"

namespace {

constexpr int kPollTimeoutMs = 200;       // how often the loop looks at the stop conditions
constexpr double kProgressPeriodS = 0.25;  // at most four progress lines a second

const char* const kUsage =
    "usage: fanview-capture [--count N] [--seconds S] FILE\n"
    "Joins 239.0.0.1:6001 and writes every datagram to the pcap file FILE\n"
    "(Ethernet/IPv4/UDP records, time of arrival) until N datagrams, S seconds\n"
    "or Ctrl+C.\n";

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

bool parseOptions(int argc, char** argv, CaptureOptions& options)
{
    const ToolOption option = [&options](const std::string& arg, const char* value, int& i) {
        if (arg == "--count") {
            if (!parseCount(value, 1, UINT64_MAX, options.count)) return false;
        } else if (arg == "--seconds") {
            if (!parseNumber(value, 0.001, 1e9, options.seconds)) return false;
        } else {
            return false;
        }
        ++i;  // past the value
        return true;
    };
    return parseToolCommandLine(argc, argv, kUsage, options.path, option);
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
    if (!parseOptions(argc, argv, options)) {
        std::cerr << kUsage;
        return 2;
    }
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
            if (!writeDatagram(writer, timeNs, buffer->bytes, length)) {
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
