// IPv4 fragment reassembly for packets read from capture files.
//
// A datagram larger than the link's MTU travels as fragments that share the
// source, destination, protocol and identification; each carries its offset
// in 8-byte units and a more-fragments flag that is clear on the last one.
// Fragments may arrive in any order, twice, or never.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int64_t kFragmentTimeoutNs = 30'000'000'000;  // a host gives up on a datagram after 30 s
constexpr size_t kMaxPendingDatagrams = 64;             // bounds memory on captures full of losses
constexpr size_t kMaxIpv4Payload = 65515;               // 65535 total length less the smallest header

// One IPv4 packet, its header decoded; `payload` points into the frame.
struct Ipv4Packet {
    uint32_t source = 0;       // addresses as the header's numbers, the first octet highest
    uint32_t destination = 0;
    uint16_t identification = 0;
    uint8_t protocol = 0;
    bool moreFragments = false;
    size_t fragmentOffset = 0;  // bytes
    const uint8_t* payload = nullptr;
    size_t payloadLength = 0;   // bytes after the header, up to the total length
    int64_t record = 0;         // where the caller read it (a file offset), to find it again
};

// A datagram whose fragments are still being collected.
struct PendingDatagram {
    uint32_t source = 0;
    uint32_t destination = 0;
    uint16_t identification = 0;
    uint8_t protocol = 0;
    int64_t firstSeenNs = 0;       // capture time of its first fragment to arrive
    std::vector<uint8_t> payload;  // grows to the furthest byte seen
    std::vector<bool> covered;     // one flag per 8-byte block received
    int64_t totalLength = -1;      // payload bytes, known once the last fragment arrived
    uint32_t fragments = 0;
    int64_t firstRecord = 0;       // `record` of its first fragment to arrive
};

struct Ipv4Reassembler {
    std::vector<PendingDatagram> pending;  // oldest first
    uint64_t reassembled = 0;        // datagrams completed from fragments
    uint64_t fragmentsUsed = 0;      // fragments that went into completed datagrams
    uint64_t malformedFragments = 0; // ignored: bad length or offset, or at odds with the others
    int64_t completedFirstRecord = 0; // firstRecord of the datagram completed last
};

bool isFragment(const Ipv4Packet& packet);

enum class FragmentResult { pending, complete, malformed };

// Adds one fragment received at `timeNs`. On `complete` the whole payload of
// its datagram is in `datagram` and the datagram is no longer pending.
FragmentResult addFragment(Ipv4Reassembler& reassembler, const Ipv4Packet& fragment, int64_t timeNs,
                           std::vector<uint8_t>& datagram);

// Removes datagrams whose first fragment is more than kFragmentTimeoutNs older
// than `timeNs`, and the oldest ones beyond kMaxPendingDatagrams; they are
// appended to `dropped`.
void expireFragments(Ipv4Reassembler& reassembler, int64_t timeNs, std::vector<PendingDatagram>& dropped);

// Removes every pending datagram (end of the capture) into `dropped`.
void dropPendingDatagrams(Ipv4Reassembler& reassembler, std::vector<PendingDatagram>& dropped);
