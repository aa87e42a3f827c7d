// What every fuzz target here offers: libFuzzer's entry points, and a line on
// what the last input did, for the corpus replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// "4 receiver passes, 2 pairs shown, ...": the last input's totals.
std::string lastRunSummary();
