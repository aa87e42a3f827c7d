// The fan canvas and the geometry it is drawn for.
//
// Fan canvas: kFanRows x kFanCols pixels, apex at row 0, column kApexColumn.
// kFanRadius pixels from the apex stand for sampleCount range samples. Angles
// are measured from the downward centre line, positive to the right (towards
// higher columns): beam 0 lies at +halfAngleDeg (right edge), beam
// beamCount - 1 at -halfAngleDeg (left edge).
#pragma once

#include <cstdint>

constexpr int kFanRows = 400;
constexpr int kFanCols = 800;
constexpr int kApexColumn = 400;
constexpr int kFanRadius = 400;
constexpr int kNearBlankSamples = 220;  // samples nearer than this are blanked (a sample count, not pixels)
constexpr float kRadiansPerDegree = 0.017453292f;

// A geometry as the first packet's header gives it; all zero before the
// first pair.
struct FanGeometry {
    int32_t sampleCount = 0;
    int32_t beamCount = 0;
    float halfAngleDeg = 0.0f;  // degrees
};
