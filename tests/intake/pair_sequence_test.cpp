#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "intake/packet.hpp"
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

const char* const kSkip = kSkipForSyncMessage;
const char* const kWrong = kWrongPairMessage;
const char* const kTooLarge = kImageBlockTooLargeMessage;

// Feeds the datagrams in order and names each step by the receiver's log
// line, or "publish N" for a complete pair of data set N.
std::vector<std::string> stepsFor(const std::vector<Datagram>& datagrams)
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

struct SequenceCase {
    const char* name;
    std::vector<Datagram> datagrams;
    std::vector<std::string> steps;
};

class PairSequenceCases : public testing::TestWithParam<SequenceCase> {};

TEST_P(PairSequenceCases, GivesTheReceiversStepsAndMessages)
{
    EXPECT_EQ(stepsFor(GetParam().datagrams), GetParam().steps);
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
        SequenceCase{"NumbersWrapFrom255To0", {first(255), second(255), first(0), second(0)},
                     {"publish 255", "publish 0"}},
        SequenceCase{"ShortFirstDatagram", {truncated(first(1), 18), first(2), second(2)}, {kSkip, "publish 2"}},
        SequenceCase{"ShortSecondDatagram", {first(1), truncated(second(1), 18)}, {kWrong}},
        SequenceCase{"EmptyDatagrams", {Datagram{}, first(1), Datagram{}}, {kSkip, kWrong}},
        SequenceCase{"ImageBlockLargerThanTheFirstPacket", {oversizedFirst(1), second(1), first(2), second(2)},
                     {kTooLarge, "publish 2"}},
        SequenceCase{"ImageBlockLargerThanTheSecondPacket", {first(1), truncated(second(1), 30)}, {kTooLarge}}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

TEST(PairSequence, ReadsTheSecondImageWithTheFirstPacketsBytesAsReceived)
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

}  // namespace
