// fanview-replay: sends the sensor's datagrams from a capture file to
// 239.0.0.1:6001 again, with the capture's own timing.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "intake/receiver.hpp"
#include "platform/stop_signals.hpp"
#include "platform/udp_socket.hpp"
#include "tools/traffic/command_line.hpp"
#include "tools/traffic/sensor_traffic.hpp"

namespace {

constexpr const char* kTool = "fanview-replay";
constexpr auto kLongestNap = std::chrono::milliseconds(100);  // Ctrl+C is seen within this

const char* const kUsage =
    "usage: fanview-replay [--speed X] [--loop] [--ttl N] FILE\n"
    "Sends the UDP datagrams to port 6001 in the pcap or pcapng FILE to\n"
    "239.0.0.1:6001 with the capture's timing, IPv4 fragments reassembled.\n"
    "  --speed X  0.1 to 100 times the captured pace; 0 sends as fast as possible\n"
    "  --loop     starts again at the end of the file, until Ctrl+C\n"
    "  --ttl N    multicast TTL (default 0: the datagrams stay on this host)\n";

struct ReplayOptions {
    std::string path;
    double speed = 1.0;  // 0: no waiting
    bool loop = false;
    int ttl = 0;
};

struct ReplayCounts {
    uint64_t sent = 0;
    uint64_t notSent = 0;
    uint64_t passes = 0;
};

bool parseOptions(int argc, char** argv, ReplayOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (arg == "--speed") {
            if (!parseNumber(value, 0, 100, options.speed) || (options.speed > 0 && options.speed < 0.1)) return false;
            ++i;
        } else if (arg == "--loop") {
            options.loop = true;
        } else if (arg == "--ttl") {
            uint64_t ttl = 0;
            if (!parseCount(value, 0, 255, ttl)) return false;
            options.ttl = static_cast<int>(ttl);
            ++i;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return false;
        } else if (options.path.empty()) {
            options.path = arg;
        } else {
            return false;
        }
    }
    return !options.path.empty();
}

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

// One pass over the file; false when the file cannot be read at all.
bool replayFile(const ReplayOptions& options, int socketHandle, ReplayCounts& counts, TrafficCounts& traffic)
{
    SensorTraffic file;
    if (!openSensorTrafficFor(kTool, file, options.path)) return false;
    SensorDatagram datagram;
    bool first = true;
    int64_t firstTimeNs = 0;
    auto passStart = std::chrono::steady_clock::now();
    while (!stopSignalReceived() && nextSensorDatagram(file, datagram)) {
        if (first) {
            first = false;
            firstTimeNs = datagram.timeNs;
            passStart = std::chrono::steady_clock::now();
        }
        // Captures can step back in time; such a datagram goes at once.
        if (options.speed > 0) {
            const double offsetS = static_cast<double>(datagram.timeNs - firstTimeNs) / 1e9 / options.speed;
            const auto due = passStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(std::max(0.0, offsetS)));
            if (!waitUntil(due)) break;
        }
        if (sendDatagram(socketHandle, kMulticastGroup, kMulticastPort, datagram.bytes.data(), datagram.bytes.size())) {
            ++counts.sent;
        } else {
            if (counts.notSent == 0) perror("fanview-replay: send");
            ++counts.notSent;
        }
    }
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
    if (!parseOptions(argc, argv, options)) {
        std::cerr << kUsage;
        return 2;
    }
    installStopSignalHandlers();
    const int socketHandle = openMulticastSender(options.ttl);
    if (socketHandle < 0) {
        perror("fanview-replay: socket");
        return 1;
    }

    ReplayCounts counts;
    TrafficCounts traffic;
    bool readable = true;
    do {
        const uint64_t before = traffic.datagrams;
        readable = replayFile(options, socketHandle, counts, traffic);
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
        std::cerr << kTool << ": no UDP datagrams to port 6001 in " << options.path << " (" << traffic.frames
                  << " records read)" << std::endl;
        return 1;
    }
    return 0;
}
