/*
 * Keeps a running average of the pass rate in two file-level floats, one holding the accumulated
 * weight.
 */
#include "outputs/frame_rate_meter.hpp"

namespace {

float weightCount = 1.0f;  // grows towards 1 / (1 - kFpsDecay)
float smoothedFps = 0.0f;

}  // namespace

void updateFrameRateMeter(double tickFrequency, int64_t elapsedTicks)
{
    const float rate = static_cast<float>(tickFrequency / static_cast<double>(elapsedTicks));
    // First update: 1 * 0.99 + 1 = 1.99, so w is about 0.503.
    weightCount = weightCount * kFpsDecay + 1.0f;
    const float w = 1.0f / weightCount;
    smoothedFps = (1.0f - w) * smoothedFps + rate * w;
}

float smoothedFrameRate() { return smoothedFps; }

void resetFrameRateMeter()
{
    weightCount = 1.0f;
    smoothedFps = 0.0f;
}
