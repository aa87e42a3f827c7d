// Calibration log: target range sample X against target level Y, one line per
// displayed data set in "calib.csv", closed by the least-squares fit of
// Y = a * e^(b * X).
#pragma once

#include <cstdint>

// 0: idle, 1: logging. Whoever changes it calls onCalibrationToggle right after.
extern int calibrationState;

// Starts or stops logging according to calibrationState; both arguments are
// ignored (the slider-callback form).
void onCalibrationToggle(int position, void* userData);

// The operator's control: flips calibrationState and calls onCalibrationToggle.
void toggleCalibrationLog();

// Logs one point while logging runs.
void logCalibrationPoint(uint16_t targetSample, uint32_t targetValue);

// At shutdown: stops a running log, writing the curve line.
void finishCalibrationLog();
