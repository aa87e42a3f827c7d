// The simulated scene: a seabed seen by the sensor's fan, with speckle, and
// one bright target that moves. Images are beam-by-sample byte blocks laid
// out as a packet carries them: row b (beam b, at +halfAngleDeg for b = 0)
// holds samples 0 .. samples-1, sample 0 at the apex.
#pragma once

#include <cstdint>

// The target level follows Y = a * e^(b * X) of its range sample X, times
// (1 + e) with e uniform in [-kTargetLevelNoise, +kTargetLevelNoise].
constexpr double kTargetLevelA = 250000.0;
constexpr double kTargetLevelB = -0.004;
constexpr double kTargetLevelNoise = 0.03;

struct TargetPosition {
    int beam;    // 0 .. beams-1
    int sample;  // 0 .. samples-1
};

// Where the target is `seconds` after the start: a slow closed path through
// the middle of the fan (beams 12% to 88%, range 47% to 87% of the image),
// smooth in time; the seed sets where on the path it starts.
TargetPosition targetPosition(int beams, int samples, uint64_t seed, double seconds);

// The curve a * e^(b * X) without noise.
double targetLevelCurve(double sample);

// The targetValue of pair `pairIndex` for a target at range sample `sample`.
uint32_t targetLevel(int sample, uint64_t seed, uint64_t pairIndex);

// One moment of the scene.
struct SceneFrame {
    int beams;            // beams of the whole fan
    int samples;          // range samples per beam
    float halfAngleDeg;   // beams spread evenly over +-halfAngleDeg
    uint64_t seed;        // texture and speckle
    uint64_t pairIndex;   // speckle is new for every pair
    double seconds;       // scene time: the seabed drifts slowly
    TargetPosition target;
};

// Draws rows 0 .. rows-1 (rows <= beams) of the scene twice: `lookA` and
// `lookB` show the same seabed and target under independent speckle, like
// two looks at one data set. Each buffer takes rows x samples bytes.
void drawSceneLooks(const SceneFrame& frame, int rows, uint8_t* lookA, uint8_t* lookB);
