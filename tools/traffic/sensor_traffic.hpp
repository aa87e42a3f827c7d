// The sensor's datagrams in a capture file: UDP to port 6001 over IPv4, in
// order of arrival, with fragments reassembled. Frames of any other traffic
// are passed over. Link types: Ethernet (with VLAN tags), Linux cooked v1 and
// v2 (tcpdump -i any), raw IPv4, and BSD loopback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/traffic/capture_file.hpp"
#include "tools/traffic/ipv4_reassembly.hpp"

struct TrafficCounts {
    uint64_t frames = 0;             // records read
    uint64_t datagrams = 0;          // datagrams to port 6001 handed out
    uint64_t reassembled = 0;        // of those, datagrams rebuilt from fragments
    uint64_t fragments = 0;          // fragments that went into them
    uint64_t incompleteDropped = 0;  // datagrams to port 6001 (or of unknown port) missing a fragment
    uint64_t shortFrames = 0;        // cut short by the capture's snapshot length: unusable
    uint64_t malformedFrames = 0;    // IPv4 or UDP headers that contradict the frame
    uint64_t otherSenders = 0;       // datagrams to port 6001 from a sender other than onlySource
};

// Where a datagram can be read again: read from the record of its first
// fragment with nothing pending, it is the datagram the record `at`
// completes. Datagrams begun before `from` never complete on such a read, so
// a fragment lost long ago costs no fetch anything.
struct DatagramPlace {
    int64_t from = 0;  // bytes from the file's start to its first fragment's record (its own when whole)
    int64_t at = 0;    // to the record that completed it
};

struct SensorDatagram {
    int64_t timeNs = 0;          // arrival of the datagram (of its last fragment)
    uint32_t source = 0;         // its sender's IPv4 address, network byte order
    std::vector<uint8_t> bytes;  // UDP payload
    DatagramPlace place;         // set when the traffic is `following`
};

struct SensorTraffic {
    CaptureReader capture;
    Ipv4Reassembler reassembler;
    TrafficCounts counts;
    std::string damage;  // set when the file ended inside a record or could not be read on
    std::vector<PendingDatagram> dropped;     // scratch for fragment expiry
    std::vector<uint8_t> reassembledPayload;  // scratch for a completed datagram
    // Readers that return to datagrams or follow a growing file (capture_index.hpp)
    // set `following` before the first read: datagrams then carry their place,
    // and at the end of what is readable the fragments pending are kept and
    // the read can go on from `stopOffset` once the file has grown.
    bool following = false;
    // Set before the first read to keep one sender's datagrams only (--source;
    // network byte order); 0: every sender's. The others are counted, as
    // traffic of another program would not be.
    uint32_t onlySource = 0;
    int64_t recordOffset = 0;  // of the record being read
    int64_t stopOffset = -1;   // the record the last read stopped at (end, or a record cut short)
};

TrafficCounts& operator+=(TrafficCounts& total, const TrafficCounts& more);

// Opens a pcap or pcapng file; on failure `error` says why.
bool openSensorTraffic(SensorTraffic& traffic, const std::string& path, std::string& error);

// The next datagram to port 6001; false at the end of the file, or where the
// file is damaged (then `traffic.damage` says how).
bool nextSensorDatagram(SensorTraffic& traffic, SensorDatagram& datagram);

void closeSensorTraffic(SensorTraffic& traffic);

// Following traffic: reads on from `stopOffset` (the file may have grown
// since), the fragments pending kept. False when the file cannot be read there.
bool resumeSensorTraffic(SensorTraffic& traffic);

// Reads again from `offset` (a DatagramPlace's `from`) with nothing pending.
bool seekSensorTraffic(SensorTraffic& traffic, int64_t offset);

// The IPv4 packet a frame of `linkType` carries; false for other frames.
bool ipv4PacketOfFrame(int linkType, const uint8_t* frame, size_t length, const uint8_t*& packet,
                       size_t& packetLength);

// True for the link types whose frames ipv4PacketOfFrame opens.
bool isSupportedLinkType(int linkType);

// Opens the file for a tool, or says on standard error why it cannot, naming
// the tool: a file that is no capture, or one of a link type not read here.
// `onlySource` (network byte order; 0: every sender) keeps one sender's
// datagrams (--source).
bool openSensorTrafficFor(const char* tool, SensorTraffic& traffic, const std::string& path,
                          uint32_t onlySource = 0);

// Says on standard error that the file held no datagram of the sensor's
// (from the --source sender, when one was named), and how many records and
// other senders' datagrams it did hold.
void reportNoSensorDatagrams(const char* tool, const std::string& path, const TrafficCounts& counts,
                             uint32_t onlySource);

// The summary lines on reassembly and on frames that could not be used.
void printTrafficSummary(const TrafficCounts& counts);

// Says on standard error that the file ended early and what was used.
void reportDamage(const char* tool, const std::string& path, const SensorTraffic& traffic);

// Human-readable name of a file's link type, for messages.
std::string linkTypeName(int linkType);
