// Packet format and pair rules of the sensor's datagrams.
//
// Every data set arrives as two UDP datagrams: a first packet (pairPosition 0)
// and a second packet (pairPosition 1). Each holds a 19-byte header of
// little-endian fields at unaligned offsets, then an image block of beamCount
// rows by sampleCount columns of 8-bit intensities, one row per beam.
//
// Everything here takes bytes and a length and never touches a socket, so the
// receiver, the simulator, the capture tools, the tests and the fuzzer share it.
//
// Sections: the stream's address and sizes; the header; the pair rules; the
// pair rules one datagram at a time; the same with the receive time-out in
// arrival time (capture files).
#pragma once

#include <cstddef>
#include <cstdint>

// The sensor sends to this IPv4 multicast group and UDP port.
constexpr const char* kMulticastGroup = "239.0.0.1";
constexpr int kMulticastPort = 6001;
// Largest UDP payload one IPv4 datagram carries: 65535 total length less the
// 20-byte IPv4 and 8-byte UDP headers.
constexpr int kMaxUdpPayload = 65507;
// A receive that waits this long for a datagram fails, and a failed receive
// drops an opened pair (abandonPair; readers of captures: takeDatagramAt).
constexpr int kReceiveTimeoutMs = 3000;

constexpr int kPacketHeaderSize = 19;
constexpr int kPacketCapacity = 65535;  // most bytes one receive takes: the ring's buffer size

// Decoded header. Offsets in the datagram are given per field.
struct PacketHeader {
    uint8_t dataSetNumber = 0;  // 0: same value in both packets of a pair; wraps 255 -> 0
    uint8_t pairPosition = 0;   // 1: 0 in the first packet, 1 in the second
    uint16_t beamCount = 0;     // 2: image rows (first packet only)
    uint16_t sampleCount = 0;   // 4: image columns, bytes per row (first packet only)
    float halfAngleDeg = 0.0f;  // 6: half the opening angle, degrees (first packet only)
                                // 10: one byte, never read
    uint32_t targetValue = 0;   // 11: target level for the calibration log (first packet only)
    uint16_t targetBeam = 0;    // 15: beam index of the target
    uint16_t targetSample = 0;  // 17: range sample index of the target
};

// One datagram as received: the bytes and how many of them the receive wrote.
// Readers never look past `length`; the rest of the buffer holds old data.
struct PacketBuffer {
    uint8_t bytes[kPacketCapacity];
    int32_t length;        // bytes received; 0 before the first receive
    int64_t arrivalTicks;  // receiver only: readTickCount() as the receive returned, 0 after a failed one (timing log)
};

// The two packets of one data set. The second packet's image is read with the
// first packet's geometry; its own geometry fields are ignored.
struct PacketPair {
    PacketBuffer first;
    PacketBuffer second;
};

// The header at the start of `bytes`; false (and `header` untouched) when
// fewer than kPacketHeaderSize bytes are given.
bool decodeHeader(const uint8_t* bytes, size_t length, PacketHeader& header);

// Writes the 19 header bytes, little-endian, byte 10 as 0. For senders and tests.
void encodeHeader(const PacketHeader& header, uint8_t* bytes);

// Header of a received packet. The packet must hold at least the header
// (pairs that passed checkPair do).
PacketHeader headerOf(const PacketBuffer& packet);

// Bytes of the image block that a first packet's header announces; 64-bit
// because beamCount x sampleCount reaches 65535 x 65535.
uint64_t imageBlockSize(const PacketHeader& first);

// Pair rule for the packet taken as the first of a pair: a whole header with
// pairPosition 0.
bool opensPair(const uint8_t* bytes, size_t length);

enum class PairCheck {
    complete,           // a pair to show: positions 0 and 1, same data set, block fits
    mismatched,         // positions or data set numbers do not match, or a short second packet
    imageBlockTooLarge  // header + block is longer than either packet as received
};

// The pair rules for two packets received one after the other.
PairCheck checkPair(const uint8_t* first, size_t firstLength, const uint8_t* second, size_t secondLength);
PairCheck checkPair(const PacketPair& pair);

// The pair rules, fed one datagram at a time. Every program that pairs the
// sensor's datagrams drives them: the receiver thread (which receives straight
// into a ring slot), the capture tools, the tests and the fuzzer. A datagram
// taken as a first packet opens a pair or is skipped, and the datagram after
// an opened pair closes it.
struct PairSequence {
    bool firstHeld = false;  // pair.first holds an opened pair waiting for its second
};

enum class PairStep {
    opened,             // taken as the first packet; the next datagram is its second
    complete,           // the pair is whole: the receiver publishes it
    skippedForSync,     // not a first packet: dropped
    mismatched,         // both packets dropped
    imageBlockTooLarge  // both packets dropped
};

// The packet of `pair` that the next datagram belongs in: the first while no
// pair is opened, the second after.
PacketBuffer& packetFor(const PairSequence& sequence, PacketPair& pair);

// The pair rules for the datagram just placed in packetFor(sequence, pair)
// (its bytes and length set). After `complete` the pair may be read until the
// next datagram is placed.
PairStep advancePairSequence(PairSequence& sequence, PacketPair& pair);

// Copies the datagram into packetFor(sequence, pair) (at most kPacketCapacity
// bytes, as a receive takes), then advancePairSequence. For readers that do
// not receive in place (capture files, tests).
PairStep takeDatagram(PairSequence& sequence, PacketPair& pair, const uint8_t* bytes, size_t length);

// A failed receive (time-out) ends the receiver's pass: an opened pair is
// dropped and the next datagram is taken as a first packet.
void abandonPair(PairSequence& sequence);

// The receiver's pairing over datagrams stamped with their arrival (capture
// files, fanview-capture): the pair rules, and its receive time-out in arrival
// time. A first packet whose next datagram arrives more than kReceiveTimeoutMs
// after it is dropped, as the viewer's failed receive drops it, and that
// datagram is then taken as a first packet. Every reader of captures pairs
// through takeDatagramAt, so they all count the same pairs.
struct TimedPairSequence {
    PairSequence sequence;
    int64_t openedNs = 0;  // arrival of the opened pair's first packet, nanoseconds
};

struct TimedPairStep {
    bool timedOut = false;  // the silence before this datagram dropped an opened pair
    PairStep step = PairStep::skippedForSync;
};

// takeDatagram for a datagram that arrived at `timeNs` (nanoseconds, any
// epoch, not before the datagram taken last).
TimedPairStep takeDatagramAt(TimedPairSequence& sequence, PacketPair& pair, const uint8_t* bytes, size_t length,
                             int64_t timeNs);

// takeDatagramAt for readers that want the rules' verdicts and the headers,
// not the images (a capture's index): only the header is copied, the length
// is the datagram's. The pair's image blocks are then stale.
TimedPairStep takeDatagramHeaderAt(TimedPairSequence& sequence, PacketPair& pair, const uint8_t* bytes,
                                   size_t length, int64_t timeNs);

// The receiver's log line for a step that drops packets; nullptr otherwise.
// "Skipping one packet to get sync", "Wrong data pair, skipping ... " and
// "Image block larger than packet, skipping ... ".
const char* pairStepMessage(PairStep step);

// How many of each step a reader has seen.
struct PairStepCounts {
    uint64_t complete = 0;            // pairs
    uint64_t skippedForSync = 0;      // datagrams
    uint64_t mismatched = 0;          // pairs
    uint64_t imageBlockTooLarge = 0;  // pairs
};

void countPairStep(PairStepCounts& counts, PairStep step);
