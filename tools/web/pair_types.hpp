// The pairs fanview-web shows again, as every part of it passes them on: a
// stored pair, its header fields, the numbers that can be shown, why a
// number cannot, and the facts of a picture. Types only, no state: any file
// of tools/web may include this one, and it includes none of them.
//
// Numbers: live, pairs are numbered from 0 at the program's start in the
// order the composition loop takes them, and keep counting, so a number
// always means the same pair; in a capture, from 0 in file order, as
// fanview-render numbers its PNG files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/fan_canvas.hpp"
#include "intake/packet.hpp"

// One pair as it can be composed again.
struct StoredPair {
    uint64_t number = 0;
    // Seconds from the origin: the capture's first pair's capture time, or
    // the program's start (live). Fixed origins: a value never shifts.
    double seconds = 0.0;
    // Each datagram's capture or arrival time, nanoseconds since 1970 UTC.
    int64_t firstTimeNs = 0;
    int64_t secondTimeNs = 0;
    // The geometry in force before this pair: the squares' positions
    // depend on it (composePairAfter, display/frame_composition.hpp).
    FanGeometry geometryBefore;
    std::vector<uint8_t> first;  // the datagrams as received
    std::vector<uint8_t> second;
};

// The header fields of a pair, without its images (the target's track).
struct PairSummary {
    uint64_t number = 0;
    double seconds = 0.0;
    int64_t timeNs = 0;  // the pair's (its second datagram's) time, nanoseconds since 1970 UTC
    PacketHeader first;
    PacketHeader second;
};

// Numbers first .. first + count - 1 can be shown now.
struct PairRange {
    uint64_t first = 0;
    uint64_t count = 0;
};

enum class PairLookup {
    found,
    goneFromHistory,  // live: older than the history keeps
    notYetReceived,   // live: newer than the newest pair
    beyondCapture,    // capture: past the last pair indexed
};

// The 404 text for a lookup that found nothing: "Pair 12 is gone from the
// history.", "Pair 12 is beyond the capture.", ...
std::string pairLookupMessage(PairLookup lookup, uint64_t number);

// An encoded picture, shared by every client that sends it.
using EncodedImage = std::shared_ptr<const std::vector<unsigned char>>;

// The pair a picture shows, as /frame.jpg's headers tell it.
struct FramePair {
    uint64_t number = 0;   // the numbering above
    double seconds = 0.0;  // from the origin
    int64_t timeNs = 0;    // its second datagram's arrival, nanoseconds since 1970 UTC
    PacketHeader first;    // the first packet's header: the geometry the picture is drawn with
};
