// fanview-sim: plays the sensor. Builds every pair with buildPair and sends
// it to the sensor's group on an absolute schedule, until --count pairs are
// sent or Ctrl+C / SIGTERM arrives.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "intake/packet.hpp"
#include "platform/console.hpp"
#include "platform/stop_signals.hpp"
#include "platform/udp_socket.hpp"
#include "tools/sim/scene.hpp"
#include "tools/sim/sim_pair.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Longest single sleep, so that a stop signal is seen soon even at low rates.
constexpr std::chrono::milliseconds kStopCheckInterval(50);

struct SendTotals {
    uint64_t pairs = 0;      // pairs whose sending was completed
    uint64_t datagrams = 0;  // datagrams handed to the system
    bool failed = false;     // a send failed; the run ended there
};

void printStartLines(const SimOptions& options)
{
    std::clog << "Sending " << options.beams << " beams x " << options.samples << " samples, half angle "
              << options.halfAngleDeg << " degrees, at " << options.rate << " pairs/s to " << kMulticastGroup << ":"
              << kMulticastPort << " (TTL " << options.ttl << "), ";
    if (options.count < 0)
        std::clog << "until stopped" << std::endl;
    else
        std::clog << options.count << " pairs" << std::endl;
    std::clog << "Target level follows Y = " << kTargetLevelA << " * e^(" << kTargetLevelB << " * X)" << std::endl;
}

// Sleeps until `deadline`; false as soon as a stop signal has arrived.
bool sleepUntilOrStop(Clock::time_point deadline)
{
    while (!stopSignalReceived()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return true;
        std::this_thread::sleep_until(std::min(deadline, now + kStopCheckInterval));
    }
    return false;
}

// The pair's datagrams that are to be sent, first packet first.
bool sendPair(SocketHandle sender, const SimPair& pair, SendTotals& totals)
{
    const uint16_t port = static_cast<uint16_t>(kMulticastPort);
    if (pair.sendFirst) {
        if (!sendDatagram(sender, kMulticastGroup, port, pair.first.data(), pair.first.size())) return false;
        ++totals.datagrams;
    }
    if (pair.sendSecond) {
        if (!sendDatagram(sender, kMulticastGroup, port, pair.second.data(), pair.second.size())) return false;
        ++totals.datagrams;
    }
    ++totals.pairs;
    return true;
}

// Pair k leaves at start + k / rate, however long building and sending the
// earlier pairs took, so the rate holds over a long run.
SendTotals sendPairs(SocketHandle sender, const SimOptions& options)
{
    SendTotals totals;
    SimPair pair;
    const Clock::time_point start = Clock::now();
    for (uint64_t k = 0; options.count < 0 || k < static_cast<uint64_t>(options.count); ++k) {
        const std::chrono::duration<double> offset(static_cast<double>(k) / options.rate);
        if (!sleepUntilOrStop(start + std::chrono::duration_cast<Clock::duration>(offset))) break;
        buildPair(options, k, pair);
        if (!sendPair(sender, pair, totals)) {
            std::cerr << "fanview-sim: sending data set " << (k % 256) << " failed: " << lastSocketError()
                      << "; stopping" << std::endl;
            totals.failed = true;
            break;
        }
    }
    return totals;
}

}  // namespace

int main(int argc, char** argv)
{
    prepareConsole();
    SimOptions options;
    CLI::App app("", "fanview-sim");
    const int status = answerToolCommandLine(app, readSimOptions(app, std::vector<std::string>(argv + 1, argv + argc), options));
    if (status >= 0) return status;

    const SocketHandle sender = openMulticastSender(options.ttl);
    if (sender == kNoSocket) {
        std::cerr << "fanview-sim: cannot open the sending socket: " << lastSocketError() << std::endl;
        return 1;
    }
    if (!options.source.empty() && !bindSender(sender, options.source.c_str())) {
        std::cerr << "fanview-sim: cannot send from " << options.source << ": " << lastSocketError() << std::endl;
        closeSocket(sender);
        return 1;
    }
    installStopSignalHandlers();
    printStartLines(options);
    const SendTotals totals = sendPairs(sender, options);
    closeSocket(sender);
    std::clog << "Sent " << totals.pairs << " pairs (" << totals.datagrams << " datagrams)" << std::endl;
    return totals.failed ? 1 : 0;
}
