// The painters of the fan runs. The plain one is fan_paint_plain.cpp. CMake
// builds the vector one from fan_paint_avx2.cpp for x86-64 processors (unless
// FANVIEW_VECTOR_PAINTER is off), from fan_paint_none.cpp elsewhere;
// paintFans calls it only where the processor has AVX2. Both store fan B by
// the store order of display/fan_runs.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/fan_runs.hpp"

// What paintFans hands a painter: some of the runs with their taps, the
// blocks in both forms, 256 colours of four bytes (BGR and a spare byte) and
// the two placements.
struct FanPaintJob {
    const FanRun* runs;
    size_t runCount;
    const FanTap* taps;                 // the first run's first tap
    const BilinearWeights* tapWeights;  // its weights: vector painter
    ptrdiff_t rowStep;
    const uint8_t* blockA;              // plain painter
    const uint8_t* blockB;
    const uint8_t* interleaved;         // A(0) B(0) A(1) B(1) ...: vector painter
    const BilinearWeights* weights;     // fanTapWeights: plain painter
    const uint32_t* colours;
    CanvasPlacement fanA;
    CanvasPlacement fanB;
};

// Paints every run as paintFans does, one pixel at a time.
void paintRunsPlain(const FanPaintJob& job);

// Whether this build carries the vector painter.
bool vectorPaintBuilt();

// Paints every run as paintFans does, pixel for pixel.
void paintRunsVector(const FanPaintJob& job);

// interleaved[2k] = blockA[k], interleaved[2k + 1] = blockB[k] for k < size:
// a window row of both fans in one 4-byte read, which ends inside the
// block's 2 * size bytes.
void interleaveBlocks(const uint8_t* blockA, const uint8_t* blockB, size_t size, uint8_t* interleaved);
