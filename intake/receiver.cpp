#include "intake/receiver.hpp"

#include <chrono>
#include <iostream>

#include "platform/clock.hpp"
#include "platform/stop_signals.hpp"

namespace {

void countPass(Receiver& receiver, PairStep step, bool lostRingFull)
{
    const std::lock_guard<std::mutex> lock(receiver.countsLock);
    countPairStep(receiver.counts.steps, step);
    if (lostRingFull) ++receiver.counts.pairsLostRingFull;
}

void countFailedReceive(Receiver& receiver, const ReceiveResult& result)
{
    const std::lock_guard<std::mutex> lock(receiver.countsLock);
    if (result.status == ReceiveStatus::timedOut) {
        ++receiver.counts.receiveTimeouts;
    } else {
        ++receiver.counts.receiveErrors;
    }
}

void receiverLoop(Receiver& receiver)
{
    if (receiver.lines == ReceiverLines::viewer) std::clog << "Starting packet capture from ethernet" << std::endl;
    while (receiver.receiving.load(std::memory_order_acquire)) receivePair(receiver);
}

}  // namespace

bool openMulticastSocket(Receiver& receiver, ReceiverLines lines, const std::string& source)
{
    receiver.lines = lines;
    // Without the time-out a receive would block until the next datagram, and
    // stopReceiver's join would wait for it: forever, if the sensor is off.
    receiver.socket = source.empty()
                          ? openMulticastReceiver(kMulticastGroup, kMulticastPort, kReceiveTimeoutMs,
                                                  lines == ReceiverLines::viewer)
                          : openSourceReceiver(kMulticastGroup, kMulticastPort, source.c_str(), kReceiveTimeoutMs);
    return receiver.socket != kNoSocket;
}

void startReceiver(Receiver& receiver)
{
    // What queued while the program started up is older than start-up and
    // torn (the system's buffer keeps only the first few datagrams after the
    // join): shown, it would be a stale picture and then a jump. So the first
    // pair is the first one sent from here on.
    discardQueuedDatagrams(receiver.socket);
    receiver.receiving.store(true, std::memory_order_release);
    receiver.thread = startThreadWithoutStopSignals([&receiver] { receiverLoop(receiver); });
}

void askReceiverToStop(Receiver& receiver) { receiver.receiving.store(false, std::memory_order_release); }

void stopReceiver(Receiver& receiver)
{
    askReceiverToStop(receiver);
    if (receiver.thread.joinable()) receiver.thread.join();
}

void closeMulticastSocket(Receiver& receiver)
{
    closeSocket(receiver.socket);
    receiver.socket = kNoSocket;
}

LinkCounts linkCounts(const Receiver& receiver)
{
    const std::lock_guard<std::mutex> lock(receiver.countsLock);
    return receiver.counts;
}

bool receivePacket(Receiver& receiver, PacketBuffer& packet)
{
    const ReceiveResult result = receiveDatagram(receiver.socket, packet.bytes, kPacketCapacity);
    if (result.status == ReceiveStatus::received) {
        packet.length = result.length;
        packet.arrivalTicks = readTickCount();  // a few tens of nanoseconds against a 64 KB receive
        return true;
    }
    // A failed receive is not a packet: nothing old in the buffer may pass
    // for new data.
    packet.length = 0;
    packet.arrivalTicks = 0;
    countFailedReceive(receiver, result);
    if (receiver.lines == ReceiverLines::viewer)
        reportReceiveFailure(result);
    else if (result.status != ReceiveStatus::timedOut)
        std::clog << "Cannot receive from the sensor's group: " << socketErrorText(result.errorCode) << std::endl;
    std::this_thread::sleep_for(std::chrono::milliseconds(kReceiveErrorPauseMs));
    return false;
}

void receivePair(Receiver& receiver, PacketSource receive)
{
    PacketPair& slot = writeSlot(receiver.ring);
    for (;;) {
        PacketBuffer& packet = packetFor(receiver.sequence, slot);
        if (!(receive != nullptr ? receive(packet) : receivePacket(receiver, packet))) {
            abandonPair(receiver.sequence);
            return;
        }
        const PairStep step = advancePairSequence(receiver.sequence, slot);
        if (step == PairStep::opened) continue;
        const bool lostRingFull = step == PairStep::complete && !publishPair(receiver.ring);
        if (const char* message = pairStepMessage(step)) std::clog << message << std::endl;
        countPass(receiver, step, lostRingFull);
        return;
    }
}

void resetReceiver(Receiver& receiver)
{
    receiver.socket = kNoSocket;
    receiver.lines = ReceiverLines::viewer;
    receiver.receiving.store(false);
    receiver.sequence = PairSequence{};
    const std::lock_guard<std::mutex> lock(receiver.countsLock);
    receiver.counts = LinkCounts{};
}

Receiver& viewerReceiver()
{
    static Receiver receiver(viewerRing());
    return receiver;
}

bool openMulticastSocket() { return openMulticastSocket(viewerReceiver(), ReceiverLines::viewer); }
bool openMulticastSocket(ReceiverLines lines) { return openMulticastSocket(viewerReceiver(), lines); }
void startReceiver() { startReceiver(viewerReceiver()); }
void stopReceiver() { stopReceiver(viewerReceiver()); }
void closeMulticastSocket() { closeMulticastSocket(viewerReceiver()); }
LinkCounts linkCounts() { return linkCounts(viewerReceiver()); }
bool receivePacket(PacketBuffer& packet) { return receivePacket(viewerReceiver(), packet); }
void receivePair(PacketSource receive) { receivePair(viewerReceiver(), receive); }
SocketHandle receiverSocket() { return viewerReceiver().socket; }
void resetReceiver() { resetReceiver(viewerReceiver()); }
