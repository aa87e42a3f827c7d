// Program driver: start-up, the display loop with its frame-rate meter and
// status line, and shutdown. Everything here runs on the display thread.
#pragma once

#include <atomic>
#include <cstdint>

constexpr float kFpsDecay = 0.99f;  // weight kept by the past in every pass
constexpr int kKeyWaitMs = 16;      // key wait of every pass, milliseconds
constexpr int kEscKey = 27;         // compared on the low 8 bits of a key code
constexpr int kCalibrationKey = 'c';

// True from program start; cleared once, by the display thread at shutdown
// (release order). The receiver thread looks at it at the top of every pass
// (acquire order) and ends when it finds it false.
extern std::atomic<bool> running;

// Frame-rate meter: rates in passes per second, 32-bit float throughout.
extern float weightCount;  // starts at 1.0
extern float smoothedFps;  // starts at 0.0; read by the recorder at a start

// The whole program: start-up, display loop, shutdown. 0 after an orderly
// shutdown, 1 when the network set-up failed.
int runViewer();

// One meter update for a pass that lasted `elapsedTicks` of a clock running
// at `tickFrequency` ticks per second.
void updateFrameRateMeter(double tickFrequency, int64_t elapsedTicks);

// "Data set %d at FPS: %3.1f\r\n" on standard output.
void printStatusLine(uint8_t dataSetNumber);

// Puts the meter back to its start values (tests).
void resetFrameRateMeter();
