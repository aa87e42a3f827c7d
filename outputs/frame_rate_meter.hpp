// Frame-rate meter: a weighted average of the display loop's pass rate, in
// passes per second, 32-bit float throughout. Written by the loop that shows
// the pictures (the viewer's display thread, a tool's composing thread), read
// by the status line and by the recorder when a recording starts.
#pragma once

#include <cstdint>

constexpr float kFpsDecay = 0.99f;  // weight kept by the past in every pass

// One update for a pass that lasted `elapsedTicks` of a clock running at
// `tickFrequency` ticks per second.
void updateFrameRateMeter(double tickFrequency, int64_t elapsedTicks);

// The smoothed rate; 0 before the first update.
float smoothedFrameRate();

// Back to the start values: weight 1, rate 0 (tests).
void resetFrameRateMeter();
