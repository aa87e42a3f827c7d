// Multicast pair receiver: the socket joined to the sensor's group and the one
// receiver thread, which receives each datagram straight into a ring slot and
// publishes the pairs that pass the pair rules (intake/packet.hpp). The rules
// and their log lines live there; this file keeps what is about the socket:
// the receive, its time-out and the pause after a failure, and the rule that
// a failed receive leaves no stale bytes behind.
#pragma once

#include <cstdint>

#include "intake/packet.hpp"
#include "platform/udp_socket.hpp"

// The group, the port and the receive time-out: intake/packet.hpp.
constexpr int kReceiveErrorPauseMs = 1000;

// What the receiver writes on the console.
enum class ReceiverLines {
    // The viewer's own: a line per set-up step, "Starting packet capture from
    // ethernet", every failed receive in its perror form, the pair rules' lines.
    viewer,
    // For a tool that says in its own words what it does: the failing set-up
    // step's perror line, a failed receive other than a time-out (a silent
    // sensor is counted in linkCounts, not written), the pair rules' lines.
    failuresOnly,
};

// Creates, binds and joins the socket, printing one line per step. On a
// failure prints the step's perror line and returns false. Before
// startReceiver.
bool openMulticastSocket();
// The same, writing `lines` from here on (resetReceiver: back to the viewer's).
bool openMulticastSocket(ReceiverLines lines);

// Drops the datagrams queued on the socket so far, then starts the receiver
// thread (it never takes a stop signal): it receives, applies the pair rules
// and publishes until stopReceiver. Datagrams sent once it has returned are
// received.
void startReceiver();

// Asks the receiver thread to end and joins it. It looks at the request at
// the top of every pass, so this waits for the pass under way: up to one
// receive time-out and its pause while the sensor is silent.
void stopReceiver();

// Releases the socket; after stopReceiver.
void closeMulticastSocket();

// What the receiver thread has seen since the program started (any thread
// may ask; a copy taken under a lock).
struct LinkCounts {
    PairStepCounts steps;          // complete pairs and the drops by the pair rules
    uint64_t pairsLostRingFull = 0;  // complete pairs the ring had no room for
    uint64_t receiveTimeouts = 0;
    uint64_t receiveErrors = 0;      // failed receives other than time-outs
};

LinkCounts linkCounts();

// One datagram into `packet`; false after a failed receive has been reported
// and paused for. A received packet carries its arrival tick count; a
// failed receive leaves `packet.length` and `packet.arrivalTicks` at 0.
bool receivePacket(PacketBuffer& packet);

// Where a pass takes its datagrams: receivePacket, or a stand-in that plays
// datagrams from memory (the fuzzer, tests). Same contract as receivePacket.
using PacketSource = bool (*)(PacketBuffer& packet);

// One pass of the receiver thread: datagrams into the ring's work slot
// through the pair rules until a pair is published or dropped (then the
// pair rules' log line is written), or a receive fails (an opened pair is
// then abandoned, so the next pass starts a new pair).
void receivePair(PacketSource receive);

// The socket openMulticastSocket opened (benchmarks tune its buffer).
SocketHandle receiverSocket();

// Back to the state at program start: no socket, no pair opened, counts at 0,
// no thread asked to end. Only while no receiver thread runs (tests).
void resetReceiver();
