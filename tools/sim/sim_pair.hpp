// The two datagrams of one simulated data set, faults applied. No socket is
// touched here: the bytes are built into buffers for main to send.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/sim/sim_options.hpp"

struct SimPair {
    std::vector<uint8_t> first;   // first packet (pairPosition 0), as it goes on the wire
    std::vector<uint8_t> second;  // second packet (pairPosition 1)
    bool sendFirst = true;        // false when a drop fault hit it
    bool sendSecond = true;
};

// Whether `fault` hits pair `pairIndex` (pairs counted from 0 as sent).
bool faultHits(const SimOptions& options, Fault fault, uint64_t pairIndex);

// Builds pair `pairIndex`: data set number pairIndex mod 256, the scene at
// pairIndex / rate seconds, then every fault that hits it. The buffers are
// resized, so one SimPair can be reused for every pair.
void buildPair(const SimOptions& options, uint64_t pairIndex, SimPair& pair);
