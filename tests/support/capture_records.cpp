/*
 * Builds network frames from the inside out and moves whole files to and from memory. A payload
 * gets a UDP header, then an IPv4 header, then an Ethernet header, and is paired with a time as a
 * record. Fragments are cut after the UDP step, so the UDP header travels in the first piece
 * alone. Records reach libpcap in the order given, and no state is kept between calls.
 */
#include "support/capture_records.hpp"

#include <pcap/pcap.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "intake/packet.hpp"

namespace {

void put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<uint8_t>(value >> 8);  // network byte order
    bytes[at + 1] = static_cast<uint8_t>(value);
}

}  // namespace

std::vector<uint8_t> udpDatagram(const std::vector<uint8_t>& payload, uint16_t port)
{
    // Source port and checksum stay 0; over IPv4 a UDP checksum of 0 means none was computed. The
    // length field counts the header too: 100 payload bytes give 108.
    std::vector<uint8_t> udp(8, 0);
    put16(udp, 2, port);
    put16(udp, 4, static_cast<uint16_t>(8 + payload.size()));
    udp.insert(udp.end(), payload.begin(), payload.end());
    return udp;
}

std::vector<uint8_t> ipv4Packet(const std::vector<uint8_t>& ipPayload, uint16_t identification, size_t fragmentOffset,
                                bool moreFragments, uint8_t protocol, uint32_t source)
{
    std::vector<uint8_t> ip(20, 0);
    ip[0] = 0x45;
    put16(ip, 2, static_cast<uint16_t>(20 + ipPayload.size()));
    put16(ip, 4, identification);
    // The low 13 bits hold the offset in units of 8 bytes: offset 1480 with more to follow gives
    // 0x2000 | 185 = 0x20B9.
    put16(ip, 6, static_cast<uint16_t>((moreFragments ? 0x2000 : 0) | fragmentOffset / 8));
    ip[8] = 1;
    ip[9] = protocol;
    put16(ip, 12, static_cast<uint16_t>(source >> 16));
    put16(ip, 14, static_cast<uint16_t>(source));
    ip[16] = 239;
    ip[19] = 1;
    ip.insert(ip.end(), ipPayload.begin(), ipPayload.end());
    return ip;
}

std::vector<uint8_t> ipv4Frame(const std::vector<uint8_t>& ipPayload, uint16_t identification, size_t fragmentOffset,
                               bool moreFragments, uint32_t source)
{
    // The destination is the Ethernet multicast address derived from the group's low 23 bits, so
    // it must change together with the group bytes in ipv4Packet.
    std::vector<uint8_t> frame = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0x08, 0x00};
    const std::vector<uint8_t> ip =
        ipv4Packet(ipPayload, identification, fragmentOffset, moreFragments, kIpProtocolUdp, source);
    frame.insert(frame.end(), ip.begin(), ip.end());
    return frame;
}

CaptureRecord sensorRecord(const std::vector<uint8_t>& payload, int64_t timeNs, uint16_t identification)
{
    return {ipv4Frame(udpDatagram(payload, kMulticastPort), identification, 0, false), timeNs};
}

std::vector<CaptureRecord> sensorFragments(const std::vector<uint8_t>& payload, int64_t timeNs,
                                           uint16_t identification, size_t pieceBytes)
{
    const std::vector<uint8_t> udp = udpDatagram(payload, kMulticastPort);
    std::vector<CaptureRecord> records;
    // A 2000-byte payload makes 2008 bytes with its UDP header: pieces of 1480 start at 0 and
    // 1480, the last holding 528 bytes without the more-fragments flag. pieceBytes must be above 0
    // for the loop to advance.
    for (size_t offset = 0; offset < udp.size(); offset += pieceBytes) {
        const size_t end = std::min(udp.size(), offset + pieceBytes);
        const std::vector<uint8_t> piece(udp.begin() + static_cast<ptrdiff_t>(offset),
                                         udp.begin() + static_cast<ptrdiff_t>(end));
        records.push_back({ipv4Frame(piece, identification, offset, end < udp.size()), timeNs});
    }
    return records;
}

bool writeCaptureRecords(const std::string& path, const std::vector<CaptureRecord>& records, int linkType)
{
    pcap_t* dead = pcap_open_dead_with_tstamp_precision(linkType, 262144, PCAP_TSTAMP_PRECISION_NANO);
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    if (dumper == nullptr) {
        pcap_close(dead);
        return false;
    }
    for (const CaptureRecord& record : records) {
        pcap_pkthdr header {};
        header.ts.tv_sec = static_cast<time_t>(record.timeNs / 1'000'000'000);
        header.ts.tv_usec = static_cast<suseconds_t>(record.timeNs % 1'000'000'000);  // nanoseconds in a nano file
        header.len = static_cast<bpf_u_int32>(record.frame.size());
        // A 100-byte frame with capturedLength 60 stores 60 bytes but still reports length 100;
        // the default SIZE_MAX keeps the whole frame.
        header.caplen = static_cast<bpf_u_int32>(std::min(record.capturedLength, record.frame.size()));
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, record.frame.data());
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
    return true;
}

std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool putFileBytes(const std::string& path, const uint8_t* bytes, size_t length, bool append)
{
    std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes, 1, length, file) == length;
    // fclose stands first so that the file is closed even after a short write; it also reports
    // buffered data that could not be written.
    return std::fclose(file) == 0 && written;
}
