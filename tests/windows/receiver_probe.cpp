// Test helper for the receiver on the platform's real sockets, fed by a
// sender outside the process (tests/windows/receiver_test.py).
//
//   receiver_probe pairs SECONDS [HOLD]
//     The viewer's socket set-up and receiver thread; with HOLD, the line
//     "holding" once the socket is joined, then HOLD seconds before the
//     thread starts, as a slow start-up would. Every published pair
//     becomes one line on standard output, "pair N LENGTH1 LENGTH2 SUM" (SUM:
//     a 32-bit FNV-1a hash of both datagrams). After SECONDS the thread is
//     stopped and one line "counts ..." gives what it counted.
//   receiver_probe timeout
//     One receive on a socket that gets nothing: "timedOut CODE MILLISECONDS",
//     then the receiver's report of it. Then one receive on no socket at all:
//     "failed CODE" and its report.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "intake/pair_ring.hpp"
#include "intake/receiver.hpp"
#include "platform/console.hpp"
#include "platform/udp_socket.hpp"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline;

uint32_t hashBytes(uint32_t hash, const uint8_t* bytes, int32_t length)
{
    for (int32_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

const char* statusName(ReceiveStatus status)
{
    switch (status) {
    case ReceiveStatus::received: return "received";
    case ReceiveStatus::timedOut: return "timedOut";
    case ReceiveStatus::failed: return "failed";
    }
    return "?";
}

int printPairs(double seconds, double holdSeconds)
{
    if (!openMulticastSocket()) return 1;
    if (holdSeconds > 0) {
        std::printf("holding\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::duration<double>(holdSeconds));
    }
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    startReceiver();
    while (PacketPair* pair = waitForPair([] { return Clock::now() < deadline; })) {
        const uint32_t sum = hashBytes(hashBytes(2166136261u, pair->first.bytes, pair->first.length),
                                       pair->second.bytes, pair->second.length);
        std::printf("pair %u %d %d %08x\n", static_cast<unsigned>(pair->first.bytes[0]),
                    static_cast<int>(pair->first.length), static_cast<int>(pair->second.length),
                    static_cast<unsigned>(sum));
        releasePair();
    }
    stopReceiver();
    closeMulticastSocket();
    const LinkCounts counts = linkCounts();
    std::printf("counts complete=%llu lostRingFull=%llu skippedForSync=%llu mismatched=%llu "
                "imageBlockTooLarge=%llu receiveTimeouts=%llu receiveErrors=%llu\n",
                static_cast<unsigned long long>(counts.steps.complete),
                static_cast<unsigned long long>(counts.pairsLostRingFull),
                static_cast<unsigned long long>(counts.steps.skippedForSync),
                static_cast<unsigned long long>(counts.steps.mismatched),
                static_cast<unsigned long long>(counts.steps.imageBlockTooLarge),
                static_cast<unsigned long long>(counts.receiveTimeouts),
                static_cast<unsigned long long>(counts.receiveErrors));
    return 0;
}

int probeReceiveFailures()
{
    const SocketHandle socketHandle = openMulticastReceiver(kMulticastGroup, kMulticastPort, kReceiveTimeoutMs, false);
    if (socketHandle == kNoSocket) return 1;
    static uint8_t buffer[kPacketCapacity];
    const Clock::time_point start = Clock::now();
    const ReceiveResult timedOut = receiveDatagram(socketHandle, buffer, sizeof buffer);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::printf("%s %d %lld\n", statusName(timedOut.status), timedOut.errorCode,
                static_cast<long long>(waited.count()));
    reportReceiveFailure(timedOut);
    closeSocket(socketHandle);

    const ReceiveResult failed = receiveDatagram(kNoSocket, buffer, sizeof buffer);
    std::printf("%s %d\n", statusName(failed.status), failed.errorCode);
    reportReceiveFailure(failed);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    prepareConsole();
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "pairs") == 0)
        return printPairs(std::atof(argv[2]), argc == 4 ? std::atof(argv[3]) : 0.0);
    if (argc == 2 && std::strcmp(argv[1], "timeout") == 0) return probeReceiveFailures();
    std::cerr << "usage: receiver_probe pairs SECONDS [HOLD] | receiver_probe timeout\n";
    return 2;
}
