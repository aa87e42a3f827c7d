// Capture files built record by record for tests and benchmarks: the
// sensor's datagrams whole or as IPv4 fragments, framed as Ethernet or as
// another link type's frames, written through libpcap. No test framework here
// (bench/ builds it too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CaptureRecord {
    std::vector<uint8_t> frame;         // of the file's link type: Ethernet unless written otherwise
    int64_t timeNs = 0;                 // nanoseconds since 1970
    size_t capturedLength = SIZE_MAX;   // less than the frame: the capture cut it short
};

constexpr uint8_t kIpProtocolUdp = 17;

// An IPv4 packet to the sensor's group from `source` carrying `ipPayload`:
// bytes from `fragmentOffset` (a multiple of 8) of a datagram of `protocol`.
std::vector<uint8_t> ipv4Packet(const std::vector<uint8_t>& ipPayload, uint16_t identification = 1,
                                size_t fragmentOffset = 0, bool moreFragments = false,
                                uint8_t protocol = kIpProtocolUdp, uint32_t source = 0x0A000001);

// The same packet of UDP in an Ethernet frame.
std::vector<uint8_t> ipv4Frame(const std::vector<uint8_t>& ipPayload, uint16_t identification, size_t fragmentOffset,
                               bool moreFragments, uint32_t source = 0x0A000001);

// The UDP datagram (header and payload) to `port`.
std::vector<uint8_t> udpDatagram(const std::vector<uint8_t>& payload, uint16_t port);

// A datagram to the sensor's port as one record.
CaptureRecord sensorRecord(const std::vector<uint8_t>& payload, int64_t timeNs, uint16_t identification = 1);

// The same datagram as fragments of at most `pieceBytes` (a multiple of 8)
// of IPv4 payload each, in order, all stamped `timeNs`.
std::vector<CaptureRecord> sensorFragments(const std::vector<uint8_t>& payload, int64_t timeNs,
                                           uint16_t identification, size_t pieceBytes);

// Writes a pcap file with nanosecond stamps, of link type `linkType`
// (libpcap's DLT_ numbers; 1 is Ethernet); false when it cannot.
bool writeCaptureRecords(const std::string& path, const std::vector<CaptureRecord>& records, int linkType = 1);

// The bytes of a file; empty when it cannot be read.
std::vector<uint8_t> fileBytes(const std::string& path);

// Writes `bytes` to `path`, or appends them; false when it cannot.
bool putFileBytes(const std::string& path, const uint8_t* bytes, size_t length, bool append);
