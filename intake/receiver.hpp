// Multicast pair receiver: the socket joined to the sensor's group and the
// receiver thread, which receives each datagram straight into a ring slot and
// publishes the pairs that pass the pair rules (intake/packet.hpp). The rules
// and their log lines live there; this file keeps what is about the socket:
// the receive, its time-out and the pause after a failure, and the rule that
// a failed receive leaves no stale bytes behind.
//
// A Receiver is a value: the viewer keeps one (viewerReceiver; the calls
// without a receiver use it, on the viewer's ring), and a program that tells
// several sensors apart holds one per sensor, each on its own ring and
// joined to the group for its sensor's source address only.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "intake/packet.hpp"
#include "intake/pair_ring.hpp"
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

// What the receiver thread has seen since it started (any thread may ask; a
// copy taken under a lock).
struct LinkCounts {
    PairStepCounts steps;          // complete pairs and the drops by the pair rules
    uint64_t pairsLostRingFull = 0;  // complete pairs the ring had no room for
    uint64_t receiveTimeouts = 0;
    uint64_t receiveErrors = 0;      // failed receives other than time-outs
};

struct Receiver {
    explicit Receiver(PairRing& ring) : ring(ring) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    PairRing& ring;  // where the pairs go; the receiver thread writes its work slot
    // Set by openMulticastSocket before the thread starts, then used only by
    // the receiver thread until closeMulticastSocket.
    SocketHandle socket = kNoSocket;
    ReceiverLines lines = ReceiverLines::viewer;
    // True while the thread is to go on. Cleared once, by stopReceiver
    // (release order); the thread looks at it at the top of every pass (acquire).
    std::atomic<bool> receiving{false};
    std::thread thread;
    PairSequence sequence;  // receiver thread only: where the pair rules stand between passes
    mutable std::mutex countsLock;
    LinkCounts counts;  // receiver thread writes, any thread reads, under countsLock
};

// Creates, binds and joins the socket, writing `lines` from here on. With a
// `source` (dotted decimal) only that sender's datagrams are received. The
// viewer's lines say each step; on a failure the step's perror line is
// printed and false returned. Before startReceiver.
bool openMulticastSocket(Receiver& receiver, ReceiverLines lines, const std::string& source = std::string());

// Drops the datagrams queued on the socket so far, then starts the receiver
// thread (it never takes a stop signal): it receives, applies the pair rules
// and publishes until stopReceiver. Datagrams sent once it has returned are
// received.
void startReceiver(Receiver& receiver);

// Asks the receiver thread to end and joins it. It looks at the request at
// the top of every pass, so this waits for the pass under way: up to one
// receive time-out and its pause while the sensor is silent.
void stopReceiver(Receiver& receiver);

// Only asks (stopReceiver then joins): receivers asked together end
// together, within one time-out and pause, however many there are.
void askReceiverToStop(Receiver& receiver);

// Releases the socket; after stopReceiver.
void closeMulticastSocket(Receiver& receiver);

LinkCounts linkCounts(const Receiver& receiver);

// One datagram from the receiver's socket into `packet`; false after a
// failed receive has been reported and paused for. A received packet carries
// its arrival tick count; a failed receive leaves `packet.length` and
// `packet.arrivalTicks` at 0.
bool receivePacket(Receiver& receiver, PacketBuffer& packet);

// Where a pass takes its datagrams: a stand-in that plays datagrams from
// memory (the fuzzer, tests), with receivePacket's contract; nullptr: the
// receiver's socket.
using PacketSource = bool (*)(PacketBuffer& packet);

// One pass of the receiver thread: datagrams into the ring's work slot
// through the pair rules until a pair is published or dropped (then the
// pair rules' log line is written), or a receive fails (an opened pair is
// then abandoned, so the next pass starts a new pair).
void receivePair(Receiver& receiver, PacketSource receive = nullptr);

// Back to the state it was made in: no socket, no pair opened, counts at 0,
// no thread asked to end. Only while no receiver thread runs (tests).
void resetReceiver(Receiver& receiver);

// The viewer's one receiver, on viewerRing(), and the same calls on it.
Receiver& viewerReceiver();
bool openMulticastSocket();
bool openMulticastSocket(ReceiverLines lines);
void startReceiver();
void stopReceiver();
void closeMulticastSocket();
LinkCounts linkCounts();
bool receivePacket(PacketBuffer& packet);
void receivePair(PacketSource receive);
SocketHandle receiverSocket();  // benchmarks tune its buffer
void resetReceiver();
