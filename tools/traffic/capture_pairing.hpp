// The viewer's pairing over a capture: the pair rules with its receive
// time-out in capture time (intake/packet.hpp), and the counts fanview-render
// reports. Every reader of captures that numbers pairs pairs through here
// (fanview-render, the capture index), so pair I is the same pair in each.
#pragma once

#include <cstdint>

#include "intake/packet.hpp"
#include "tools/traffic/sensor_traffic.hpp"

struct PairingCounts {
    PairStepCounts steps;
    uint64_t timedOut = 0;       // first packets dropped by the receive time-out (takeDatagramAt)
    uint64_t unpairedAtEnd = 0;  // a first packet the capture ends after
};

struct CapturePairing {
    TimedPairSequence sequence;
    PairingCounts counts;
    int64_t firstPairNs = 0;  // arrival of the first and last complete pairs (their second datagrams)
    int64_t lastPairNs = 0;
};

PairStep pairDatagram(CapturePairing& pairing, PacketPair& pair, const SensorDatagram& datagram);

// The same, the pair's packets holding only their headers (an index).
PairStep pairDatagramHeader(CapturePairing& pairing, PacketPair& pair, const SensorDatagram& datagram);

// The capture ended: a first packet still waiting is counted as alone.
void finishPairing(CapturePairing& pairing);

// The counts as they would stand if the capture ended here; the pairing
// goes on unchanged (a file still being written).
PairingCounts countsIfEndedNow(const CapturePairing& pairing);

// fanview-render's summary totals: pairs dropped whole (mismatched, block
// too large, timed out, alone at the end) and datagrams skipped for sync.
uint64_t pairsBroken(const PairingCounts& counts);
uint64_t packetsSkipped(const PairingCounts& counts);

// fanview-render's summary on standard error: "Pairs <done>: <count>", then
// the pairs and datagrams skipped and why, then the traffic's lines.
void printPairingSummary(const char* done, uint64_t count, const PairingCounts& counts, const TrafficCounts& traffic);
