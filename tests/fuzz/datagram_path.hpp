// The datagram fuzz target's entry points (libFuzzer's names), and what the
// last input did, for the corpus replay.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

struct DatagramRunTotals {
    int receiverPasses = 0;
    int pairsShown = 0;
    uint64_t tableBuilds = 0;
};

DatagramRunTotals lastRunTotals();
