// The receiver over loopback: how fast it takes 64 KB pairs into the ring,
// against a bare recvfrom loop, and how many pairs it loses at a steady rate.
// Opens sockets: run only inside the private namespace,
//
//   scripts/netns-run build-bench/bench/intake/receiver_bench
//
// BM_ReceiverAgainstBareLoop: every round queues a burst of pairs in a socket
// whose receive buffer holds them all and drains it twice, in turns, each on
// a thread of its own: with a bare recvfrom loop into one buffer, and with
// the receiver thread's passes into the ring (nobody takes pairs: the ring
// stays full after two, as in the viewer while pairs come faster than its
// passes). Each rate is pairs over the time from the first packet's arrival
// to the last one's, so neither the sending nor the thread's start counts.
// Counters: the median rates over the rounds, and the median of the rounds'
// ratios.
//
// BM_ReceiverLoss/<pairs per second>: the receiver as the viewer opens it
// (default receive buffer) while an in-process sender sends pairs on a steady
// schedule and this thread takes each pair at once. Counters: pairs sent,
// taken, and the share lost.
#include <benchmark/benchmark.h>

#include <ifaddrs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "intake/pair_ring.hpp"
#include "intake/receiver.hpp"
#include "platform/clock.hpp"
#include "platform/udp_socket.hpp"
#include "support/test_packets.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// 256 beams x 255 samples: 65299-byte datagrams.
constexpr uint16_t kBeams = 256;
constexpr uint16_t kSamples = 255;
constexpr int kBurstPairs = 250;
constexpr int kRounds = 51;
constexpr int kBurstBufferBytes = 128 << 20;  // the kernel counts about twice the payload
constexpr std::chrono::milliseconds kQuietEnd(300);
constexpr std::chrono::milliseconds kDeliverySettle(20);  // no pair for this long: the traffic is over

bool loopbackOnly()
{
    ifaddrs* addresses = nullptr;
    if (getifaddrs(&addresses) != 0) return false;
    std::set<std::string> names;
    for (ifaddrs* a = addresses; a != nullptr; a = a->ifa_next) names.insert(a->ifa_name);
    freeifaddrs(addresses);
    return names == std::set<std::string>{"lo"};
}

// The two datagrams of data set `number`.
struct BenchPair {
    std::vector<uint8_t> first, second;
};

BenchPair makeBenchPair(uint8_t number)
{
    const std::vector<uint8_t> image(kBeams * kSamples, static_cast<uint8_t>(number * 3));
    return {makePacket(fanHeader(number, 0, kBeams, kSamples, 65.0f), image),
            makePacket(fanHeader(number, 1, kBeams, kSamples, 65.0f), image)};
}

void sendPair(SocketHandle sender, const BenchPair& pair)
{
    sendDatagram(sender, kMulticastGroup, kMulticastPort, pair.first.data(), pair.first.size());
    sendDatagram(sender, kMulticastGroup, kMulticastPort, pair.second.data(), pair.second.size());
}

// SO_RCVBUFFORCE passes the system's cap on receive buffers; the namespace's
// root may use it.
void enlargeReceiveBuffer(SocketHandle socketHandle)
{
    const int fd = static_cast<int>(socketHandle);
    const int bytes = kBurstBufferBytes;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) < 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

double secondsBetween(int64_t fromTicks, int64_t toTicks)
{
    return static_cast<double>(toTicks - fromTicks) / readTickFrequency();
}

// One drained burst: receives counted from the first arrival to the last,
// over the time between them.
struct Drain {
    int receives = 0;  // datagrams received after the first
    double seconds = 0.0;
    bool whole = false;  // every datagram of the burst arrived

    double pairsPerSecond() const { return seconds > 0.0 ? receives / 2.0 / seconds : 0.0; }
};

// Sends the burst and lets the system finish delivering it: on loopback the
// last datagrams reach the socket's queue after sendto has returned.
void queueBurst(SocketHandle sender, const std::vector<BenchPair>& burst)
{
    for (const BenchPair& pair : burst) sendPair(sender, pair);
    std::this_thread::sleep_for(kDeliverySettle);
}

