/*
 * Plays both sides of the pair ring on one thread, so each interleaving of receiver and display is
 * fixed by the order of calls. A pair goes from the work slot through publishPair to waitForPair,
 * and its slot becomes free only at releasePair. The three slots hold at most two published pairs,
 * because equal read and write indices mean empty.
 */
#include <gtest/gtest.h>

#include <vector>

#include "intake/pair_ring.hpp"
#include "support/test_support.hpp"

namespace {

// The ring is reached through free functions and outlives a test, so indices left over from one
// would shift the slot numbers the next expects.
class PairRingTest : public testing::Test {
protected:
    void SetUp() override { resetPairRing(); }
    void TearDown() override { resetPairRing(); }

    // The receiver side: fill the work slot with data set `number`, publish.
    static void receivePair(uint8_t number)
    {
        // Taken before publishing, since a successful publishPair moves the work slot on. On a
        // full ring it stays, and the next call overwrites the same slot.
        PacketPair& slot = writeSlot();
        fillPacket(slot.first, makePacket(pairHeader(number, 0)));
        fillPacket(slot.second, makePacket(pairHeader(number, 1)));
        publishPair();
    }

    // The display side: the data set number of the pair it takes.
    static int takePair()
    {
        // No hook is passed to end the wait, so a pair must already be published. The slot stays
        // occupied until the test calls releasePair.
        PacketPair* pair = waitForPair();
        return headerOf(pair->first).dataSetNumber;
    }

    static bool ringEmpty() { return ringReadIndex() == ringWriteIndex(); }
};

TEST_F(PairRingTest, StartsEmptyAndHandsOutSlotZeroFirst)
{
    EXPECT_TRUE(ringEmpty());
    PacketPair& first = writeSlot();
    receivePair(1);
    EXPECT_EQ(waitForPair(), &first);
}

TEST_F(PairRingTest, KeepingUpShowsEveryPairInOrderThroughWrappingSlots)
{
    std::vector<int> slotsUsed;
    for (int number = 1; number <= 7; ++number) {
        slotsUsed.push_back(ringWriteIndex());
        receivePair(static_cast<uint8_t>(number));
        EXPECT_EQ(takePair(), number);
        releasePair();
        EXPECT_TRUE(ringEmpty());
    }
    EXPECT_EQ(slotsUsed, (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
}

// While pair 1 is held, read stays 0 and write stops at 2: moving on to 0 would make the ring look
// empty. Pair 4 therefore replaces 3, and the release lets 5 replace 4 and be published.
TEST_F(PairRingTest, SlowDisplayDropsThePairsCompletedWhileFull)
{
    receivePair(1);  // slot 0, published
    EXPECT_EQ(takePair(), 1);  // the display is slow with it
    receivePair(2);  // slot 1, published
    receivePair(3);  // slot 2: full, stays unpublished
    EXPECT_EQ(ringWriteIndex(), 2);
    receivePair(4);  // overwrites slot 2
    EXPECT_EQ(ringWriteIndex(), 2);
    releasePair();   // slot 0 free
    receivePair(5);  // slot 2, published
    EXPECT_EQ(ringWriteIndex(), 0);

    std::vector<int> shown;
    while (!ringEmpty()) {
        shown.push_back(takePair());
        releasePair();
    }
    EXPECT_EQ(shown, (std::vector<int>{2, 5}));
}

TEST_F(PairRingTest, PublishOnAFullRingChangesNothing)
{
    receivePair(1);
    receivePair(2);
    const uint8_t write = ringWriteIndex();
    const uint8_t read = ringReadIndex();
    receivePair(3);
    EXPECT_EQ(ringWriteIndex(), write);
    EXPECT_EQ(ringReadIndex(), read);
    EXPECT_EQ(headerOf(writeSlot().first).dataSetNumber, 3) << "the unpublished pair waits in the work slot";
}

TEST_F(PairRingTest, ReleaseOfSlotTwoWrapsToZero)
{
    // Two full rounds bring both indices to 2 with the ring empty, so the third pair lands in the
    // last slot.
    for (int number = 1; number <= 2; ++number) {
        receivePair(static_cast<uint8_t>(number));
        takePair();
        releasePair();
    }
    receivePair(3);  // slot 2
    EXPECT_EQ(ringReadIndex(), 2);
    takePair();
    releasePair();
    EXPECT_EQ(ringReadIndex(), 0);
    EXPECT_EQ(ringWriteIndex(), 0);
}

TEST_F(PairRingTest, PublishWithWriteTwoAndReadZeroKeepsWriteAtTwo)
{
    receivePair(1);
    receivePair(2);
    ASSERT_EQ(ringWriteIndex(), 2);
    ASSERT_EQ(ringReadIndex(), 0);
    receivePair(3);
    EXPECT_EQ(ringWriteIndex(), 2);
}

TEST_F(PairRingTest, HookEndsTheWaitOnAnEmptyRing)
{
    // Static, so the lambda can count without a capture; it is set to zero below because it keeps
    // its value if the test is repeated.
    static int looks;
    looks = 0;
    // The hook returns true on looks 1 and 2 and false on 3, which ends the wait with a null pair.
    EXPECT_EQ(waitForPair([] { return ++looks < 3; }), nullptr);
    EXPECT_EQ(looks, 3);
}

TEST_F(PairRingTest, HookIsNotCalledWhenAPairIsWaiting)
{
    receivePair(1);
    EXPECT_NE(waitForPair([] {
                  ADD_FAILURE() << "hook called although a pair was published";
                  // Ends the wait, so a wrong call fails the test instead of hanging it.
                  return false;
              }),
              nullptr);
}

}  // namespace
