#include "intake/pair_ring.hpp"

#include <cstring>

namespace {

PairRing theViewerRing;

uint8_t nextIndex(uint8_t index) { return static_cast<uint8_t>(index == kRingSlots - 1 ? 0 : index + 1); }

}  // namespace

PacketPair& writeSlot(PairRing& ring) { return ring.slots[ring.writeIndex.load(std::memory_order_relaxed)]; }

bool publishPair(PairRing& ring)
{
    const uint8_t next = nextIndex(ring.writeIndex.load(std::memory_order_relaxed));
    // Acquire pairs with releasePair: the showing thread's reads of a freed
    // slot happen before the receiver writes into it again.
    if (next == ring.readIndex.load(std::memory_order_acquire)) return false;
    // Release: both buffers of the slot are visible before the slot is.
    ring.writeIndex.store(next, std::memory_order_release);
    return true;
}

PacketPair* waitForPair(PairRing& ring, WaitHook betweenLooks)
{
    const uint8_t read = ring.readIndex.load(std::memory_order_relaxed);
    while (ring.writeIndex.load(std::memory_order_acquire) == read) {
        if (betweenLooks && !betweenLooks()) return nullptr;
    }
    return &ring.slots[read];
}

void releasePair(PairRing& ring)
{
    const uint8_t next = nextIndex(ring.readIndex.load(std::memory_order_relaxed));
    ring.readIndex.store(next, std::memory_order_release);
}

uint8_t ringWriteIndex(const PairRing& ring) { return ring.writeIndex.load(std::memory_order_acquire); }
uint8_t ringReadIndex(const PairRing& ring) { return ring.readIndex.load(std::memory_order_acquire); }

void resetPairRing(PairRing& ring)
{
    std::memset(static_cast<void*>(ring.slots), 0, sizeof ring.slots);
    ring.writeIndex.store(0, std::memory_order_relaxed);
    ring.readIndex.store(0, std::memory_order_relaxed);
}

PairRing& viewerRing() { return theViewerRing; }
PacketPair& writeSlot() { return writeSlot(theViewerRing); }
bool publishPair() { return publishPair(theViewerRing); }
PacketPair* waitForPair(WaitHook betweenLooks) { return waitForPair(theViewerRing, betweenLooks); }
void releasePair() { releasePair(theViewerRing); }
uint8_t ringWriteIndex() { return ringWriteIndex(theViewerRing); }
uint8_t ringReadIndex() { return ringReadIndex(theViewerRing); }
void resetPairRing() { resetPairRing(theViewerRing); }
