#include <gtest/gtest.h>

#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "intake/packet.hpp"
#include "intake/pair_ring.hpp"
#include "intake/receiver.hpp"
#include "support/test_support.hpp"

namespace {

using Datagram = std::vector<uint8_t>;

Datagram first(uint8_t number) { return makePacket(pairHeader(number, 0)); }
Datagram second(uint8_t number) { return makePacket(pairHeader(number, 1)); }

Datagram truncated(Datagram datagram, size_t length)
{
    datagram.resize(length);
    return datagram;
}

// A first packet whose header announces one more beam than it carries.
Datagram oversizedFirst(uint8_t number)
{
    Datagram datagram = first(number);
    datagram[2] = 5;
    return datagram;
}

const char* const kSkip = "Skipping one packet to get sync";
const char* const kWrong = "Wrong data pair, skipping ... ";
const char* const kTooLarge = "Image block larger than packet, skipping ... ";

// The two drivers of the pair rules, fed the same datagrams. Each names every
// step by its log line, or "publish N" for a complete pair of data set N.

// The tools' form: one datagram at a time through takeDatagram.
std::vector<std::string> stepsByTakeDatagram(const std::vector<Datagram>& datagrams)
{
    auto pair = std::make_unique<PacketPair>();
    PairSequence sequence;
    std::vector<std::string> steps;
    for (const Datagram& datagram : datagrams) {
        const PairStep step = takeDatagram(sequence, *pair, datagram.data(), datagram.size());
        if (step == PairStep::complete) steps.push_back("publish " + std::to_string(headerOf(pair->first).dataSetNumber));
        if (const char* message = pairStepMessage(step)) steps.push_back(message);
    }
    return steps;
}

// The receiver thread's form: passes of receivePair, receiving straight into
// the ring's work slot, with a source that plays the datagrams from memory
// and then fails as a time-out would. Its log lines are read from the log
// stream and its pairs from the ring.
std::deque<Datagram> queued;

bool receiveQueued(PacketBuffer& packet)
{
    if (queued.empty()) return false;
    fillPacket(packet, queued.front());
    queued.pop_front();
    return true;
}

std::vector<std::string> stepsByReceiver(const std::vector<Datagram>& datagrams)
{
    resetPairRing();
    resetReceiver();
    queued.assign(datagrams.begin(), datagrams.end());
    std::vector<std::string> steps;
    while (!queued.empty()) {
        StreamCapture log(std::clog);
        receivePair(receiveQueued);
        if (PacketPair* pair = waitForPair([] { return false; })) {
            steps.push_back("publish " + std::to_string(headerOf(pair->first).dataSetNumber));
            releasePair();
        }
        for (const std::string& line : splitLines(log.text())) steps.push_back(line);
    }
    return steps;
}

PairStepCounts countsOf(const std::vector<std::string>& steps)
{
    PairStepCounts counts;
    for (const std::string& step : steps) {
        if (step.rfind("publish", 0) == 0) ++counts.complete;
        if (step == kSkip) ++counts.skippedForSync;
        if (step == kWrong) ++counts.mismatched;
        if (step == kTooLarge) ++counts.imageBlockTooLarge;
    }
    return counts;
}

struct SequenceCase {
    const char* name;
    std::vector<Datagram> datagrams;
    std::vector<std::string> steps;
};

class PairSequenceCases : public testing::TestWithParam<SequenceCase> {};

TEST_P(PairSequenceCases, GiveTheSameStepsAndMessagesToEveryReader)
{
    EXPECT_EQ(stepsByTakeDatagram(GetParam().datagrams), GetParam().steps) << "takeDatagram";
    EXPECT_EQ(stepsByReceiver(GetParam().datagrams), GetParam().steps) << "receiver";
    const PairStepCounts expected = countsOf(GetParam().steps);
    const LinkCounts counted = linkCounts();
    EXPECT_EQ(counted.steps.complete, expected.complete);
    EXPECT_EQ(counted.steps.skippedForSync, expected.skippedForSync);
    EXPECT_EQ(counted.steps.mismatched, expected.mismatched);
    EXPECT_EQ(counted.steps.imageBlockTooLarge, expected.imageBlockTooLarge);
}

INSTANTIATE_TEST_SUITE_P(
    PairSequence, PairSequenceCases,
    testing::Values(
        SequenceCase{"ValidPairsInOrder", {first(1), second(1), first(2), second(2)}, {"publish 1", "publish 2"}},
        SequenceCase{"LostFirstPacket", {second(1), first(2), second(2)}, {kSkip, "publish 2"}},
        // The next first packet closes the pair as its second and is dropped
        // with it; its own second then arrives where a first is expected.
        SequenceCase{"LostSecondPacket",
                     {first(1), first(2), second(2), first(3), second(3)},
                     {kWrong, kSkip, "publish 3"}},
        SequenceCase{"PositionTwoWhereAFirstIsExpected", {makePacket(pairHeader(1, 2)), first(1), second(1)},
                     {kSkip, "publish 1"}},
        SequenceCase{"PositionTwoWhereASecondIsExpected", {first(1), makePacket(pairHeader(1, 2))}, {kWrong}},
        SequenceCase{"UnequalDataSetNumbers", {first(1), second(2), first(3), second(3)}, {kWrong, "publish 3"}},
        SequenceCase{"RepeatedNumberIsAccepted", {first(4), second(4), first(4), second(4)},
                     {"publish 4", "publish 4"}},
        SequenceCase{"NumbersWrapFrom255To0", {first(255), second(255), first(0), second(0)},
                     {"publish 255", "publish 0"}},
        SequenceCase{"ShortFirstDatagram", {truncated(first(1), 18), first(2), second(2)}, {kSkip, "publish 2"}},
        SequenceCase{"ShortSecondDatagram", {first(1), truncated(second(1), 18)}, {kWrong}},
        SequenceCase{"EmptyDatagrams", {Datagram{}, first(1), Datagram{}}, {kSkip, kWrong}},
        SequenceCase{"ImageBlockLargerThanTheFirstPacket", {oversizedFirst(1), second(1), first(2), second(2)},
                     {kTooLarge, "publish 2"}},
        SequenceCase{"ImageBlockLargerThanTheSecondPacket", {first(1), truncated(second(1), 30)}, {kTooLarge}},
        SequenceCase{"HeaderAnnouncesMoreThanAnyDatagram",
                     {makePacket(pairHeader(1, 0, 65535, 65535), Datagram(64)),
                      makePacket(pairHeader(1, 1, 65535, 65535), Datagram(64)), first(2), second(2)},
                     {kTooLarge, "publish 2"}}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

// A full ring keeps the slot being shown: a complete pair it has no room for
// is counted as lost, and the oldest pairs are still there, unchanged.
TEST(PairSequence, ReceiverCountsPairsTheFullRingHadNoRoomFor)
{
    resetPairRing();
    resetReceiver();
    queued = {first(1), second(1), first(2), second(2), first(3), second(3)};
    StreamCapture quiet(std::clog);
    while (!queued.empty()) receivePair(receiveQueued);
    EXPECT_EQ(linkCounts().steps.complete, 3u);
    EXPECT_EQ(linkCounts().pairsLostRingFull, 1u);
    PacketPair* oldest = waitForPair([] { return false; });
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(headerOf(oldest->first).dataSetNumber, 1);
    resetPairRing();
}

// A receive that fails after a first packet ends the pass: the next datagram
// is taken as a first packet, not as the held pair's second.
TEST(PairSequence, FailedReceiveAbandonsTheOpenedPair)
{
    resetPairRing();
    resetReceiver();
    StreamCapture log(std::clog);
    queued = {first(1)};
    receivePair(receiveQueued);  // the first packet, then a failed receive
    queued = {second(1), first(2), second(2)};
    while (!queued.empty()) receivePair(receiveQueued);
    EXPECT_EQ(splitLines(log.text()), std::vector<std::string>{kSkip});
    PacketPair* pair = waitForPair([] { return false; });
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(headerOf(pair->first).dataSetNumber, 2);
    resetPairRing();
}

TEST(PairSequence, KeepsBothDatagramsBytesAsReceived)
{
    auto pair = std::make_unique<PacketPair>();
    PairSequence sequence;
    const Datagram a = first(7);
    const Datagram b = second(7);
    EXPECT_EQ(takeDatagram(sequence, *pair, a.data(), a.size()), PairStep::opened);
    EXPECT_EQ(takeDatagram(sequence, *pair, b.data(), b.size()), PairStep::complete);
    EXPECT_EQ(pair->first.length, static_cast<int32_t>(a.size()));
    EXPECT_EQ(pair->second.length, static_cast<int32_t>(b.size()));
    EXPECT_EQ(Datagram(pair->first.bytes, pair->first.bytes + a.size()), a);
    EXPECT_EQ(Datagram(pair->second.bytes, pair->second.bytes + b.size()), b);
}

TEST(PairSequence, AbandonedPairTakesTheNextDatagramAsAFirstPacket)
{
    auto pair = std::make_unique<PacketPair>();
    PairSequence sequence;
    const Datagram a = first(1);
    const Datagram b = second(1);
    takeDatagram(sequence, *pair, a.data(), a.size());
    abandonPair(sequence);
    EXPECT_EQ(takeDatagram(sequence, *pair, b.data(), b.size()), PairStep::skippedForSync);
}

TEST(PairSequence, KeepsAtMostOneReceiveOfBytes)
{
    auto pair = std::make_unique<PacketPair>();
    PairSequence sequence;
    Datagram huge(kPacketCapacity + 100, 0);
    EXPECT_EQ(takeDatagram(sequence, *pair, huge.data(), huge.size()), PairStep::opened);
    EXPECT_EQ(pair->first.length, kPacketCapacity);
}

// Readers of captures: the receive time-out in arrival time. Each case gives
// datagrams with their arrival in milliseconds, and the steps named as above,
// "time-out" where the silence before a datagram dropped an opened pair.
struct TimedDatagram {
    Datagram bytes;
    int64_t ms;
};

struct TimedCase {
    const char* name;
    std::vector<TimedDatagram> datagrams;
    std::vector<std::string> steps;
};

class TimedPairSequenceCases : public testing::TestWithParam<TimedCase> {};

TEST_P(TimedPairSequenceCases, DropAFirstPacketLeftAloneLongerThanTheReceiveTimeOut)
{
    auto pair = std::make_unique<PacketPair>();
    TimedPairSequence sequence;
    std::vector<std::string> steps;
    const int64_t epochNs = 1'700'000'000'000'000'000;  // capture times are since 1970
    for (const TimedDatagram& datagram : GetParam().datagrams) {
        const int64_t timeNs = epochNs + datagram.ms * 1'000'000;
        const TimedPairStep step = takeDatagramAt(sequence, *pair, datagram.bytes.data(), datagram.bytes.size(), timeNs);
        if (step.timedOut) steps.push_back("time-out");
        if (step.step == PairStep::complete)
            steps.push_back("publish " + std::to_string(headerOf(pair->first).dataSetNumber));
        if (const char* message = pairStepMessage(step.step)) steps.push_back(message);
    }
    EXPECT_EQ(steps, GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(
    PairSequence, TimedPairSequenceCases,
    testing::Values(
        TimedCase{"SecondAtExactlyTheTimeOut", {{first(1), 0}, {second(1), 3000}}, {"publish 1"}},
        TimedCase{"SecondAfterTheTimeOutIsSkipped",
                  {{first(1), 0}, {second(1), 3001}, {first(2), 3002}, {second(2), 3003}},
                  {"time-out", kSkip, "publish 2"}},
        // The silence is measured from the first packet, not from the pair
        // before it.
        TimedCase{"MeasuredFromTheFirstPacket",
                  {{first(1), 0}, {second(1), 10}, {first(2), 2990}, {second(2), 5900}},
                  {"publish 1", "publish 2"}},
        // A datagram after the silence is a first packet of its own.
        TimedCase{"TheDatagramAfterTheSilenceOpensAPair",
                  {{first(1), 0}, {first(2), 4000}, {second(2), 4001}},
                  {"time-out", "publish 2"}},
        // Silence with no pair opened drops nothing.
        TimedCase{"SilenceBetweenPairsDropsNothing",
                  {{first(1), 0}, {second(1), 1}, {first(2), 60000}, {second(2), 60001}},
                  {"publish 1", "publish 2"}},
        TimedCase{"SilenceAfterASkippedDatagramDropsNothing",
                  {{second(9), 0}, {first(1), 5000}, {second(1), 5001}},
                  {kSkip, "publish 1"}}),
    [](const testing::TestParamInfo<TimedCase>& info) { return info.param.name; });

}  // namespace
