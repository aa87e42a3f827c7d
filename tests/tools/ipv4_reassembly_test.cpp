/*
 * Feeds hand-made IPv4 fragments to the reassembler and checks the result of the calls, the joined
 * bytes and the reassembler's own counters. The tests cut a patterned payload into pieces, wrap
 * each piece as a fragment and pass it to addFragment together with a time the test chooses, so no
 * clock or network is involved. One Ipv4Reassembler carries the waiting datagrams from call to
 * call within a test, and `whole` is read only after a call has returned complete. Expiry is a
 * separate step: expireFragments and dropPendingDatagrams hand back what they remove in a list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/traffic/ipv4_reassembly.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// Times passed to the reassembler are in nanoseconds.
constexpr int64_t kSecond = 1'000'000'000;

// 3000 bytes that differ from their neighbours, so a misplaced block shows.
Bytes testPayload(size_t length = 3000)
{
    Bytes payload(length);
    // The pattern repeats every 251 bytes, and 1480 = 5 * 251 + 225, so a block put one fragment
    // too early or late doesn't match by chance.
    for (size_t i = 0; i < length; ++i) payload[i] = static_cast<uint8_t>(i * 31 % 251);
    return payload;
}

struct Piece {
    size_t offset;
    size_t length;
    bool more;
};

// The fragment points into `payload` without copying it, so the vector must outlive the
// addFragment call.
Ipv4Packet fragmentOf(const Bytes& payload, Piece piece, uint16_t id = 7, uint32_t source = 1)
{
    Ipv4Packet fragment;
    fragment.source = source;
    fragment.destination = 0xEF000001;
    fragment.identification = id;
    fragment.protocol = 17;
    fragment.moreFragments = piece.more;
    fragment.fragmentOffset = piece.offset;
    fragment.payload = payload.data() + piece.offset;
    fragment.payloadLength = piece.length;
    return fragment;
}

// The three pieces cover 3000 bytes exactly: 1480 + 1480 + 40. IPv4 counts offsets in units of 8
// bytes, so each piece but the last must have a length divisible by 8 (1480 = 185 * 8).
const Piece kA{0, 1480, true};
const Piece kB{1480, 1480, true};
const Piece kC{2960, 40, false};

struct OrderCase {
    const char* name;
    std::vector<Piece> pieces;
    std::string results;  // one letter per piece: p pending, c complete, m malformed
};

class FragmentOrders : public testing::TestWithParam<OrderCase> {};

TEST_P(FragmentOrders, CompleteOnceWithTheOriginalBytes)
{
    const Bytes payload = testPayload();
    Ipv4Reassembler reassembler;
    Bytes whole;
    std::string results;
    for (const Piece& piece : GetParam().pieces) {
        const FragmentResult result = addFragment(reassembler, fragmentOf(payload, piece), 0, whole);
        results += result == FragmentResult::complete ? 'c' : result == FragmentResult::pending ? 'p' : 'm';
    }
    EXPECT_EQ(results, GetParam().results);
    // Cases that never complete are judged by their letters alone, since `whole` has no meaning
    // for them.
    if (results.find('c') != std::string::npos) {
        EXPECT_EQ(whole, payload);
        EXPECT_TRUE(reassembler.pending.empty());
        EXPECT_EQ(reassembler.reassembled, 1u);
    }
}

// The overlapping piece runs from 1000 to 2960 and so repeats 480 bytes of kA. 65512 + 8 = 65520
// exceeds the 65515 bytes that 65535 leaves after a 20-byte header. In the last two cases kC has
// already fixed the end at 3000, so a last fragment ending at 2960, or data reaching 3008, is
// malformed; the refused piece must not spoil the datagram, which still completes.
INSTANTIATE_TEST_SUITE_P(
    Ipv4Reassembly, FragmentOrders,
    testing::Values(OrderCase{"InOrder", {kA, kB, kC}, "ppc"}, OrderCase{"Reversed", {kC, kB, kA}, "ppc"},
                    OrderCase{"Duplicated", {kB, kB, kC, kA}, "pppc"},
                    OrderCase{"Overlapping", {kA, {1000, 1960, true}, kC}, "ppc"},
                    OrderCase{"MissingMiddle", {kA, kC}, "pp"},
                    OrderCase{"MiddleNotAMultipleOfEight", {kA, {1480, 1479, true}, kC}, "pmp"},
                    OrderCase{"PastTheLargestDatagram", {{65512, 8, false}}, "m"},
                    OrderCase{"LastFragmentsDisagree", {kC, {1480, 1480, false}, kA, kB}, "pmpc"},
                    OrderCase{"DataPastTheLastFragment", {kC, {2960, 48, true}, kA, kB}, "pmpc"}),
    [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

TEST(Ipv4Reassembly, KeepsDatagramsOfOtherIdentificationsAndSourcesApart)
{
    const Bytes one = testPayload();
    Bytes two = testPayload();
    // Inverting makes the two payloads differ at every position, so a single byte taken from the
    // wrong datagram shows.
    for (uint8_t& b : two) b = static_cast<uint8_t>(~b);
    Ipv4Reassembler reassembler;
    Bytes whole;
    addFragment(reassembler, fragmentOf(one, kA, 7, 1), 0, whole);
    addFragment(reassembler, fragmentOf(two, kA, 8, 1), 0, whole);
    addFragment(reassembler, fragmentOf(two, kB, 7, 2), 0, whole);  // same id, other source
    addFragment(reassembler, fragmentOf(one, kB, 7, 1), 0, whole);
    addFragment(reassembler, fragmentOf(two, kB, 8, 1), 0, whole);
    ASSERT_EQ(addFragment(reassembler, fragmentOf(two, kC, 8, 1), 0, whole), FragmentResult::complete);
    EXPECT_EQ(whole, two);
    ASSERT_EQ(addFragment(reassembler, fragmentOf(one, kC, 7, 1), 0, whole), FragmentResult::complete);
    EXPECT_EQ(whole, one);
    EXPECT_EQ(reassembler.pending.size(), 1u) << "the other source's fragment still waits";
    // Seven fragments went in; the one still waiting isn't counted as used.
    EXPECT_EQ(reassembler.fragmentsUsed, 6u);
}

TEST(Ipv4Reassembly, GivesUpOnADatagramAfterThirtySeconds)
{
    const Bytes payload = testPayload();
    Ipv4Reassembler reassembler;
    Bytes whole;
    addFragment(reassembler, fragmentOf(payload, kA), 100 * kSecond, whole);
    std::vector<PendingDatagram> dropped;
    expireFragments(reassembler, 130 * kSecond, dropped);
    // An age of exactly 30 seconds is still kept; one nanosecond more drops it.
    EXPECT_TRUE(dropped.empty());
    expireFragments(reassembler, 130 * kSecond + 1, dropped);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].identification, 7);
    EXPECT_TRUE(reassembler.pending.empty());
    EXPECT_EQ(addFragment(reassembler, fragmentOf(payload, kB), 131 * kSecond, whole), FragmentResult::pending)
        << "a late fragment starts afresh";
}

TEST(Ipv4Reassembly, DropsTheOldestBeyondThePendingLimit)
{
    const Bytes payload = testPayload();
    Ipv4Reassembler reassembler;
    Bytes whole;
    // The id doubles as the arrival time, so id 0 is the oldest. All arrive within nanoseconds,
    // which leaves the limit, not the age, as the reason for dropping.
    for (uint16_t id = 0; id < kMaxPendingDatagrams + 2; ++id)
        addFragment(reassembler, fragmentOf(payload, kA, id), id, whole);
    std::vector<PendingDatagram> dropped;
    expireFragments(reassembler, kMaxPendingDatagrams + 2, dropped);
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0].identification, 0);
    EXPECT_EQ(dropped[1].identification, 1);
    EXPECT_EQ(reassembler.pending.size(), kMaxPendingDatagrams);
    dropPendingDatagrams(reassembler, dropped);
    // The list is appended to, not replaced: the two dropped earlier plus all that were still
    // pending.
    EXPECT_EQ(dropped.size(), kMaxPendingDatagrams + 2);
    EXPECT_TRUE(reassembler.pending.empty());
}

TEST(Ipv4Reassembly, TakesTheLargestDatagramIPv4Allows)
{
    const Bytes payload = testPayload(kMaxIpv4Payload);
    Ipv4Reassembler reassembler;
    Bytes whole;
    FragmentResult result = FragmentResult::pending;
    for (size_t offset = 0; offset < payload.size(); offset += 1480) {
        const size_t length = std::min<size_t>(1480, payload.size() - offset);
        // Only the piece that reaches the end of the payload has `more` false, so `result` holds
        // the answer to the last fragment when the loop ends.
        result = addFragment(reassembler, fragmentOf(payload, {offset, length, offset + length < payload.size()}), 0,
                             whole);
    }
    ASSERT_EQ(result, FragmentResult::complete);
    EXPECT_EQ(whole, payload);
}

}  // namespace
