// Program driver: start-up, the display loop and its status line, and
// shutdown. Everything here runs on the display thread; it calls down into
// intake, display and outputs, and nothing calls back up into it.
#pragma once

#include <cstdint>

constexpr int kKeyWaitMs = 16;      // key wait of every pass, milliseconds
constexpr int kEscKey = 27;         // compared on the low 8 bits of a key code
constexpr int kCalibrationKey = 'c';

// The whole program: start-up, display loop, shutdown. 0 after an orderly
// shutdown, 1 when the network set-up failed.
int runViewer();

// "Data set %d at FPS: %3.1f\r\n" on standard output, with the smoothed rate.
void printStatusLine(uint8_t dataSetNumber);
