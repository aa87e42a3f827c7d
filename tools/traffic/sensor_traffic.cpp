#include "tools/traffic/sensor_traffic.hpp"

#include <cstring>

#include "tools/common/ipv4_text.hpp"

#include <pcap/pcap.h>

#include <cstdio>
#include <iostream>

#include "intake/packet.hpp"

namespace {

constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint8_t kProtocolUdp = 17;
constexpr size_t kUdpHeaderSize = 8;
constexpr uint32_t kAddressFamilyInet = 2;  // AF_INET in BSD loopback headers

uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }  // network byte order

uint32_t readU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// Ethernet: skips 802.1Q and 802.1ad tags to the EtherType.
bool ipv4OfEthernet(const uint8_t* frame, size_t length, size_t& offset)
{
    // The EtherType follows two 6-byte MAC addresses. A tag takes 4 bytes, so with one tag the
    // type is read at 12, then at 16, and the packet starts at 18.
    offset = 12;
    // Checked again after each tag, so a frame that ends among its tags is left unread and
    // reported as not IPv4.
    while (offset + 2 <= length) {
        const uint16_t type = readU16(frame + offset);
        if (type == 0x8100 || type == 0x88A8 || type == 0x9100) {
            offset += 4;
            continue;
        }
        offset += 2;
        return type == kEtherTypeIpv4;
    }
    return false;
}

enum class PacketCheck { ok, notUdp, cutShort, malformed };

// Decodes the IPv4 header; the payload runs to the header's total length.
PacketCheck decodeIpv4(const uint8_t* bytes, size_t length, Ipv4Packet& packet)
{
    // The fixed header must be there before its fields are read.
    if (length < 20) return PacketCheck::cutShort;
    if (bytes[0] >> 4 != 4) return PacketCheck::malformed;
    // The low nibble counts 4-byte words: a first byte of 0x45 gives 20 bytes, and larger values
    // mean options that the payload pointer must skip.
    const size_t headerLength = static_cast<size_t>(bytes[0] & 0x0F) * 4;
    const size_t totalLength = readU16(bytes + 2);
    if (headerLength < 20 || totalLength < headerLength) return PacketCheck::malformed;
    if (length < totalLength) return PacketCheck::cutShort;  // Ethernet padding makes frames longer, never shorter
    packet.protocol = bytes[9];
    if (packet.protocol != kProtocolUdp) return PacketCheck::notUdp;
    packet.identification = readU16(bytes + 4);
    const uint16_t flagsAndOffset = readU16(bytes + 6);
    // Bit 0x2000 is more-fragments and the low 13 bits are the offset in 8-byte units: 0x20B9
    // means more to come, at 185 * 8 = byte 1480.
    packet.moreFragments = (flagsAndOffset & 0x2000) != 0;
    packet.fragmentOffset = static_cast<size_t>(flagsAndOffset & 0x1FFF) * 8;
    packet.source = readU32(bytes + 12);
    packet.destination = readU32(bytes + 16);
    packet.payload = bytes + headerLength;
    // Uses the header's length, not the frame's, which keeps Ethernet padding out: 46 captured
    // bytes with a total length of 32 give 12 payload bytes.
    packet.payloadLength = totalLength - headerLength;
    return PacketCheck::ok;
}

// The UDP payload of a whole datagram when it goes to the sensor's port.
enum class UdpCheck { sensor, otherPort, malformed };

UdpCheck sensorPayload(const uint8_t* bytes, size_t length, size_t& payloadLength)
{
    if (length < kUdpHeaderSize) return UdpCheck::malformed;
    const size_t udpLength = readU16(bytes + 4);
    // The UDP length includes its own 8-byte header, so 8 is a valid empty payload. Bytes beyond
    // that length are ignored; a length beyond the datagram contradicts it.
    if (udpLength < kUdpHeaderSize || udpLength > length) return UdpCheck::malformed;
    if (readU16(bytes + 2) != kMulticastPort) return UdpCheck::otherPort;
    payloadLength = udpLength - kUdpHeaderSize;
    return UdpCheck::sensor;
}

// A datagram given up on counts when it was the sensor's, or when its first
// fragment (with the port) never came.
void countDropped(SensorTraffic& traffic)
{
    for (const PendingDatagram& pending : traffic.dropped) {
        // The first 8-byte block is the UDP header, with the destination port in bytes 2 and 3.
        // The size test keeps the port read inside the payload.
        const bool portKnown = !pending.covered.empty() && pending.covered[0] && pending.payload.size() >= 4;
        if (!portKnown || readU16(pending.payload.data() + 2) == kMulticastPort) ++traffic.counts.incompleteDropped;
    }
    // Emptied so that the next expiry does not count the same datagrams again.
    traffic.dropped.clear();
}

// An address as the IPv4 header's number (first octet highest) in the
// form a receive names the sender in: network byte order in memory.
uint32_t addressBits(uint32_t number)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(number >> 24), static_cast<uint8_t>(number >> 16),
                              static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
    uint32_t bits = 0;
    std::memcpy(&bits, bytes, sizeof bits);
    return bits;
}

