// Three-slot ring that hands complete pairs from a receiver thread to the
// thread that shows them, without copying and without locks.
//
// writeIndex: the receiver's work slot; written only by the receiver thread.
// readIndex: the oldest published slot; written only by the showing thread
// (the viewer's display loop, a fanview-web sensor's composition loop).
// The ring is empty when the two are equal; the receiver never advances
// writeIndex onto readIndex, so the slot being shown is never written.
//
// The viewer keeps one ring (viewerRing; the functions without a ring use
// it); a program that receives several sensors holds a PairRing for each.
#pragma once

#include <atomic>
#include <cstdint>

#include "intake/packet.hpp"

constexpr int kRingSlots = 3;

struct PairRing {
    PacketPair slots[kRingSlots] = {};  // six buffers of kPacketCapacity bytes, zero-filled
    std::atomic<uint8_t> writeIndex{0};  // receiver thread
    std::atomic<uint8_t> readIndex{0};   // showing thread
};

// Receiver thread: the slot to receive into. It stays the receiver's until a
// publishPair advances writeIndex past it.
PacketPair& writeSlot(PairRing& ring);

// Receiver thread, after both packets of the work slot passed the pair rules.
// On a full ring nothing changes and it returns false: the pair stays
// unpublished and the next pair overwrites it.
bool publishPair(PairRing& ring);

// Showing thread: called between looks at an empty ring. Returning false
// abandons the wait.
using WaitHook = bool (*)();

// Showing thread: the pair at readIndex, once the ring is not empty. Without
// a hook it polls without sleeping; with one it calls the hook between looks
// and returns nullptr when the hook ends the wait.
PacketPair* waitForPair(PairRing& ring, WaitHook betweenLooks = nullptr);

// Showing thread, after the last read of the pair from waitForPair.
void releasePair(PairRing& ring);

// Current indices, for tests and diagnostics.
uint8_t ringWriteIndex(const PairRing& ring);
uint8_t ringReadIndex(const PairRing& ring);

// Empties the ring and zero-fills its buffers, as when it was made. Only
// while no thread uses the ring (tests).
void resetPairRing(PairRing& ring);

// The viewer's one ring, living as long as the program (static storage keeps
// its 393 KB off the heap), and the same calls on it.
PairRing& viewerRing();
PacketPair& writeSlot();
bool publishPair();
PacketPair* waitForPair(WaitHook betweenLooks = nullptr);
void releasePair();
uint8_t ringWriteIndex();
uint8_t ringReadIndex();
void resetPairRing();
