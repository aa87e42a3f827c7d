// Three-slot ring that hands complete pairs from the receiver thread to the
// display loop without copying and without locks.
//
// writeIndex: the receiver's work slot; written only by the receiver thread.
// readIndex: the oldest published slot; written only by the display thread.
// The ring is empty when the two are equal; the receiver never advances
// writeIndex onto readIndex, so the slot being shown is never written.
#pragma once

#include <cstdint>

#include "intake/packet.hpp"

constexpr int kRingSlots = 3;

// Receiver thread: the slot to receive into. It stays the receiver's until a
// publishPair advances writeIndex past it.
PacketPair& writeSlot();

// Receiver thread, after both packets of the work slot passed the pair rules.
// On a full ring nothing changes and it returns false: the pair stays
// unpublished and the next pair overwrites it.
bool publishPair();

// Display thread: called between looks at an empty ring. Returning false
// abandons the wait.
using WaitHook = bool (*)();

// Display thread: the pair at readIndex, once the ring is not empty. Without
// a hook it polls without sleeping; with one it calls the hook between looks
// and returns nullptr when the hook ends the wait.
PacketPair* waitForPair(WaitHook betweenLooks = nullptr);

// Display thread, after the last read of the pair from waitForPair.
void releasePair();

// Current indices, for tests and diagnostics.
uint8_t ringWriteIndex();
uint8_t ringReadIndex();

// Empties the ring and zero-fills its buffers, as at program start. Only
// while no thread uses the ring (tests).
void resetPairRing();
