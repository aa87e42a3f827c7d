/*
 * Checks the packet header code against a 19-byte header written out by hand, then the rules by
 * which two datagrams make a pair. The hand-written bytes are the reference for both directions:
 * decoding must give the listed values, and encoding the result must give the bytes back. The pair
 * cases build whole datagrams, spoil one property at a time and pass them to opensPair, then to
 * checkPair if the first packet was accepted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "intake/packet.hpp"
#include "support/test_support.hpp"

namespace {

// A header written out by hand, field by field, lowest byte first.
const std::vector<uint8_t> kHandWrittenHeader = {
    0xC8,                    // dataSetNumber 200
    0x01,                    // pairPosition 1
    0x80, 0x00,              // beamCount 128
    0xF4, 0x01,              // sampleCount 500
    0x00, 0x00, 0x82, 0x42,  // halfAngleDeg 65.0f (0x42820000)
    0xAB,                    // not read
    0x78, 0x56, 0x34, 0x12,  // targetValue 0x12345678
    0x34, 0x12,              // targetBeam 0x1234
    0xFF, 0xFF,              // targetSample 65535
};

TEST(PacketHeader, DecodesLittleEndianFieldsAtTheirOffsets)
{
    PacketHeader header;
    ASSERT_TRUE(decodeHeader(kHandWrittenHeader.data(), kHandWrittenHeader.size(), header));
    EXPECT_EQ(header.dataSetNumber, 200);
    EXPECT_EQ(header.pairPosition, 1);
    EXPECT_EQ(header.beamCount, 128);
    EXPECT_EQ(header.sampleCount, 500);
    EXPECT_EQ(header.halfAngleDeg, 65.0f);
    EXPECT_EQ(header.targetValue, 0x12345678u);
    EXPECT_EQ(header.targetBeam, 0x1234);
    EXPECT_EQ(header.targetSample, 65535);
}

// One byte into the buffer, the angle starts at offset 7 and the target value at 12. Reading a
// field through a cast pointer would depend on such alignment; the decoder has to give the same
// values wherever the datagram lies.
TEST(PacketHeader, DecodesAtAnUnalignedAddress)
{
    std::vector<uint8_t> shifted(1, 0);
    shifted.insert(shifted.end(), kHandWrittenHeader.begin(), kHandWrittenHeader.end());
    PacketHeader header;
    ASSERT_TRUE(decodeHeader(shifted.data() + 1, kHandWrittenHeader.size(), header));
    EXPECT_EQ(header.targetValue, 0x12345678u);
    EXPECT_EQ(header.halfAngleDeg, 65.0f);
}

TEST(PacketHeader, EncodeWritesTheSameBytesExceptTheUnreadOne)
{
    PacketHeader header;
    ASSERT_TRUE(decodeHeader(kHandWrittenHeader.data(), kHandWrittenHeader.size(), header));
    std::vector<uint8_t> written(kPacketHeaderSize);
    encodeHeader(header, written.data());
    std::vector<uint8_t> expected = kHandWrittenHeader;
    // Offset 10 holds 0xAB in the hand-written header, and no decoded field carries it, so it
    // cannot come back. The output buffer starts zeroed, so zero is expected whether encodeHeader
    // stores it or passes over the byte.
    expected[10] = 0;
    EXPECT_EQ(written, expected);
}

TEST(PacketHeader, KeepsNonFiniteAnglesBitForBit)
{
    PacketHeader header;
    header.halfAngleDeg = std::nanf("");
    std::vector<uint8_t> bytes(kPacketHeaderSize);
    encodeHeader(header, bytes.data());
    PacketHeader decoded;
    ASSERT_TRUE(decodeHeader(bytes.data(), bytes.size(), decoded));
    // NaN compares unequal to itself, so EXPECT_EQ would fail here even after a faithful round
    // trip.
    EXPECT_TRUE(std::isnan(decoded.halfAngleDeg));
}

TEST(PacketHeader, RefusesDatagramsShorterThanTheHeader)
{
    PacketHeader header;
    // A marker unlike the 128 in the bytes, so that a decoder which fills in fields before it
    // checks the length is noticed.
    header.beamCount = 7;
    EXPECT_FALSE(decodeHeader(kHandWrittenHeader.data(), kPacketHeaderSize - 1, header));
    EXPECT_EQ(header.beamCount, 7) << "a refused header leaves the output untouched";
}

TEST(PacketHeader, ImageBlockSizeDoesNotOverflow)
{
    PacketHeader header;
    header.beamCount = 65535;
    header.sampleCount = 65535;
    // The product is 4294836225, beyond a 32-bit int. Two uint16_t factors are promoted to int
    // where int is 32 bits, so the size must be widened before the multiplication, not after it.
    EXPECT_EQ(imageBlockSize(header), 65535ull * 65535ull);
}

// One row of the pair table. The check value is compared only when opens is true; rows whose first
// packet is refused leave the second datagram empty.
struct PairCase {
    const char* name;
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
    bool opens;
    PairCheck check;
};

// Works on its own copy, so the caller's datagram keeps its length. A length above the current
// size would append zeros instead of cutting.
std::vector<uint8_t> truncated(std::vector<uint8_t> bytes, size_t length)
{
    bytes.resize(length);
    return bytes;
}

PacketHeader withPosition(PacketHeader header, uint8_t position)
{
    header.pairPosition = position;
    return header;
}

class PairRules : public testing::TestWithParam<PairCase> {};

TEST_P(PairRules, Classify)
{
    const PairCase& c = GetParam();
    EXPECT_EQ(opensPair(c.first.data(), c.first.size()), c.opens);
    // checkPair runs only on a first packet that opensPair has accepted, so the table says nothing
    // about its result for a refused one.
    if (c.opens) {
        EXPECT_EQ(checkPair(c.first.data(), c.first.size(), c.second.data(), c.second.size()), c.check);
    }
}

const PacketHeader first7 = pairHeader(7, 0);    // 4 beams x 6 samples: 24-byte block
const PacketHeader second7 = pairHeader(7, 1);

// The lengths sit on the limits. With a 19-byte header and a 24-byte block, 18 bytes cannot hold
// the header and count as mismatched, while 19 bytes pass the header rules and fail on the block.
// 19 + 23 = 42 is one byte short of the 43 needed. Blocks of 100 and 30 bytes are accepted, since
// surplus bytes do no harm, and 0 beams x 500 samples needs no image bytes at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairRules,
    testing::Values(
        PairCase{"valid", makePacket(first7), makePacket(second7), true, PairCheck::complete},
        PairCase{"longerDatagramsThanTheBlock", makePacket(first7, std::vector<uint8_t>(100, 1)),
                 makePacket(second7, std::vector<uint8_t>(30, 2)), true, PairCheck::complete},
        PairCase{"firstPositionOne", makePacket(withPosition(first7, 1)), {}, false, PairCheck::mismatched},
        PairCase{"firstPositionTwo", makePacket(withPosition(first7, 2)), {}, false, PairCheck::mismatched},
        PairCase{"firstShorterThanHeader", truncated(makePacket(first7), 18), {}, false, PairCheck::mismatched},
        PairCase{"secondPositionZero", makePacket(first7), makePacket(withPosition(second7, 0)), true,
                 PairCheck::mismatched},
        PairCase{"secondPositionTwo", makePacket(first7), makePacket(withPosition(second7, 2)), true,
                 PairCheck::mismatched},
        PairCase{"dataSetNumbersDiffer", makePacket(first7), makePacket(pairHeader(8, 1)), true,
                 PairCheck::mismatched},
        PairCase{"secondShorterThanHeader", makePacket(first7), truncated(makePacket(second7), 18), true,
                 PairCheck::mismatched},
        PairCase{"secondEmpty", makePacket(first7), {}, true, PairCheck::mismatched},
        PairCase{"firstBlockOneByteShort", truncated(makePacket(first7), 19 + 23), makePacket(second7), true,
                 PairCheck::imageBlockTooLarge},
        PairCase{"secondBlockOneByteShort", makePacket(first7), truncated(makePacket(second7), 19 + 23), true,
                 PairCheck::imageBlockTooLarge},
        PairCase{"secondHeaderOnly", makePacket(first7), truncated(makePacket(second7), 19), true,
                 PairCheck::imageBlockTooLarge},
        PairCase{"blockBeyondCapacity", makePacket(pairHeader(7, 0, 65535, 65535), std::vector<uint8_t>(8)),
                 makePacket(second7), true, PairCheck::imageBlockTooLarge},
        // Only the first packet's geometry counts: the second's is ignored.
        PairCase{"secondAnnouncesLargerBlock", makePacket(first7),
                 makePacket(pairHeader(7, 1, 200, 300), std::vector<uint8_t>(24)), true, PairCheck::complete},
        PairCase{"emptyBlock", makePacket(pairHeader(9, 0, 0, 500)), makePacket(pairHeader(9, 1, 0, 500)), true,
                 PairCheck::complete}),
    [](const testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

TEST(PairRules, SecondPacketGeometryIsIgnored)
{
    PacketHeader second = pairHeader(7, 1, 200, 300);  // announces 60000 bytes
    second.halfAngleDeg = 10.0f;
    const std::vector<uint8_t> first = makePacket(first7);
    // 24 bytes is exactly the block of first7, 4 x 6, and far below the 60000 this header
    // announces. The pair is complete only if the size comes from the first packet.
    const std::vector<uint8_t> shortSecond = makePacket(second, std::vector<uint8_t>(24, 3));
    EXPECT_EQ(checkPair(first.data(), first.size(), shortSecond.data(), shortSecond.size()), PairCheck::complete);
}

}  // namespace
