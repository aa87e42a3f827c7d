#include "intake/pair_ring.hpp"

#include <atomic>
#include <cstring>

namespace {

// Six buffers of kPacketCapacity bytes, zero-filled at program start and
// living as long as the program; static storage keeps them off the heap.
PacketPair slots[kRingSlots];
std::atomic<uint8_t> writeIndex{0};
std::atomic<uint8_t> readIndex{0};

uint8_t nextIndex(uint8_t index) { return static_cast<uint8_t>(index == kRingSlots - 1 ? 0 : index + 1); }

}  // namespace

PacketPair& writeSlot() { return slots[writeIndex.load(std::memory_order_relaxed)]; }

bool publishPair()
{
    const uint8_t next = nextIndex(writeIndex.load(std::memory_order_relaxed));
    // Acquire pairs with releasePair: the display loop's reads of a freed
    // slot happen before the receiver writes into it again.
    if (next == readIndex.load(std::memory_order_acquire)) return false;
    // Release: both buffers of the slot are visible before the slot is.
    writeIndex.store(next, std::memory_order_release);
    return true;
}

PacketPair* waitForPair(WaitHook betweenLooks)
{
    const uint8_t read = readIndex.load(std::memory_order_relaxed);
    while (writeIndex.load(std::memory_order_acquire) == read) {
        if (betweenLooks && !betweenLooks()) return nullptr;
    }
    return &slots[read];
}

void releasePair()
{
    const uint8_t next = nextIndex(readIndex.load(std::memory_order_relaxed));
    readIndex.store(next, std::memory_order_release);
}

uint8_t ringWriteIndex() { return writeIndex.load(std::memory_order_acquire); }
uint8_t ringReadIndex() { return readIndex.load(std::memory_order_acquire); }

void resetPairRing()
{
    std::memset(slots, 0, sizeof slots);
    writeIndex.store(0, std::memory_order_relaxed);
    readIndex.store(0, std::memory_order_relaxed);
}