// `sourceNumber`: the sender's address as the IPv4 header's number.
bool deliver(SensorTraffic& traffic, const uint8_t* udp, size_t length, int64_t timeNs, uint32_t sourceNumber,
             SensorDatagram& datagram)
{
    const uint32_t source = addressBits(sourceNumber);
    size_t payloadLength = 0;
    switch (sensorPayload(udp, length, payloadLength)) {
    case UdpCheck::otherPort:
        return false;
    case UdpCheck::malformed:
        ++traffic.counts.malformedFrames;
        return false;
    case UdpCheck::sensor:
        break;
    }
    if (traffic.onlySource != 0 && source != traffic.onlySource) {
        ++traffic.counts.otherSenders;
        return false;
    }
    datagram.timeNs = timeNs;
    datagram.source = source;
    datagram.bytes.assign(udp + kUdpHeaderSize, udp + kUdpHeaderSize + payloadLength);
    ++traffic.counts.datagrams;
    return true;
}

// One frame: true when it completed a datagram to port 6001.
bool takeFrame(SensorTraffic& traffic, const CapturedFrame& frame, SensorDatagram& datagram)
{
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    if (!ipv4PacketOfFrame(traffic.capture.linkType, frame.bytes, frame.capturedLength, bytes, length)) return false;
    Ipv4Packet packet;
    switch (decodeIpv4(bytes, length, packet)) {
    case PacketCheck::notUdp:
        return false;
    case PacketCheck::cutShort:
        if (frame.capturedLength < frame.originalLength) ++traffic.counts.shortFrames;
        else ++traffic.counts.malformedFrames;
        return false;
    case PacketCheck::malformed:
        ++traffic.counts.malformedFrames;
        return false;
    case PacketCheck::ok:
        break;
    }
    if (!isFragment(packet)) {
        if (!deliver(traffic, packet.payload, packet.payloadLength, frame.timeNs, packet.source, datagram)) return false;
        datagram.place = {traffic.recordOffset, traffic.recordOffset};
        return true;
    }
    packet.record = traffic.recordOffset;

    expireFragments(traffic.reassembler, frame.timeNs, traffic.dropped);
    countDropped(traffic);
    std::vector<uint8_t>& whole = traffic.reassembledPayload;
    const Ipv4Reassembler& reassembler = traffic.reassembler;
    const uint64_t fragmentsBefore = reassembler.fragmentsUsed;
    if (addFragment(traffic.reassembler, packet, frame.timeNs, whole) != FragmentResult::complete) return false;
    if (!deliver(traffic, whole.data(), whole.size(), frame.timeNs, packet.source, datagram)) return false;
    datagram.place = {reassembler.completedFirstRecord, traffic.recordOffset};
    ++traffic.counts.reassembled;
    traffic.counts.fragments += reassembler.fragmentsUsed - fragmentsBefore;
    return true;
}

}  // namespace

// Copies nothing: `packet` points into `frame` and lives as long as it does. On false both outputs
// are left untouched.
bool ipv4PacketOfFrame(int linkType, const uint8_t* frame, size_t length, const uint8_t*& packet,
                       size_t& packetLength)
{
    size_t offset = 0;
    switch (linkType) {
    case DLT_EN10MB:
        if (!ipv4OfEthernet(frame, length, offset)) return false;
        break;
    case DLT_LINUX_SLL:  // 16-byte header, protocol at 14
        if (length < 16 || readU16(frame + 14) != kEtherTypeIpv4) return false;
        offset = 16;
        break;
    case DLT_LINUX_SLL2:  // 20-byte header, protocol first
        if (length < 20 || readU16(frame) != kEtherTypeIpv4) return false;
        offset = 20;
        break;
    case DLT_RAW:
    case DLT_IPV4:
        // These link types have no header, so the version nibble is what tells IPv4 from IPv6.
        if (length < 1 || frame[0] >> 4 != 4) return false;
        break;
    case DLT_NULL:  // address family in the capturing host's byte order
    case DLT_LOOP: {
        if (length < 4) return false;
        const uint32_t family = readU32(frame);
        // readU32 takes the bytes as big-endian. A little-endian host writes 02 00 00 00, which
        // reads as 2 << 24, and a big-endian host's 00 00 00 02 reads as 2; both are accepted.
        if (family != kAddressFamilyInet && family != kAddressFamilyInet << 24) return false;
        offset = 4;
        break;
    }
    default:
        return false;
    }
    packet = frame + offset;
    packetLength = length - offset;
    return true;
}

std::string linkTypeName(int linkType)
{
    const char* name = pcap_datalink_val_to_name(linkType);
    return name ? name : "link type " + std::to_string(linkType);
}

// Keep these cases in step with ipv4PacketOfFrame: a type accepted only here would open but yield
// no datagram.
bool isSupportedLinkType(int linkType)
{
    switch (linkType) {
    case DLT_EN10MB:
    case DLT_LINUX_SLL:
    case DLT_LINUX_SLL2:
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_NULL:
    case DLT_LOOP:
        return true;
    default:
        return false;
    }
}