// Receives `expected` datagrams into one buffer; stops early after a
// receive time-out.
void bareReceiveLoop(SocketHandle socketHandle, int expected, int& received, int64_t& first, int64_t& last)
{
    static uint8_t buffer[kPacketCapacity];
    while (received < expected && recvfrom(static_cast<int>(socketHandle), buffer, kPacketCapacity, 0, nullptr, nullptr) >= 0) {
        if (received++ == 0) first = readTickCount();
    }
    last = readTickCount();
}

// On a thread of its own, like the receiver, so both start alike.
Drain drainWithBareLoop(SocketHandle sender, const std::vector<BenchPair>& burst)
{
    const SocketHandle socketHandle =
        openMulticastReceiver(kMulticastGroup, kMulticastPort, static_cast<int>(kQuietEnd.count()), false);
    enlargeReceiveBuffer(socketHandle);
    queueBurst(sender, burst);

    const int expected = 2 * static_cast<int>(burst.size());
    int received = 0;
    int64_t first = 0, last = 0;
    std::thread loop(bareReceiveLoop, socketHandle, expected, std::ref(received), std::ref(first), std::ref(last));
    loop.join();
    closeSocket(socketHandle);
    Drain drain;
    drain.whole = received == expected;
    if (drain.whole) {
        drain.receives = received - 1;
        drain.seconds = secondsBetween(first, last);
    }
    return drain;
}

std::atomic<bool> sending{false};  // a steady sender is still at work
Clock::time_point quietDeadline;

bool beforeQuietDeadline()
{
    std::this_thread::yield();
    const Clock::time_point now = Clock::now();
    if (sending.load(std::memory_order_relaxed)) quietDeadline = now + kQuietEnd;
    return now < quietDeadline;
}

// Takes and releases pairs as they are published until no sender is at work
// and the traffic has been quiet for kQuietEnd.
int takePairsUntilQuiet()
{
    int taken = 0;
    quietDeadline = Clock::now() + kQuietEnd;
    while (waitForPair(beforeQuietDeadline) != nullptr) {
        releasePair();
        ++taken;
        quietDeadline = Clock::now() + kQuietEnd;
    }
    return taken;
}

// The viewer's receiver, opened as the viewer opens it, on its own thread.
class RunningReceiver {
public:
    RunningReceiver(bool roomForBurst)
    {
        resetPairRing();
        resetReceiver();
        if (!openMulticastSocket()) std::abort();
        if (roomForBurst) enlargeReceiveBuffer(receiverSocket());
    }

    // As the viewer starts it: what is queued on the socket is dropped first.
    void start() { startReceiver(); }

    // The receiver thread's passes on a thread of this benchmark, without the
    // start's drop, so that they take a burst already queued.
    void startOnQueue()
    {
        passing = true;
        passes = std::thread([this] {
            while (passing.load(std::memory_order_acquire)) receivePair(receivePacket);
        });
    }

