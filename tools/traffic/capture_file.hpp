// Capture files through libpcap: pcap and pcapng in, pcap out.
//
// The writer frames every datagram as Ethernet/IPv4/UDP to the sensor's group
// and port, so tcpdump, Wireshark and tshark read it as the sensor's traffic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct pcap;
struct pcap_dumper;

// One record as read; `bytes` stays valid until the next readFrame.
struct CapturedFrame {
    int64_t timeNs = 0;            // capture time, nanoseconds since 1970
    const uint8_t* bytes = nullptr;
    size_t capturedLength = 0;     // bytes in the file
    size_t originalLength = 0;     // bytes on the wire (more when the capture cut frames short)
};

struct CaptureReader {
    pcap* handle = nullptr;
    int linkType = 0;  // DLT_* value of the file
};

// Opens a pcap or pcapng file; on failure `error` says why.
bool openCaptureReader(CaptureReader& reader, const std::string& path, std::string& error);

enum class FrameStatus { frame, end, damaged };

// The next record; `damaged` (with `error`) when the file ends inside a
// record or cannot be read further.
FrameStatus readFrame(CaptureReader& reader, CapturedFrame& frame, std::string& error);

void closeCaptureReader(CaptureReader& reader);

struct CaptureWriter {
    pcap* handle = nullptr;
    pcap_dumper* dumper = nullptr;
    uint16_t nextIdentification = 0;  // IPv4 identification of the next record
    std::vector<uint8_t> frame;       // reused for every record
};

bool openCaptureWriter(CaptureWriter& writer, const std::string& path, std::string& error);

// One record holding the datagram (at most kMaxUdpPayload bytes, intake/packet.hpp) as UDP from
// `source` (network byte order, as a receive names it; 0.0.0.0 where it is
// not known), port 0, to the sensor's group and port.
bool writeDatagram(CaptureWriter& writer, int64_t timeNs, const uint8_t* bytes, size_t length, uint32_t source = 0);

// Writes buffered records to the file; false when the file could not take them.
bool flushCaptureWriter(CaptureWriter& writer);

// Flushes and closes; false when the last records could not be written.
bool closeCaptureWriter(CaptureWriter& writer);