bool openSensorTraffic(SensorTraffic& traffic, const std::string& path, std::string& error)
{
    return openCaptureReader(traffic.capture, path, error);
}

bool nextSensorDatagram(SensorTraffic& traffic, SensorDatagram& datagram)
{
    if (!traffic.damage.empty()) return false;
    CapturedFrame frame;
    for (;;) {
        // libpcap reads records through this stdio stream and nothing ahead
        // of them: its position is the next record's offset.
        if (traffic.following) traffic.recordOffset = ftello(pcap_file(traffic.capture.handle));
        std::string error;
        const FrameStatus status = readFrame(traffic.capture, frame, error);
        if (status != FrameStatus::frame) {
            if (status == FrameStatus::damaged) traffic.damage = error;
            if (traffic.following) {
                traffic.stopOffset = traffic.recordOffset;  // fragments may complete once the file grows
            } else {
                // This read will not be continued, so nothing pending can complete any more; it is
                // counted as dropped now.
                dropPendingDatagrams(traffic.reassembler, traffic.dropped);
                countDropped(traffic);
            }
            return false;
        }
        ++traffic.counts.frames;
        if (takeFrame(traffic, frame, datagram)) return true;
    }
}

void closeSensorTraffic(SensorTraffic& traffic) { closeCaptureReader(traffic.capture); }

namespace {

bool seekStream(SensorTraffic& traffic, int64_t offset)
{
    std::FILE* file = pcap_file(traffic.capture.handle);
    // Reading to the end leaves the stream's end-of-file indicator set, and a failed read its
    // error indicator. Both are cleared before reading goes on.
    std::clearerr(file);
    traffic.damage.clear();
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

}  // namespace

bool resumeSensorTraffic(SensorTraffic& traffic)
{
    // `stopOffset` is -1 until a following read has stopped once; before that there is nowhere to
    // resume.
    return traffic.stopOffset >= 0 && seekStream(traffic, traffic.stopOffset);
}

bool seekSensorTraffic(SensorTraffic& traffic, int64_t offset)
{
    // Cleared directly, not through dropPendingDatagrams: these fragments are abandoned by the
    // jump, not lost in the capture, so they must not raise `incompleteDropped`.
    traffic.reassembler.pending.clear();
    return seekStream(traffic, offset);
}

TrafficCounts& operator+=(TrafficCounts& total, const TrafficCounts& more)
{
    total.frames += more.frames;
    total.datagrams += more.datagrams;
    total.reassembled += more.reassembled;
    total.fragments += more.fragments;
    total.incompleteDropped += more.incompleteDropped;
    total.shortFrames += more.shortFrames;
    total.malformedFrames += more.malformedFrames;
    total.otherSenders += more.otherSenders;
    return total;
}

bool openSensorTrafficFor(const char* tool, SensorTraffic& traffic, const std::string& path, uint32_t onlySource)
{
    traffic.onlySource = onlySource;
    std::string error;
    if (!openSensorTraffic(traffic, path, error)) {
        std::cerr << tool << ": cannot read " << path << " as a capture: " << error << std::endl;
        return false;
    }
    if (!isSupportedLinkType(traffic.capture.linkType)) {
        std::cerr << tool << ": " << path << " holds " << linkTypeName(traffic.capture.linkType)
                  << " frames; readable are Ethernet, Linux cooked (v1 and v2), raw IPv4 and loopback" << std::endl;
        closeSensorTraffic(traffic);
        return false;
    }
    return true;
}

void reportNoSensorDatagrams(const char* tool, const std::string& path, const TrafficCounts& counts,
                             uint32_t onlySource)
{
    std::cerr << tool << ": no UDP datagrams to port 6001";
    if (onlySource != 0) std::cerr << " from " << ipv4Text(onlySource);
    std::cerr << " in " << path << " (" << counts.frames << " records read";
    if (onlySource != 0) std::cerr << ", " << counts.otherSenders << " datagrams from other senders";
    std::cerr << ")" << std::endl;
}

void printTrafficSummary(const TrafficCounts& counts)
{
    std::cerr << "Fragments reassembled: " << counts.fragments << " (into " << counts.reassembled << " datagrams)\n"
              << "Incomplete datagrams dropped: " << counts.incompleteDropped << "\n";
    if (counts.shortFrames > 0)
        std::cerr << "Frames cut short by the capture's snapshot length, dropped: " << counts.shortFrames << "\n";
    if (counts.malformedFrames > 0) std::cerr << "Malformed frames dropped: " << counts.malformedFrames << "\n";
    if (counts.otherSenders > 0)
        std::cerr << "Datagrams from other senders than --source, passed over: " << counts.otherSenders << "\n";
    std::cerr << std::flush;
}

// The damaged record is not in the number given, since `frames` rises only after a successful
// read.
void reportDamage(const char* tool, const std::string& path, const SensorTraffic& traffic)
{
    std::cerr << tool << ": " << path << " is damaged after " << traffic.counts.frames
              << " records (" << traffic.damage << "); the records before it are used" << std::endl;
}
