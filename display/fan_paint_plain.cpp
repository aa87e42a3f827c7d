// The plain painter: the runs one pixel at a time, on any processor.
//
// Index:
//   paintRunsPlain   both fans of a job's runs, fan A's colours stored as
//                    four bytes within a run, fan B's as three
#include <cstring>

#include "display/fan_paint.hpp"

void paintRunsPlain(const FanPaintJob& job)
{
    const ptrdiff_t rowStep = job.rowStep;
    // Copied out of the structs: the byte stores below could alias them.
    const ptrdiff_t aRow = job.fanA.rowStride, bRow = job.fanB.rowStride, bCol = job.fanB.colStride;
    constexpr ptrdiff_t aCol = 3;
    const uint8_t* const blockA = job.blockA;
    const uint8_t* const blockB = job.blockB;
    const uint32_t* const colour4 = job.colours;
    const BilinearWeights* const weightTable = job.weights;
    const FanTap* tap = job.taps;
    for (const FanRun* run = job.runs; run != job.runs + job.runCount; ++run) {
        uint8_t* a = job.fanA.origin + run->row * aRow + run->col * aCol;
        uint8_t* b = job.fanB.origin + run->row * bRow + run->col * bCol;
        const FanTap* const last = tap + run->count - 1;
        for (;; ++tap, a += aCol, b += bCol) {
            const uint32_t offset = *tap >> kTapWeightBits;
            const BilinearWeights weights = weightTable[*tap & (kTapWeightCount - 1)];
            const uint32_t colourA = colour4[interpolateBilinear(blockA + offset, rowStep, weights)];
            const uint32_t colourB = colour4[interpolateBilinear(blockB + offset, rowStep, weights)];
            std::memcpy(b, &colourB, 3);
            if (tap == last) {
                std::memcpy(a, &colourA, 3);
                ++tap;
                break;
            }
            // The spare byte lands on the run's next pixel, painted next.
            std::memcpy(a, &colourA, 4);
        }
    }
}
