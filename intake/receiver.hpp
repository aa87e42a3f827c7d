// Multicast pair receiver: the socket joined to the sensor's group and the
// body of the one receiver thread, which fills and publishes ring slots.
#pragma once

#include "intake/packet.hpp"

constexpr const char* kMulticastGroup = "239.0.0.1";
constexpr int kMulticastPort = 6001;
constexpr int kReceiveTimeoutMs = 3000;
constexpr int kReceiveErrorPauseMs = 1000;

// UDP socket joined to the group; set by openMulticastSocket on the display
// thread, then used only by the receiver thread until closeMulticastSocket.
extern int multicastSocket;

// Creates, binds and joins the socket, printing one line per step. On a
// failure prints the step's perror line and returns false.
bool openMulticastSocket();

// Body of the receiver thread: receive, check the pair rules, publish; returns
// once it finds `running` false at the top of a pass.
void receiverLoop();

// One datagram into `packet`; false after a failed receive has been reported
// and paused for. A received packet carries its arrival tick count; a
// failed receive leaves `packet.length` and `packet.arrivalTicks` at 0.
bool receivePacket(PacketBuffer& packet);

// Where a pass takes its datagrams: receivePacket, or a stand-in that plays
// datagrams from memory (the fuzzer). Same contract as receivePacket.
using PacketSource = bool (*)(PacketBuffer& packet);

// One pass of the receiver thread: a first packet, a second packet, the pair
// rules, then publishPair or the log line for the dropped packets. A failed
// receive ends the pass, so the next pass starts a new pair.
void receivePair(PacketSource receive);

// Releases the socket; after the receiver thread has been joined.
void closeMulticastSocket();