    // A datagram too short to open a pair ends the pass the thread waits in.
    void stop(SocketHandle sender)
    {
        std::thread stopping([this] {
            if (passes.joinable()) {
                passing.store(false, std::memory_order_release);
                passes.join();
            } else {
                stopReceiver();
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const uint8_t stopper = 0;
        sendDatagram(sender, kMulticastGroup, kMulticastPort, &stopper, 1);
        stopping.join();
        closeMulticastSocket();
    }

private:
    std::atomic<bool> passing{false};
    std::thread passes;
};

// Waits until the socket's queue is empty: the receive of the last datagram
// has begun.
void waitUntilQueueEmpty(SocketHandle socketHandle)
{
    int nextLength = 1;
    while (ioctl(static_cast<int>(socketHandle), FIONREAD, &nextLength) == 0 && nextLength > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(2000));
}

// Nobody takes a pair: the first two fill the ring, and every later pair is
// received into the work slot and left unpublished, as in the viewer while
// pairs come faster than its passes.
Drain drainWithReceiver(SocketHandle sender, const std::vector<BenchPair>& burst)
{
    RunningReceiver receiver(true);
    queueBurst(sender, burst);
    receiver.startOnQueue();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    waitUntilQueueEmpty(receiverSocket());
    receiver.stop(sender);  // after the pass in progress: the burst's last pair

    Drain drain;
    PacketPair* oldest = waitForPair([] { return false; });
    const PacketPair& last = writeSlot();
    const int pairs = static_cast<int>(burst.size());
    // The datagram that stopped the thread may have gone into the first buffer.
    drain.whole = oldest != nullptr && oldest->first.bytes[0] == burst.front().first[0] &&
                  last.second.bytes[0] == burst.back().second[0];
    if (drain.whole) {
        drain.receives = 2 * pairs - 1;
        drain.seconds = secondsBetween(oldest->first.arrivalTicks, last.second.arrivalTicks);
    }
    return drain;
}

double median(std::vector<double> values)
{
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Messages of the receiver (start-up lines, the stopping datagram's "Skipping
// one packet to get sync") are not part of the figures.
class DiscardBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

DiscardBuffer discard;

void BM_ReceiverAgainstBareLoop(benchmark::State& state)
{
    if (!loopbackOnly()) {
        state.SkipWithError("not in a private network namespace: run through scripts/netns-run");
        return;
    }
    const SocketHandle sender = openMulticastSender(0);
    std::vector<BenchPair> burst;
    for (int k = 0; k < kBurstPairs; ++k) burst.push_back(makeBenchPair(static_cast<uint8_t>(k)));
    std::vector<double> bare, receiver, ratios;
    int partialBursts = 0;
    bool bareFirst = true;  // taking turns, so neither side always follows the other
    for (auto _ : state) {
        Drain bareDrain, receiverDrain;
        if (bareFirst) bareDrain = drainWithBareLoop(sender, burst);
        receiverDrain = drainWithReceiver(sender, burst);
        if (!bareFirst) bareDrain = drainWithBareLoop(sender, burst);
        bareFirst = !bareFirst;
        partialBursts += (bareDrain.whole ? 0 : 1) + (receiverDrain.whole ? 0 : 1);
        bare.push_back(bareDrain.pairsPerSecond());
        receiver.push_back(receiverDrain.pairsPerSecond());
        if (bare.back() > 0.0) ratios.push_back(receiver.back() / bare.back());
        state.SetIterationTime(receiverDrain.seconds);
    }
    closeSocket(sender);
    state.counters["bare pairs/s"] = median(bare);
    state.counters["receiver pairs/s"] = median(receiver);
    // Each round's two drains ran side by side in time, under the same load
    // from the rest of the machine: their ratio is the steadier figure.
    state.counters["ratio"] = median(ratios);
    state.counters["partial bursts"] = partialBursts;
}
BENCHMARK(BM_ReceiverAgainstBareLoop)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

// Sends `count` pairs at `rate` pairs per second, on an absolute schedule.
void sendSteadily(SocketHandle sender, double rate, int count)
{
    std::vector<BenchPair> pairs;
    for (int k = 0; k < 256; ++k) pairs.push_back(makeBenchPair(static_cast<uint8_t>(k)));
    const Clock::time_point start = Clock::now();
    for (int k = 0; k < count; ++k) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(k / rate)));
        sendPair(sender, pairs[k % 256]);
    }
    sending.store(false);
}

void BM_ReceiverLoss(benchmark::State& state)
{
    if (!loopbackOnly()) {
        state.SkipWithError("not in a private network namespace: run through scripts/netns-run");
        return;
    }
    const double rate = static_cast<double>(state.range(0));
    const int count = static_cast<int>(state.range(0) * state.range(1));
    const SocketHandle sender = openMulticastSender(0);
    int taken = 0;
    for (auto _ : state) {
        RunningReceiver receiver(false);
        receiver.start();
        const Clock::time_point start = Clock::now();
        sending.store(true);
        std::thread steadySender(sendSteadily, sender, rate, count);
        taken = takePairsUntilQuiet();
        steadySender.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start - kQuietEnd).count());
        receiver.stop(sender);
    }
    closeSocket(sender);
    state.counters["sent"] = count;
    state.counters["taken"] = taken;
    state.counters["lost share"] = 1.0 - static_cast<double>(taken) / count;
}
// Rate (pairs per second) and seconds of traffic.
BENCHMARK(BM_ReceiverLoss)
    ->ArgNames({"rate", "seconds"})
    ->Args({30, 6})
    ->Args({100, 4})
    ->Args({1000, 3})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    std::clog.rdbuf(&discard);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
