#include "tools/traffic/capture_file.hpp"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "intake/packet.hpp"

namespace {

constexpr int kSnapshotLength = 262144;  // what tcpdump keeps of a frame by default
constexpr size_t kEthernetHeaderSize = 14;
constexpr size_t kIpv4HeaderSize = 20;
constexpr size_t kUdpHeaderSize = 8;
constexpr int kRecordedTtl = 1;
// At this limit, 4,294,967,295 s is about 4.29e18 ns, under the 9.22e18 an int64_t holds.
constexpr int64_t kLatestRecordSecond = UINT32_MAX;  // a classic pcap record's seconds are 32-bit

void writeU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);  // network byte order
    p[1] = static_cast<uint8_t>(v);
}

uint16_t ipv4HeaderChecksum(const uint8_t* header)
{
    // One's complement sum of ten big-endian words. Carries above 16 bits are added back in: a sum
    // of 0x2A5F3 folds to 0xA5F5, and its complement 0x5A0A is the checksum.
    uint32_t sum = 0;
    for (size_t i = 0; i < kIpv4HeaderSize; i += 2) sum += static_cast<uint32_t>(header[i] << 8 | header[i + 1]);
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Ethernet to the group's MAC address (01:00:5e and the group's low 23 bits).
void writeEthernetHeader(uint8_t* p, uint32_t group)
{
    const uint8_t destination[6] = {0x01, 0x00, 0x5e, static_cast<uint8_t>((group >> 16) & 0x7F),
                                    static_cast<uint8_t>(group >> 8), static_cast<uint8_t>(group)};
    std::memcpy(p, destination, 6);
    // The source MAC is left as zeros, like the source IP address.
    std::memset(p + 6, 0, 6);
    writeU16(p + 12, 0x0800);  // IPv4
}

// `source`: network byte order, as a receive names the sender.
void writeIpv4Header(uint8_t* p, uint32_t source, uint32_t group, uint16_t totalLength, uint16_t identification)
{
    std::memset(p, 0, kIpv4HeaderSize);
    p[0] = 0x45;  // version 4, five 32-bit words
    writeU16(p + 2, totalLength);
    writeU16(p + 4, identification);
    writeU16(p + 6, 0x4000);  // don't fragment: the record holds the datagram whole
    p[8] = kRecordedTtl;
    p[9] = 17;  // UDP
    std::memcpy(p + 12, &source, sizeof source);
    p[16] = static_cast<uint8_t>(group >> 24);
    p[17] = static_cast<uint8_t>(group >> 16);
    p[18] = static_cast<uint8_t>(group >> 8);
    p[19] = static_cast<uint8_t>(group);
    writeU16(p + 10, ipv4HeaderChecksum(p));
}

// `length` counts the UDP header as well as the payload.
void writeUdpHeader(uint8_t* p, uint16_t length)
{
    writeU16(p, 0);  // source port unknown
    writeU16(p + 2, kMulticastPort);
    writeU16(p + 4, length);
    writeU16(p + 6, 0);  // no checksum, allowed over IPv4
}

}  // namespace

bool openCaptureReader(CaptureReader& reader, const std::string& path, std::string& error)
{
    char message[PCAP_ERRBUF_SIZE] = "";
    // With this precision libpcap scales microsecond files up, so readFrame handles a single unit.
    reader.handle = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, message);
    if (reader.handle == nullptr) {
        error = message;
        return false;
    }
    reader.linkType = pcap_datalink(reader.handle);
    return true;
}

