// Two ways to take several heads off one group, measured side by side:
//
//   per-sensor  what fanview-web does: a socket per head joined for that
//               head's sender only (source-specific membership), its own
//               receiver thread receiving straight into its ring, and a
//               socket of its own counting every other sender;
//   one-socket  one socket joined for every sender and one thread that
//               receives each datagram into a scratch buffer, looks its
//               sender up and copies it into that head's ring through the
//               head's pair rules (or counts it as a stranger's).
//
// Each head's ring is drained by a thread of its own, as a composition
// thread would (without composing). Run inside the private namespace while
// the heads and a stranger send (bench/e2e/web_sensors.py starts them):
//
//   sensor_receivers_bench per-sensor|one-socket ADDRESS...
//
// It prints "ready" once its sockets are joined, receives until SIGTERM or
// SIGINT, then prints one JSON line: each head's pairs taken and dropped by
// the pair rules, the strangers' datagrams counted, and the process's
// processor seconds per second over the run.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "intake/packet.hpp"
#include "intake/pair_ring.hpp"
#include "intake/receiver.hpp"
#include "intake/unknown_senders.hpp"
#include "platform/clock.hpp"
#include "platform/stop_signals.hpp"
#include "platform/udp_socket.hpp"
#include "tools/common/ipv4_text.hpp"

namespace {

std::atomic<bool> showing{true};

bool keepShowing()
{
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return showing.load();
}

struct Head {
    explicit Head(std::string address) : address(std::move(address)), receiver(ring) {}
    std::string address;
    uint32_t bits = 0;  // network byte order
    PairRing ring;
    Receiver receiver;       // per-sensor
    PairSequence sequence;   // one-socket: the pair rules' state, on the one thread
    PairStepCounts steps;    // one-socket
    std::atomic<uint64_t> taken{0};
    std::thread shower;
};

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void show(Head& head)
{
    while (PacketPair* pair = waitForPair(head.ring, keepShowing)) {
        (void)pair;
        ++head.taken;
        releasePair(head.ring);
    }
}

// The one-socket design's thread: every datagram of the group through one
// buffer, then to its head.
void receiveAll(SocketHandle socket, std::vector<std::unique_ptr<Head>>& heads, std::atomic<bool>& receiving,
                uint64_t& strangers)
{
    auto scratch = std::make_unique<PacketBuffer>();
    while (receiving.load()) {
        const ReceiveResult result = receiveDatagram(socket, scratch->bytes, kPacketCapacity);
        if (result.status != ReceiveStatus::received) continue;
        Head* head = nullptr;
        for (const std::unique_ptr<Head>& candidate : heads)
            if (candidate->bits == result.source) head = candidate.get();
        if (head == nullptr) {
            ++strangers;
            continue;
        }
        PacketPair& slot = writeSlot(head->ring);
        PacketBuffer& packet = packetFor(head->sequence, slot);
        std::memcpy(packet.bytes, scratch->bytes, static_cast<size_t>(result.length));
        packet.length = result.length;
        packet.arrivalTicks = readTickCount();
        const PairStep step = advancePairSequence(head->sequence, slot);
        if (step == PairStep::opened) continue;
        if (step == PairStep::complete) publishPair(head->ring);
        countPairStep(head->steps, step);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || (std::strcmp(argv[1], "per-sensor") != 0 && std::strcmp(argv[1], "one-socket") != 0)) {
        std::fprintf(stderr, "usage: sensor_receivers_bench per-sensor|one-socket ADDRESS...\n");
        return 2;
    }
    installStopSignalHandlers();
    const bool perSensor = std::strcmp(argv[1], "per-sensor") == 0;
    std::vector<std::unique_ptr<Head>> heads;
    std::vector<std::string> named;
    for (int i = 2; i < argc; ++i) {
        heads.push_back(std::make_unique<Head>(argv[i]));
        if (!isIpv4Literal(argv[i])) {
            std::fprintf(stderr, "sensor_receivers_bench: %s is no IPv4 address\n", argv[i]);
            return 2;
        }
        heads.back()->bits = ipv4Bits(argv[i]);
        named.push_back(argv[i]);
    }

    UnknownSenders watch;
    SocketHandle one = kNoSocket;
    if (perSensor) {
        for (const std::unique_ptr<Head>& head : heads)
            if (!openMulticastSocket(head->receiver, ReceiverLines::failuresOnly, head->address)) return 1;
        if (!openUnknownSenders(watch, named)) return 1;
    } else {
        one = openMulticastReceiver(kMulticastGroup, kMulticastPort, 200, false);
        if (one == kNoSocket) return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    const double startCpu = processorSeconds();
    const auto startWall = std::chrono::steady_clock::now();
    for (const std::unique_ptr<Head>& head : heads) head->shower = std::thread(show, std::ref(*head));
    std::atomic<bool> receiving{true};
    uint64_t strangers = 0;
    std::thread oneThread;
    if (perSensor) {
        for (const std::unique_ptr<Head>& head : heads) startReceiver(head->receiver);
        startUnknownSenders(watch);
    } else {
        discardQueuedDatagrams(one);
        oneThread = startThreadWithoutStopSignals([&] { receiveAll(one, heads, receiving, strangers); });
    }
    while (!stopSignalReceived()) std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // The processor time of the receiving while it ran, before the slow stops.
    const double cpu = processorSeconds() - startCpu;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - startWall).count();
    std::string counts;
    if (perSensor) {
        for (const std::unique_ptr<Head>& head : heads) stopReceiver(head->receiver);
        stopUnknownSenders(watch);
        for (const auto& [address, count] : unknownSenderCounts(watch).senders) strangers += count.datagrams;
    } else {
        receiving.store(false);
        oneThread.join();
        closeSocket(one);
    }
    showing.store(false);
    for (const std::unique_ptr<Head>& head : heads) {
        head->shower.join();
        const PairStepCounts steps = perSensor ? linkCounts(head->receiver).steps : head->steps;
        if (perSensor) closeMulticastSocket(head->receiver);
        counts += std::string(counts.empty() ? "" : ", ") + "{\"address\": \"" + head->address +
                  "\", \"taken\": " + std::to_string(head->taken.load()) +
                  ", \"skipped\": " + std::to_string(steps.skippedForSync) +
                  ", \"wrong\": " + std::to_string(steps.mismatched) + "}";
    }
    std::printf("{\"design\": \"%s\", \"heads\": [%s], \"strangers\": %llu, \"cpu_per_second\": %.4f}\n", argv[1],
                counts.c_str(), static_cast<unsigned long long>(strangers), cpu / wall);
    return 0;
}
