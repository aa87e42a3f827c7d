#include "tools/sim/scene.hpp"

#include <algorithm>
#include <cmath>

#include "tools/sim/sim_random.hpp"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Periods of the target's path, seconds; unequal, so the path is a Lissajous
// figure that visits most of the middle of the fan.
constexpr double kTargetBeamPeriod = 23.0;
constexpr double kTargetSamplePeriod = 13.0;

// Value noise on an integer lattice: smooth in both directions, in [0, 1].
double latticeValue(uint64_t seed, uint64_t octave, int64_t x, int64_t y)
{
    return drawUnit(seed, kStreamTexture + (octave << 8), static_cast<uint64_t>(x) * 0x100000001B3ull ^
                                                              static_cast<uint64_t>(y));
}

double smoothStep(double t) { return t * t * (3.0 - 2.0 * t); }

double valueNoise(uint64_t seed, uint64_t octave, double x, double y)
{
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    const int64_t ix = static_cast<int64_t>(fx);
    const int64_t iy = static_cast<int64_t>(fy);
    const double tx = smoothStep(x - fx);
    const double ty = smoothStep(y - fy);
    const double top = latticeValue(seed, octave, ix, iy) * (1.0 - tx) + latticeValue(seed, octave, ix + 1, iy) * tx;
    const double bottom =
        latticeValue(seed, octave, ix, iy + 1) * (1.0 - tx) + latticeValue(seed, octave, ix + 1, iy + 1) * tx;
    return top * (1.0 - ty) + bottom * ty;
}

// Seabed texture at beam b, range sample s (sample units, drift applied): a
// coarse and a fine octave.
double seabedTexture(uint64_t seed, double beam, double sample)
{
    return 0.65 * valueNoise(seed, 0, beam / 6.0, sample / 24.0) + 0.35 * valueNoise(seed, 1, beam / 2.0, sample / 6.0);
}

// Multiplicative speckle of mean 1: a gamma variate of shape 4 divided by 4,
// as -ln of a product of four uniforms.
class Speckle {
public:
    Speckle(uint64_t seed, uint64_t pairIndex, int look) : state(drawBits(seed, kStreamSpeckle + look, pairIndex)) {}

    double next()
    {
        double product = 1.0;
        for (int i = 0; i < 4; ++i) product *= 1.0 - unitFromBits(nextBits());  // in (0, 1]
        return -std::log(product) / 4.0;
    }

private:
    uint64_t nextBits()
    {
        state += 0x9E3779B97F4A7C15ull;
        return mixBits(state);
    }
    uint64_t state;
};

// The target: a bright Gaussian blob added on top of the speckled seabed.
struct Blob {
    double beam, sample;            // centre
    double beamSigma, sampleSigma;  // spread, in beams and in samples
    double peak;                    // intensity at the centre
};

double blobLevel(const Blob& blob, int beam, int sample)
{
    const double db = (beam - blob.beam) / blob.beamSigma;
    const double ds = (sample - blob.sample) / blob.sampleSigma;
    const double reach = db * db + ds * ds;
    return reach < 16.0 ? blob.peak * std::exp(-0.5 * reach) : 0.0;
}

uint8_t toIntensity(double value) { return static_cast<uint8_t>(std::min(255.0, value + 0.5)); }

}  // namespace

TargetPosition targetPosition(int beams, int samples, uint64_t seed, double seconds)
{
    const double beamPhase = drawUnit(seed, kStreamTargetPath, 0) * kTwoPi;
    const double samplePhase = drawUnit(seed, kStreamTargetPath, 1) * kTwoPi;
    const double beamFraction = 0.5 + 0.38 * std::sin(kTwoPi * seconds / kTargetBeamPeriod + beamPhase);
    const double sampleFraction = 0.67 + 0.2 * std::sin(kTwoPi * seconds / kTargetSamplePeriod + samplePhase);
    return {static_cast<int>(std::lround(beamFraction * (beams - 1))),
            static_cast<int>(std::lround(sampleFraction * (samples - 1)))};
}

double targetLevelCurve(double sample) { return kTargetLevelA * std::exp(kTargetLevelB * sample); }

uint32_t targetLevel(int sample, uint64_t seed, uint64_t pairIndex)
{
    const double noise = (2.0 * drawUnit(seed, kStreamTargetLevel, pairIndex) - 1.0) * kTargetLevelNoise;
    return static_cast<uint32_t>(std::lround(targetLevelCurve(sample) * (1.0 + noise)));
}

// The sensor looks down on a flat bottom: the slant range to it grows as
// 1 / cos of the beam angle, so the bottom curves away towards the edges.
// Below it the return rises over a few samples, then fades with range.
void drawSceneLooks(const SceneFrame& frame, int rows, uint8_t* lookA, uint8_t* lookB)
{
    const double phase = drawUnit(frame.seed, kStreamSeabed, 0) * kTwoPi;
    const double depth = 0.36 + 0.03 * std::sin(kTwoPi * frame.seconds / 31.0 + phase);  // of the full range
    const double drift = 4.0 * frame.seconds;  // samples: the seabed passes slowly under the sensor
    const double rise = 0.015 * frame.samples + 1.0;
    const double fade = 0.6 * frame.samples;
    const double beamStep = frame.beams > 1 ? 2.0 * frame.halfAngleDeg / (frame.beams - 1) : 0.0;
    const Blob blob{static_cast<double>(frame.target.beam), static_cast<double>(frame.target.sample),
                    std::max(1.0, 0.016 * frame.beams), std::max(1.5, 0.012 * frame.samples), 240.0};
    Speckle speckleA(frame.seed, frame.pairIndex, 0);
    Speckle speckleB(frame.seed, frame.pairIndex, 1);
    for (int b = 0; b < rows; ++b) {
        const double angle = (frame.halfAngleDeg - b * beamStep) * kTwoPi / 360.0;
        const double ripple = 0.015 * std::sin(b * 0.21 + phase);
        const double bottom = (depth + ripple) * frame.samples / std::max(std::cos(angle), 0.05);
        for (int s = 0; s < frame.samples; ++s) {
            const double texture = seabedTexture(frame.seed, b, s + drift);
            double mean = 5.0 + 6.0 * texture;  // faint haze in the water column
            if (s >= bottom) {
                const double past = s - bottom;
                mean += 100.0 * std::min(1.0, past / rise) * std::exp(-past / fade) * (0.2 + 1.2 * texture * texture);
            }
            const double target = blobLevel(blob, b, s);
            const size_t i = static_cast<size_t>(b) * frame.samples + s;
            lookA[i] = toIntensity(mean * speckleA.next() + target);
            lookB[i] = toIntensity(mean * speckleB.next() + target);
        }
    }
}