FrameStatus readFrame(CaptureReader& reader, CapturedFrame& frame, std::string& error)
{
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    const int result = pcap_next_ex(reader.handle, &header, &bytes);
    // For a file, this code means the records ran out cleanly; other results than 1 are errors.
    if (result == PCAP_ERROR_BREAK) return FrameStatus::end;
    if (result != 1) {
        error = pcap_geterr(reader.handle);
        return FrameStatus::damaged;
    }
    // Opened with nanosecond precision: tv_usec holds nanoseconds. pcapng
    // stamps are 64-bit; seconds are held to the range of a classic pcap
    // record, so nanoseconds and differences of two stamps fit in 64 bits.
    const int64_t seconds = std::clamp<int64_t>(header->ts.tv_sec, 0, kLatestRecordSecond);
    frame.timeNs = seconds * 1'000'000'000 + header->ts.tv_usec;
    frame.bytes = bytes;
    frame.capturedLength = header->caplen;
    frame.originalLength = header->len;
    return FrameStatus::frame;
}

void closeCaptureReader(CaptureReader& reader)
{
    if (reader.handle != nullptr) pcap_close(reader.handle);
    reader.handle = nullptr;
}

bool openCaptureWriter(CaptureWriter& writer, const std::string& path, std::string& error)
{
    // A dead handle has no device or input behind it; it only gives the dump file its link type,
    // snapshot length and time unit.
    writer.handle = pcap_open_dead_with_tstamp_precision(DLT_EN10MB, kSnapshotLength, PCAP_TSTAMP_PRECISION_MICRO);
    if (writer.handle == nullptr) {
        error = "cannot set up a capture file";
        return false;
    }
    writer.dumper = pcap_dump_open(writer.handle, path.c_str());
    if (writer.dumper == nullptr) {
        // The message lives in the handle, so it is copied before the handle is closed.
        error = pcap_geterr(writer.handle);
        pcap_close(writer.handle);
        writer.handle = nullptr;
        return false;
    }
    // Sized once for the largest datagram, so writeDatagram never has to grow it.
    writer.frame.resize(kEthernetHeaderSize + kIpv4HeaderSize + kUdpHeaderSize + kMaxUdpPayload);
    return true;
}

bool writeDatagram(CaptureWriter& writer, int64_t timeNs, const uint8_t* bytes, size_t length, uint32_t source)
{
    if (length > static_cast<size_t>(kMaxUdpPayload)) return false;
    const uint32_t group = ntohl(inet_addr(kMulticastGroup));
    uint8_t* frame = writer.frame.data();
    writeEthernetHeader(frame, group);
    const uint16_t udpLength = static_cast<uint16_t>(kUdpHeaderSize + length);
    writeIpv4Header(frame + kEthernetHeaderSize, source, group, static_cast<uint16_t>(kIpv4HeaderSize + udpLength),
                    writer.nextIdentification++);
    writeUdpHeader(frame + kEthernetHeaderSize + kIpv4HeaderSize, udpLength);
    if (length > 0) std::memcpy(frame + kEthernetHeaderSize + kIpv4HeaderSize + kUdpHeaderSize, bytes, length);

    pcap_pkthdr header;
    std::memset(&header, 0, sizeof header);
    header.ts.tv_sec = static_cast<time_t>(timeNs / 1'000'000'000);
    header.ts.tv_usec = static_cast<suseconds_t>(timeNs % 1'000'000'000 / 1000);
    header.caplen = header.len = static_cast<bpf_u_int32>(kEthernetHeaderSize + kIpv4HeaderSize + udpLength);
    pcap_dump(reinterpret_cast<u_char*>(writer.dumper), &header, frame);
    return true;
}

bool flushCaptureWriter(CaptureWriter& writer)
{
    // The flush can succeed after an earlier buffered write has failed; the stream's error flag
    // still remembers that failure.
    return pcap_dump_flush(writer.dumper) == 0 && !std::ferror(pcap_dump_file(writer.dumper));
}

bool closeCaptureWriter(CaptureWriter& writer)
{
    // A writer that is not open, or is already closed, reports false.
    if (writer.dumper == nullptr) return false;
    const bool flushed = flushCaptureWriter(writer);
    pcap_dump_close(writer.dumper);
    pcap_close(writer.handle);
    writer.dumper = nullptr;
    writer.handle = nullptr;
    return flushed;
}
