// Pairs pushed through the ring by a producer thread against a fast and a
// slow consumer. Built under ThreadSanitizer by scripts/test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "intake/pair_ring.hpp"

namespace {

constexpr uint32_t kPairs = 100000;
constexpr uint32_t kEndMark = 0xFFFFFFFFu;
constexpr int kPayload = 2000;  // bytes of pattern per packet

// Sequence number, then a pattern derived from it, then a checksum: a torn
// read of a slot shows as a mismatch.
void fillPacket(PacketBuffer& packet, uint32_t sequence, uint8_t position)
{
    std::memcpy(packet.bytes, &sequence, 4);
    packet.bytes[4] = position;
    uint32_t sum = 0;
    for (int i = 0; i < kPayload; ++i) {
        const uint8_t value = static_cast<uint8_t>((sequence * 31u + static_cast<uint32_t>(i) * 7u + position) >> 1);
        packet.bytes[8 + i] = value;
        sum = sum * 131u + value;
    }
    std::memcpy(packet.bytes + 8 + kPayload, &sum, 4);
    packet.length = 12 + kPayload;
}

// The packet's sequence number when it is whole, or -1.
int64_t checkedSequence(const PacketBuffer& packet, uint8_t position)
{
    uint32_t sequence;
    std::memcpy(&sequence, packet.bytes, 4);
    if (packet.bytes[4] != position || packet.length != 12 + kPayload) return -1;
    uint32_t sum = 0;
    for (int i = 0; i < kPayload; ++i) sum = sum * 131u + packet.bytes[8 + i];
    uint32_t stored;
    std::memcpy(&stored, packet.bytes + 8 + kPayload, 4);
    PacketBuffer expected;
    fillPacket(expected, sequence, position);
    if (sum != stored || std::memcmp(expected.bytes, packet.bytes, static_cast<size_t>(packet.length)) != 0) return -1;
    return sequence;
}

void produce()
{
    for (uint32_t sequence = 0; sequence < kPairs; ++sequence) {
        PacketPair& slot = writeSlot();
        fillPacket(slot.first, sequence, 0);
        fillPacket(slot.second, sequence, 1);
        publishPair();
    }
    // The end mark must get through even when the ring is full.
    for (;;) {
        const uint8_t before = ringWriteIndex();
        PacketPair& slot = writeSlot();
        fillPacket(slot.first, kEndMark, 0);
        fillPacket(slot.second, kEndMark, 1);
        publishPair();
        if (ringWriteIndex() != before) return;
        std::this_thread::yield();
    }
}

struct Tally {
    uint32_t shown = 0;
    uint32_t torn = 0;
    uint32_t outOfOrder = 0;
};

Tally consume(std::chrono::microseconds workPerPair)
{
    Tally tally;
    int64_t last = -1;
    for (;;) {
        PacketPair* pair = waitForPair();
        const int64_t first = checkedSequence(pair->first, 0);
        const int64_t second = checkedSequence(pair->second, 1);
        if (first < 0 || second != first) {
            ++tally.torn;
        } else if (first == kEndMark) {
            releasePair();
            return tally;
        } else {
            if (first <= last) ++tally.outOfOrder;
            last = first;
            ++tally.shown;
        }
        if (workPerPair.count() > 0) std::this_thread::sleep_for(workPerPair);
        releasePair();
    }
}

class RingStress : public testing::TestWithParam<int> {
protected:
    void SetUp() override { resetPairRing(); }
    void TearDown() override { resetPairRing(); }
};

TEST_P(RingStress, EveryPairReadIsWholeAndInOrder)
{
    const std::chrono::microseconds work(GetParam());
    Tally tally;
    std::thread consumer([&] { tally = consume(work); });
    std::thread producer(produce);
    producer.join();
    consumer.join();
    EXPECT_EQ(tally.torn, 0u);
    EXPECT_EQ(tally.outOfOrder, 0u);
    EXPECT_GT(tally.shown, 0u);
    EXPECT_LE(tally.shown, kPairs);
    if (work.count() > 0) {
        EXPECT_LT(tally.shown, kPairs) << "a slow consumer must have missed pairs";
    }
    RecordProperty("shown", static_cast<int>(tally.shown));
}

// 0: a consumer as fast as it can be; 50 us: one that falls behind.
INSTANTIATE_TEST_SUITE_P(Consumers, RingStress, testing::Values(0, 50),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("fast") : std::string("slow");
                         });

}  // namespace
