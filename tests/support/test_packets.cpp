/*
 * Builds packet headers and datagrams from a few numbers and loads them into packet buffers. Equal
 * arguments give equal bytes, so tests can repeat them.
 */
#include "support/test_packets.hpp"

#include <cstring>

std::vector<uint8_t> makePacket(const PacketHeader& header, const std::vector<uint8_t>& image)
{
    std::vector<uint8_t> datagram(kPacketHeaderSize);
    encodeHeader(header, datagram.data());
    if (image.empty()) {
        const uint64_t length = imageBlockSize(header);
        // Data set 3 starts 3, 10, 17 and wraps past 255: byte 37 is 262 - 256 = 6.
        for (uint64_t i = 0; i < length; ++i) datagram.push_back(static_cast<uint8_t>(i * 7 + header.dataSetNumber));
    } else {
        // The image's size is not compared with the header, so a test can make a datagram whose
        // block is too short or too long.
        datagram.insert(datagram.end(), image.begin(), image.end());
    }
    return datagram;
}

PacketHeader pairHeader(uint8_t number, uint8_t position, uint16_t beams, uint16_t samples)
{
    // The remainder keeps the target inside the image, for samples above 0: number 8 with 6
    // samples gives sample 2.
    PacketHeader header = fanHeader(number, position, beams, samples, 45.0f, 1, static_cast<uint16_t>(number % samples));
    header.targetValue = 1000u + number;
    return header;
}

PacketHeader fanHeader(uint8_t number, uint8_t position, uint16_t beams, uint16_t samples, float halfAngleDeg,
                       uint16_t targetBeam, uint16_t targetSample)
{
    PacketHeader header;
    header.dataSetNumber = number;
    header.pairPosition = position;
    header.beamCount = beams;
    header.sampleCount = samples;
    header.halfAngleDeg = halfAngleDeg;
    header.targetBeam = targetBeam;
    header.targetSample = targetSample;
    return header;
}

void fillPacket(PacketBuffer& packet, const std::vector<uint8_t>& bytes)
{
    // An empty vector may hand memcpy a null pointer, hence the check. The bytes must fit the
    // buffer; those beyond the new length keep their old content.
    if (!bytes.empty()) std::memcpy(packet.bytes, bytes.data(), bytes.size());
    packet.length = static_cast<int32_t>(bytes.size());
}
