#include "intake/receiver.hpp"

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include "intake/pair_ring.hpp"
#include "platform/clock.hpp"
#include "platform/stop_signals.hpp"
#include "platform/udp_socket.hpp"

namespace {

// Set by openMulticastSocket on the display thread, then used only by the
// receiver thread until closeMulticastSocket.
SocketHandle multicastSocket = kNoSocket;
// Set with the socket, before the receiver thread starts; read by it.
ReceiverLines consoleLines = ReceiverLines::viewer;

// True while the receiver thread is to go on. Cleared once, by stopReceiver
// (release order); the thread looks at it at the top of every pass (acquire).
std::atomic<bool> receiving{false};
std::thread receiverThread;

// Receiver thread only: where the pair rules stand between passes.
PairSequence sequence;

// Written by the receiver thread, read by any thread through linkCounts.
std::mutex countsLock;
LinkCounts counts;

void countPass(PairStep step, bool lostRingFull)
{
    const std::lock_guard<std::mutex> lock(countsLock);
    countPairStep(counts.steps, step);
    if (lostRingFull) ++counts.pairsLostRingFull;
}

void countFailedReceive(const ReceiveResult& result)
{
    const std::lock_guard<std::mutex> lock(countsLock);
    if (result.status == ReceiveStatus::timedOut) {
        ++counts.receiveTimeouts;
    } else {
        ++counts.receiveErrors;
    }
}

void receiverLoop()
{
    if (consoleLines == ReceiverLines::viewer) std::clog << "Starting packet capture from ethernet" << std::endl;
    while (receiving.load(std::memory_order_acquire)) receivePair(receivePacket);
}

}  // namespace

bool openMulticastSocket() { return openMulticastSocket(ReceiverLines::viewer); }

bool openMulticastSocket(ReceiverLines lines)
{
    consoleLines = lines;
    // Without the time-out a receive would block until the next datagram, and
    // stopReceiver's join would wait for it: forever, if the sensor is off.
    multicastSocket = openMulticastReceiver(kMulticastGroup, kMulticastPort, kReceiveTimeoutMs,
                                            lines == ReceiverLines::viewer);
    return multicastSocket != kNoSocket;
}

void startReceiver()
{
    // What queued while the program started up is older than start-up and
    // torn (the system's buffer keeps only the first few datagrams after the
    // join): shown, it would be a stale picture and then a jump. So the first
    // pair is the first one sent from here on.
    discardQueuedDatagrams(multicastSocket);
    receiving.store(true, std::memory_order_release);
    receiverThread = startThreadWithoutStopSignals(receiverLoop);
}

void stopReceiver()
{
    receiving.store(false, std::memory_order_release);
    if (receiverThread.joinable()) receiverThread.join();
}

void closeMulticastSocket()
{
    closeSocket(multicastSocket);
    multicastSocket = kNoSocket;
}

LinkCounts linkCounts()
{
    const std::lock_guard<std::mutex> lock(countsLock);
    return counts;
}

bool receivePacket(PacketBuffer& packet)
{
    const ReceiveResult result = receiveDatagram(multicastSocket, packet.bytes, kPacketCapacity);
    if (result.status == ReceiveStatus::received) {
        packet.length = result.length;
        packet.arrivalTicks = readTickCount();  // a few tens of nanoseconds against a 64 KB receive
        return true;
    }
    // A failed receive is not a packet: nothing old in the buffer may pass
    // for new data.
    packet.length = 0;
    packet.arrivalTicks = 0;
    countFailedReceive(result);
    if (consoleLines == ReceiverLines::viewer)
        reportReceiveFailure(result);
    else if (result.status != ReceiveStatus::timedOut)
        std::clog << "Cannot receive from the sensor's group: " << socketErrorText(result.errorCode) << std::endl;
    std::this_thread::sleep_for(std::chrono::milliseconds(kReceiveErrorPauseMs));
    return false;
}

void receivePair(PacketSource receive)
{
    PacketPair& slot = writeSlot();
    for (;;) {
        if (!receive(packetFor(sequence, slot))) {
            abandonPair(sequence);
            return;
        }
        const PairStep step = advancePairSequence(sequence, slot);
        if (step == PairStep::opened) continue;
        const bool lostRingFull = step == PairStep::complete && !publishPair();
        if (const char* message = pairStepMessage(step)) std::clog << message << std::endl;
        countPass(step, lostRingFull);
        return;
    }
}

SocketHandle receiverSocket() { return multicastSocket; }

void resetReceiver()
{
    multicastSocket = kNoSocket;
    consoleLines = ReceiverLines::viewer;
    receiving.store(false);
    sequence = PairSequence{};
    const std::lock_guard<std::mutex> lock(countsLock);
    counts = LinkCounts{};
}
