#include "intake/unknown_senders.hpp"

#include <chrono>
#include <cstdio>
#include <vector>

#include "intake/packet.hpp"
#include "intake/receiver.hpp"  // kReceiveErrorPauseMs
#include "platform/clock.hpp"
#include "platform/stop_signals.hpp"

namespace {

void watchLoop(UnknownSenders& watch)
{
    // Only the header would be looked at, and not even that: a small buffer
    // takes a datagram of any length (the rest of it is dropped).
    uint8_t buffer[64];
    while (watch.watching.load(std::memory_order_acquire)) {
        const ReceiveResult result = receiveDatagram(watch.socket, buffer, sizeof buffer);
        if (result.status == ReceiveStatus::received) {
            countUnknownSender(watch, result.source, readTickCount());
        } else if (result.status == ReceiveStatus::failed) {
            // As the receiver does after a failed receive: no spinning on an error.
            std::this_thread::sleep_for(std::chrono::milliseconds(kReceiveErrorPauseMs));
        }
    }
}

}  // namespace

bool openUnknownSenders(UnknownSenders& watch, const std::vector<std::string>& named)
{
    watch.socket = openMulticastReceiver(kMulticastGroup, kMulticastPort, kReceiveTimeoutMs, false);
    if (watch.socket == kNoSocket) return false;
    for (const std::string& address : named) {
        if (!blockMulticastSource(watch.socket, kMulticastGroup, address.c_str())) {
            perror("setsockopt");
            closeSocket(watch.socket);
            watch.socket = kNoSocket;
            return false;
        }
    }
    return true;
}

void startUnknownSenders(UnknownSenders& watch)
{
    discardQueuedDatagrams(watch.socket);
    watch.watching.store(true, std::memory_order_release);
    watch.thread = startThreadWithoutStopSignals([&watch] { watchLoop(watch); });
}

void askUnknownSendersToStop(UnknownSenders& watch) { watch.watching.store(false, std::memory_order_release); }

void stopUnknownSenders(UnknownSenders& watch)
{
    askUnknownSendersToStop(watch);
    if (watch.thread.joinable()) watch.thread.join();
    closeSocket(watch.socket);
    watch.socket = kNoSocket;
}

void countUnknownSender(UnknownSenders& watch, uint32_t source, int64_t ticks)
{
    std::lock_guard<std::mutex> hold(watch.lock);
    auto found = watch.senders.find(source);
    if (found == watch.senders.end() && watch.senders.size() < kMostSendersCounted)
        found = watch.senders.emplace(source, SenderCount{}).first;
    SenderCount& count = found == watch.senders.end() ? watch.others : found->second;
    ++count.datagrams;
    count.lastTicks = ticks;
}

UnknownSenderCounts unknownSenderCounts(const UnknownSenders& watch)
{
    std::lock_guard<std::mutex> hold(watch.lock);
    return {watch.senders, watch.others};
}
