// Datagrams and geometries for tests and benchmarks. No test framework here,
// so benchmarks build it too (bench/).
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "intake/packet.hpp"

// One datagram: the header, then `image`, or, when `image` is empty, the
// block the header announces (beamCount x sampleCount bytes) filled with a
// ramp that depends on the data set number.
std::vector<uint8_t> makePacket(const PacketHeader& header, const std::vector<uint8_t>& image = {});

// A first or second packet of data set `number` with a small image.
PacketHeader pairHeader(uint8_t number, uint8_t position, uint16_t beams = 4, uint16_t samples = 6);

// A packet of data set `number` with the given geometry and target; target
// value 0.
PacketHeader fanHeader(uint8_t number, uint8_t position, uint16_t beams, uint16_t samples, float halfAngleDeg,
                       uint16_t targetBeam = 0, uint16_t targetSample = 0);

// Copies `bytes` into a ring-style packet buffer, as a receive would.
void fillPacket(PacketBuffer& packet, const std::vector<uint8_t>& bytes);

// A geometry as a header carries it.
struct TestGeometry {
    const char* name;
    uint16_t beams;
    uint16_t samples;
    float halfAngleDeg;
};

// The sensor's usual geometries: each block fits one packet.
inline const TestGeometry kSensorGeometries[] = {
    {"64 x 1000, 65 degrees", 64, 1000, 65.0f},
    {"128 x 500", 128, 500, 65.0f},
    {"256 x 255: the near zone fills most of the fan", 256, 255, 65.0f},
};

// Geometries whose block a packet holds, edges included: the sensor's, then
// beams and samples at their extremes, the near zone's edge (220 samples)
// and angles that are zero, negative, wider than a half turn or no number.
inline const TestGeometry kReadableGeometries[] = {
    {"64 x 1000, 65 degrees", 64, 1000, 65.0f},
    {"128 x 500", 128, 500, 65.0f},
    {"256 x 255: the near zone fills most of the fan", 256, 255, 65.0f},
    {"5 x 400, 40 degrees", 5, 400, 40.0f},
    {"one beam", 1, 500, 30.0f},
    {"one beam, 32766 samples", 1, 32766, 30.0f},
    {"one beam, angle 0", 1, 32766, 0.0f},
    {"one beam, two samples", 1, 2, 45.0f},
    {"two beams", 2, 500, 45.0f},
    {"two beams, 16000 samples", 2, 16000, 45.0f},
    {"218 beams of 300 samples: the largest block", 218, 300, 10.0f},
    {"220 samples: the near zone reaches the rim", 64, 220, 45.0f},
    {"221 samples", 64, 221, 45.0f},
    {"219 samples: nothing inside", 64, 219, 45.0f},
    {"90 degrees: the sector edge on the top row", 78, 800, 90.0f},
    {"180 degrees", 78, 800, 180.0f},
    {"negative angle", 5, 400, -30.0f},
    {"angle 0", 5, 400, 0.0f},
    {"angle -0", 5, 400, -0.0f},
    {"angle not a number", 5, 400, std::numeric_limits<float>::quiet_NaN()},
    {"infinite angle", 5, 400, std::numeric_limits<float>::infinity()},
};

// Geometries no packet can show: an empty block, or one longer than any
// packet holds.
inline const TestGeometry kUnreadableGeometries[] = {
    {"no samples", 64, 0, 45.0f},
    {"no beams", 0, 500, 45.0f},
    {"32767 samples", 1, 32767, 45.0f},
    {"32767 beams", 32767, 2, 45.0f},
    {"a block longer than any packet", 1000, 1000, 45.0f},
};
