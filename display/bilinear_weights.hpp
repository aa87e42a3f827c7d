// The image library's fixed-point bilinear resampling of an 8-bit image, one
// pixel at a time: what cv::remap computes with cv::INTER_LINEAR and a
// constant border of 0 from the CV_16SC2 + CV_16UC1 pair of cv::convertMaps.
//
// A source position is held as its integer part (x, y), the top-left of its
// 2 x 2 neighbourhood, and a fraction index fy * 32 + fx, with fx and fy in
// 1/32 of a pixel. The value is
//   (topLeft * S(x, y) + topRight * S(x + 1, y) + bottomLeft * S(x, y + 1)
//    + bottomRight * S(x + 1, y + 1) + 2^14) >> 15
// with the 15-bit weights of the fraction index; a neighbour outside the
// image counts as 0, so a position whose neighbours all lie outside gives 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr int kFractionSteps = 32;                                // positions per pixel on each axis
constexpr int kFractionIndices = kFractionSteps * kFractionSteps;  // fy * 32 + fx
constexpr int kWeightBits = 15;                                   // the weights of a position sum to 2^15

struct BilinearWeights {
    int16_t topLeft;
    int16_t topRight;
    int16_t bottomLeft;
    int16_t bottomRight;
};

// Weights of every fraction index, as the library builds them.
extern const std::array<BilinearWeights, kFractionIndices> bilinearWeights;

// The resampled value at a position whose neighbourhood starts at `topLeft`,
// rows `rowStep` bytes apart. All four bytes are read: a position on the
// image's edge is read through weights that drop the neighbours outside
// (display/fan_runs.hpp).
inline uint8_t interpolateBilinear(const uint8_t* topLeft, ptrdiff_t rowStep, const BilinearWeights& weights)
{
    const int32_t sum = topLeft[0] * weights.topLeft + topLeft[1] * weights.topRight +
                        topLeft[rowStep] * weights.bottomLeft + topLeft[rowStep + 1] * weights.bottomRight;
    // The weights are not negative and sum to at most 2^15: the result fits a byte.
    return static_cast<uint8_t>((sum + (1 << (kWeightBits - 1))) >> kWeightBits);
}
