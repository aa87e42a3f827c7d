#include "intake/receiver.hpp"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "app/driver.hpp"
#include "intake/pair_ring.hpp"
#include "platform/clock.hpp"
#include "platform/udp_socket.hpp"

int multicastSocket = -1;

bool openMulticastSocket()
{
    // POSIX sockets need no library start-up; the line stays so the console
    // reads the same on every platform.
    std::clog << "WSA Startup" << std::endl;

    std::clog << "Opening socket" << std::endl;
    multicastSocket = openUdpSocket();
    if (multicastSocket < 0) {
        perror("socket");
        return false;
    }

    std::clog << "Socket set to reuse port number" << std::endl;
    if (enableAddressReuse(multicastSocket) < 0) {
        perror("Reusing ADDR failed");
        return false;
    }

    std::clog << "Bind to socket" << std::endl;
    if (bindToAnyAddress(multicastSocket, kMulticastPort) < 0) {
        perror("bind");
        return false;
    }

    std::clog << "Socket set to join multicast group" << std::endl;
    if (joinMulticastGroup(multicastSocket, kMulticastGroup) < 0) {
        perror("setsockopt");
        return false;
    }

    // Without a time-out receives would only block longer; nothing to report.
    std::clog << "Socket set to timeout if no data available" << std::endl;
    setReceiveTimeout(multicastSocket, kReceiveTimeoutMs);
    return true;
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
    if (result.status == ReceiveStatus::timedOut) {
        perror("recvfrom: timed out");
    } else {
        perror("recvfrom: other error: code ");
        printf("%d\r\n", result.errorCode);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kReceiveErrorPauseMs));
    return false;
}

void receivePair(PacketSource receive)
{
    PacketPair& slot = writeSlot();
    if (!receive(slot.first)) return;
    if (!opensPair(slot.first.bytes, static_cast<size_t>(slot.first.length))) {
        std::clog << kSkipForSyncMessage << std::endl;
        return;
    }
    if (!receive(slot.second)) return;
    switch (checkPair(slot)) {
    case PairCheck::complete:
        publishPair();
        break;
    case PairCheck::mismatched:
        std::clog << kWrongPairMessage << std::endl;
        break;
    case PairCheck::imageBlockTooLarge:
        std::clog << kImageBlockTooLargeMessage << std::endl;
        break;
    }
}

void receiverLoop()
{
    std::clog << "Starting packet capture from ethernet" << std::endl;
    while (running.load(std::memory_order_acquire)) receivePair(receivePacket);
}

void closeMulticastSocket()
{
    closeSocket(multicastSocket);
    multicastSocket = -1;
}
