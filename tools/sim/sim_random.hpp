// Counter-based random draws: each value depends only on the seed and the
// numbers that name it, so a scene, a target level or a fault hit is the same
// whatever else was drawn before it.
#pragma once

#include <cstdint>

// One round of the splitmix64 finaliser: a well-mixed 64-bit value.
inline uint64_t mixBits(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Bits named by (seed, stream, index); streams keep unrelated uses apart.
inline uint64_t drawBits(uint64_t seed, uint64_t stream, uint64_t index)
{
    return mixBits(mixBits(mixBits(seed) ^ stream) ^ index);
}

// Uniform in [0, 1), 53 bits.
inline double unitFromBits(uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

inline double drawUnit(uint64_t seed, uint64_t stream, uint64_t index)
{
    return unitFromBits(drawBits(seed, stream, index));
}

// Draw streams.
enum : uint64_t {
    kStreamTargetPath = 1,
    kStreamTargetLevel = 2,
    kStreamTexture = 3,  // + octave << 8
    kStreamSeabed = 4,
    kStreamSpeckle = 6,  // + look: 6 and 7
    kStreamFaults = 16,  // + the fault's number
};
