// fanview-replay: sends the sensor's datagrams from a capture file to
// 239.0.0.1:6001 again, with the capture's own timing.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "intake/packet.hpp"
#include "platform/stop_signals.hpp"
#include "platform/udp_socket.hpp"
#include "tools/common/command_line.hpp"
#include "tools/common/ipv4_text.hpp"
#include "tools/traffic/sensor_traffic.hpp"

namespace {

constexpr const char* kTool = "fanview-replay";
constexpr auto kLongestNap = std::chrono::milliseconds(100);  // Ctrl+C is seen within this
// Pass seam of a file with fewer than two pairs, which has no period of its own.
constexpr int64_t kLonePairPeriodNs = 100'000'000;

const char* const kSummary =
    "Sends the UDP datagrams to port 6001 in the pcap or pcapng FILE to\n"
    "239.0.0.1:6001 with the capture's timing, IPv4 fragments reassembled.\n";
const char* const kExitStatuses =
    "  0  the file sent (every pass, with --loop until Ctrl+C or SIGTERM)\n"
    "  1  no socket, FILE unreadable, or no datagram to port 6001 in it\n";

struct ReplayOptions {
    std::string path;
    double speed = 1.0;  // 0: no waiting
    bool loop = false;
    int ttl = 0;
    std::string source;  // --source: send only the datagrams this sender sent; empty: all
};

struct ReplayCounts {
    uint64_t sent = 0;
    uint64_t notSent = 0;
    uint64_t passes = 0;
};

// Capture times of one pass, to keep its pace across the seam of a loop.
struct PassTiming {
    int64_t firstNs = 0;      // first datagram
    int64_t lastNs = 0;       // last datagram
    int64_t firstOpenNs = 0;  // first packet of the first pair
    int64_t lastOpenNs = 0;   // first packet of the last pair
    uint64_t opens = 0;       // first packets seen
};

void notePassTime(PassTiming& timing, const SensorDatagram& datagram, bool first)
{
    if (first) timing.firstNs = datagram.timeNs;
    timing.lastNs = std::max(timing.lastNs, datagram.timeNs);
    if (!opensPair(datagram.bytes.data(), datagram.bytes.size())) return;
    if (timing.opens == 0) timing.firstOpenNs = datagram.timeNs;
    timing.lastOpenNs = datagram.timeNs;
    ++timing.opens;
}

// Capture time from a pass's first datagram to where the next pass begins:
// one pair period after the last pair opened, never before the last datagram.
// Starting again at once would send the last pair and the first back to back,
// four 64 KB datagrams that overflow a receiver's default socket buffer.
int64_t passLengthNs(const PassTiming& timing)
{
    const int64_t periodNs = timing.opens >= 2 && timing.lastOpenNs > timing.firstOpenNs
                                 ? (timing.lastOpenNs - timing.firstOpenNs) / static_cast<int64_t>(timing.opens - 1)
                                 : kLonePairPeriodNs;
    const int64_t lastOpenOffsetNs = timing.opens > 0 ? timing.lastOpenNs - timing.firstNs : 0;
    return std::max(timing.lastNs - timing.firstNs, lastOpenOffsetNs + periodNs);
}

// A gap longer than this in a capture is waited out as this (until Ctrl+C);
// it keeps the clock's arithmetic in range for any stamps a file holds.
constexpr double kLongestGapS = 1e9;

std::chrono::steady_clock::duration atReplayPace(int64_t captureNs, double speed)
{
    const double seconds = std::clamp(static_cast<double>(captureNs) / 1e9 / speed, 0.0, kLongestGapS);
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

void bindReplayOptions(CLI::App& app, ReplayOptions& options)
{
    prepareToolCommandLine(app, kSummary, kExitStatuses);
    app.add_option("--speed", options.speed, "0.1 to 100 times the captured pace; 0 sends as fast as possible")
        ->type_name("X")
        ->check(realNumberWhere([](double x) { return x == 0 || (x >= 0.1 && x <= 100); },
                                "0, or 0.1 to 100 times the captured pace"));
    app.add_flag("--loop", options.loop, "starts again, one pair period after the last pair, until Ctrl+C");
    app.add_option("--ttl", options.ttl, "multicast TTL (default 0: the datagrams stay on this host)")
        ->type_name("N")
        ->check(wholeNumberIn(0, 255, "a whole number of hops from 0 to 255"));
    app.add_option("--source", options.source,
                   "send only the datagrams ADDRESS sent (one sensor of several on the\n"
                   "group; default: every sender's)")
        ->type_name("ADDRESS")
        ->check(wordWhere(isIpv4Literal, kIpv4Expected));
    app.add_option("FILE", options.path, "the pcap or pcapng file to send")->type_name("")->required();
}

uint32_t onlySourceOf(const ReplayOptions& options) { return options.source.empty() ? 0 : ipv4Bits(options.source); }

// Waits until `due`, in naps short enough to notice Ctrl+C; false when stopped.
bool waitUntil(std::chrono::steady_clock::time_point due)
{
    for (;;) {
        if (stopSignalReceived()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= due) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(due - now, kLongestNap));
    }
}

// One pass over the file, starting no earlier than `passDue`, which it moves
// on to where the next pass may start; false when the file cannot be read.
bool replayFile(const ReplayOptions& options, SocketHandle socketHandle, std::chrono::steady_clock::time_point& passDue,
                ReplayCounts& counts, TrafficCounts& traffic)
{
    SensorTraffic file;
    if (!openSensorTrafficFor(kTool, file, options.path, onlySourceOf(options))) return false;
    SensorDatagram datagram;
    PassTiming timing;
    bool first = true;
    auto passStart = std::chrono::steady_clock::now();
    while (!stopSignalReceived() && nextSensorDatagram(file, datagram)) {
        notePassTime(timing, datagram, first);
        if (first) {
            first = false;
            if (options.speed > 0 && !waitUntil(passDue)) break;
            passStart = std::chrono::steady_clock::now();
        }
        // Captures can step back in time; such a datagram goes at once.
        if (options.speed > 0 && !waitUntil(passStart + atReplayPace(datagram.timeNs - timing.firstNs, options.speed))) {
            break;
        }
        if (sendDatagram(socketHandle, kMulticastGroup, kMulticastPort, datagram.bytes.data(), datagram.bytes.size())) {
            ++counts.sent;
        } else {
            if (counts.notSent == 0) perror("fanview-replay: send");
            ++counts.notSent;
        }
    }
    if (options.speed > 0) passDue = passStart + atReplayPace(passLengthNs(timing), options.speed);
    if (!file.damage.empty() && counts.passes == 0) reportDamage(kTool, options.path, file);
    traffic += file.counts;
    closeSensorTraffic(file);
    ++counts.passes;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    ReplayOptions options;
    CLI::App app("", kTool);
    bindReplayOptions(app, options);
    const int status = answerToolCommandLine(app, argc, argv);
    if (status >= 0) return status;
    installStopSignalHandlers();
    const SocketHandle socketHandle = openMulticastSender(options.ttl);
    if (socketHandle < 0) {
        perror("fanview-replay: socket");
        return 1;
    }

    ReplayCounts counts;
    TrafficCounts traffic;
    bool readable = true;
    auto passDue = std::chrono::steady_clock::now();
    do {
        const uint64_t before = traffic.datagrams;
        readable = replayFile(options, socketHandle, passDue, counts, traffic);
        if (traffic.datagrams == before) break;  // nothing to loop over
    } while (options.loop && readable && !stopSignalReceived());
    closeSocket(socketHandle);
    if (!readable && counts.passes == 0) return 1;

    std::cerr << "Datagrams sent: " << counts.sent;
    if (counts.passes > 1) std::cerr << " (" << counts.passes << " passes)";
    std::cerr << "\n";
    if (counts.notSent > 0) std::cerr << "Datagrams the system refused to send: " << counts.notSent << "\n";
    printTrafficSummary(traffic);
    if (traffic.datagrams == 0) {
        reportNoSensorDatagrams(kTool, options.path, traffic, onlySourceOf(options));
        return 1;
    }
    return 0;
}
