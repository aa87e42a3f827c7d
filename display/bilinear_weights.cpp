#include "display/bilinear_weights.hpp"

#include <array>

namespace {

constexpr int kWeightScale = 1 << kWeightBits;

// The library's table: the weight of each neighbour is the product of a row
// weight and a column weight, 1 - f or f with f = index / 32, scaled by 2^15
// and rounded to a 16-bit integer. Every product is a multiple of 1/1024, so
// (32 - fx) (32 - fy) 32 and its kin are the exact values; only the weight 1
// of fraction index 0 does not fit and is held as 32767. The library then
// puts the missing 1 back so that the weights sum to 2^15: its search for the
// weight to correct looks from the bottom-right weight on (a window meant for
// the middle of larger kernels) and settles on it (tested against cv::remap
// over every fraction index).
constexpr BilinearWeights libraryWeights(int fractionIndex)
{
    const int fx = fractionIndex % kFractionSteps;
    const int fy = fractionIndex / kFractionSteps;
    const int unit = kWeightScale / (kFractionSteps * kFractionSteps);  // 2^15 / 1024
    const int32_t exact[4] = {(kFractionSteps - fx) * (kFractionSteps - fy) * unit, fx * (kFractionSteps - fy) * unit,
                          (kFractionSteps - fx) * fy * unit, fx * fy * unit};
    int32_t held[4] = {};
    int32_t sum = 0;
    for (int k = 0; k < 4; ++k) {
        held[k] = exact[k] > INT16_MAX ? INT16_MAX : exact[k];
        sum += held[k];
    }
    held[3] -= sum - kWeightScale;
    return BilinearWeights{static_cast<int16_t>(held[0]), static_cast<int16_t>(held[1]), static_cast<int16_t>(held[2]),
                           static_cast<int16_t>(held[3])};
}

}  // namespace

// Constant-initialised: ready before any other static initialiser runs.
constexpr std::array<BilinearWeights, kFractionIndices> bilinearWeights = [] {
    std::array<BilinearWeights, kFractionIndices> table{};
    for (int index = 0; index < kFractionIndices; ++index) table[static_cast<size_t>(index)] = libraryWeights(index);
    return table;
}();
