/*
 * Turns datagram bytes into header fields and back, and decides which two consecutive datagrams
 * form a pair. The placing functions copy a datagram into whichever packet the sequence flag
 * selects, then run the same state step that an in-place receiver calls directly. That step tests
 * a lone packet with opensPair and a closing one with checkPair, which decodes the first header to
 * size both image blocks. The flag is the only memory between datagrams, apart from the opening
 * time kept by the timed variants, so each sequence must stay with one PacketPair.
 */
#include "intake/packet.hpp"

#include <cstring>

namespace {

// Fields are little-endian at unaligned offsets: assemble them byte by byte.
uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t readU32(const uint8_t* p)
{
    // Each byte is widened to 32 unsigned bits before its shift; as a promoted int, a top byte of
    // 0x80 or more would be shifted into the sign bit. Bytes 10 27 00 00 (hex) give 0x2710 =
    // 10000.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// IEEE 754 single precision from its four bytes, lowest first.
float readF32(const uint8_t* p)
{
    const uint32_t bits = readU32(p);
    float value;
    // Copying the bits avoids reading an integer through a float pointer, which the language's
    // aliasing rules forbid.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void writeU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void writeU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool decodeHeader(const uint8_t* bytes, size_t length, PacketHeader& header)
{
    // Tested before the first assignment, so a short packet leaves the caller's header as it was.
    if (length < static_cast<size_t>(kPacketHeaderSize)) return false;
    header.dataSetNumber = bytes[0];
    header.pairPosition = bytes[1];
    header.beamCount = readU16(bytes + 2);
    header.sampleCount = readU16(bytes + 4);
    header.halfAngleDeg = readF32(bytes + 6);
    header.targetValue = readU32(bytes + 11);
    header.targetBeam = readU16(bytes + 15);
    header.targetSample = readU16(bytes + 17);
    return true;
}

void encodeHeader(const PacketHeader& header, uint8_t* bytes)
{
    bytes[0] = header.dataSetNumber;
    bytes[1] = header.pairPosition;
    writeU16(bytes + 2, header.beamCount);
    writeU16(bytes + 4, header.sampleCount);
    uint32_t angleBits;
    std::memcpy(&angleBits, &header.halfAngleDeg, sizeof angleBits);
    writeU32(bytes + 6, angleBits);
    bytes[10] = 0;
    writeU32(bytes + 11, header.targetValue);
    writeU16(bytes + 15, header.targetBeam);
    writeU16(bytes + 17, header.targetSample);
}

PacketHeader headerOf(const PacketBuffer& packet)
{
    PacketHeader header;
    // The result is dropped: a packet shorter than the header comes back as a default header, with
    // zero beams and samples.
    decodeHeader(packet.bytes, static_cast<size_t>(packet.length), header);
    return header;
}

uint64_t imageBlockSize(const PacketHeader& first)
{
    // Widening one factor makes the whole product 64-bit; two uint16_t values would otherwise
    // multiply as int, which 65535 x 65535 overflows.
    return static_cast<uint64_t>(first.beamCount) * first.sampleCount;
}

bool opensPair(const uint8_t* bytes, size_t length)
{
    return length >= static_cast<size_t>(kPacketHeaderSize) && bytes[1] == 0;
}

PairCheck checkPair(const uint8_t* first, size_t firstLength, const uint8_t* second, size_t secondLength)
{
    if (!opensPair(first, firstLength)) return PairCheck::mismatched;
    // The length test comes first, since it guards the reads of second[0] and second[1].
    if (secondLength < static_cast<size_t>(kPacketHeaderSize) || second[1] != 1 || second[0] != first[0])
        return PairCheck::mismatched;
    PacketHeader header;
    decodeHeader(first, firstLength, header);
    // With 256 beams of 200 samples this is 19 + 51200 = 51219 bytes, which both packets must
    // reach. Longer packets pass too.
    const uint64_t needed = kPacketHeaderSize + imageBlockSize(header);
    if (needed > firstLength || needed > secondLength) return PairCheck::imageBlockTooLarge;
    return PairCheck::complete;
}

PairCheck checkPair(const PacketPair& pair)
{
    return checkPair(pair.first.bytes, static_cast<size_t>(pair.first.length), pair.second.bytes,
                     static_cast<size_t>(pair.second.length));
}

PacketBuffer& packetFor(const PairSequence& sequence, PacketPair& pair)
{
    return sequence.firstHeld ? pair.second : pair.first;
}

PairStep advancePairSequence(PairSequence& sequence, PacketPair& pair)
{
    if (!sequence.firstHeld) {
        if (!opensPair(pair.first.bytes, static_cast<size_t>(pair.first.length))) return PairStep::skippedForSync;
        sequence.firstHeld = true;
        return PairStep::opened;
    }
    // Cleared before the verdict, so whatever the outcome the next datagram is taken as a first
    // packet. A rejected second packet is not retried as an opener: if A1 is lost, A0 and B0 drop
    // as mismatched, B1 is skipped, and C0 opens the next pair.
    sequence.firstHeld = false;
    switch (checkPair(pair)) {
    case PairCheck::complete:
        return PairStep::complete;
    case PairCheck::mismatched:
        return PairStep::mismatched;
    case PairCheck::imageBlockTooLarge:
        break;
    }
    return PairStep::imageBlockTooLarge;
}

namespace {

// The datagram into packetFor(sequence, pair): its first `copied` bytes
// (at most what a receive takes), its length as received.
PairStep placeDatagram(PairSequence& sequence, PacketPair& pair, const uint8_t* bytes, size_t length, size_t copied)
{
    const size_t kept = length < static_cast<size_t>(kPacketCapacity) ? length : kPacketCapacity;
    // Keeps a header-only copy of a 10-byte datagram from reading 19 bytes out of its source.
    if (copied > kept) copied = kept;
    PacketBuffer& packet = packetFor(sequence, pair);
    if (copied > 0) std::memcpy(packet.bytes, bytes, copied);  // an empty datagram may come without a buffer
    // The received size, not the copied one, so checkPair reaches the same verdict when only
    // headers were copied.
    packet.length = static_cast<int32_t>(kept);
    return advancePairSequence(sequence, pair);
}

TimedPairStep placeDatagramAt(TimedPairSequence& sequence, PacketPair& pair, const uint8_t* bytes, size_t length,
                              size_t copied, int64_t timeNs)
{
    // 3,000,000,000 ns does not fit in 32 bits, hence the 64-bit product. A gap of exactly this
    // length still pairs.
    constexpr int64_t kReceiveTimeoutNs = int64_t{kReceiveTimeoutMs} * 1'000'000;
    TimedPairStep result;
    // While a pair is opened the datagram taken last is its first packet.
    if (sequence.sequence.firstHeld && timeNs - sequence.openedNs > kReceiveTimeoutNs) {
        // Must precede placeDatagram, which picks the destination packet by this flag; otherwise
        // the late datagram would land in pair.second.
        abandonPair(sequence.sequence);
        result.timedOut = true;
    }
    result.step = placeDatagram(sequence.sequence, pair, bytes, length, copied);
    if (result.step == PairStep::opened) sequence.openedNs = timeNs;
    return result;
}

}  // namespace

PairStep takeDatagram(PairSequence& sequence, PacketPair& pair, const uint8_t* bytes, size_t length)
{
    return placeDatagram(sequence, pair, bytes, length, length);
}

// Only the flag changes; the old bytes stay in pair.first until the next datagram overwrites them.
void abandonPair(PairSequence& sequence) { sequence.firstHeld = false; }

TimedPairStep takeDatagramAt(TimedPairSequence& sequence, PacketPair& pair, const uint8_t* bytes, size_t length,
                             int64_t timeNs)
{
    return placeDatagramAt(sequence, pair, bytes, length, length, timeNs);
}

TimedPairStep takeDatagramHeaderAt(TimedPairSequence& sequence, PacketPair& pair, const uint8_t* bytes,
                                   size_t length, int64_t timeNs)
{
    return placeDatagramAt(sequence, pair, bytes, length, kPacketHeaderSize, timeNs);
}

const char* pairStepMessage(PairStep step)
{
    switch (step) {
    case PairStep::skippedForSync:
        return "Skipping one packet to get sync";
    case PairStep::mismatched:
        return "Wrong data pair, skipping ... ";
    case PairStep::imageBlockTooLarge:
        return "Image block larger than packet, skipping ... ";
    case PairStep::opened:
    case PairStep::complete:
        break;
    }
    return nullptr;
}

void countPairStep(PairStepCounts& counts, PairStep step)
{
    switch (step) {
    case PairStep::complete:
        ++counts.complete;
        break;
    case PairStep::skippedForSync:
        ++counts.skippedForSync;
        break;
    case PairStep::mismatched:
        ++counts.mismatched;
        break;
    case PairStep::imageBlockTooLarge:
        ++counts.imageBlockTooLarge;
        break;
    // Not counted, because the datagram that closes the pair brings the countable step. A pair
    // abandoned before that appears in none of these counts.
    case PairStep::opened:
        break;
    }
}
