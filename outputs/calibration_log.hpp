// Calibration log: target range sample X against target level Y, one line per
// displayed data set in "calib.csv", closed by the least-squares fit of
// Y = a * e^(b * X).
//
// "calib.csv", in the working directory:
//   X ; Y                 one line per point, unsigned decimal
//   (two empty lines)
//   The normalization curve is Y = <a>.e^<b>
// Every line ends with std::endl, so the file is current after each line.
// Display thread only.
#pragma once

#include <cstdint>
#include <iosfwd>

constexpr const char* kCalibrationFileName = "calib.csv";
// The curve line: kCurveLinePrefix, a, kCurveLineSeparator, b.
constexpr const char* kCurveLinePrefix = "The normalization curve is Y = ";
constexpr const char* kCurveLineSeparator = ".e^";

// 0: idle, 1: logging. Whoever changes it calls onCalibrationToggle right after.
extern int calibrationState;

// Running sums of one log run; no point is kept in memory.
struct CalibrationSums {
    uint32_t pointCount = 0;
    double sumX = 0.0;
    double sumLnY = 0.0;   // natural logarithm
    double sumXLnY = 0.0;
    double sumXX = 0.0;    // each X*X formed exactly in 32 bits
};

// Y = a * e^(b * X), X in range samples.
struct NormalizationFit {
    float a = 0.0f;
    float b = 0.0f;
};

// Starts or stops logging according to calibrationState; both arguments are
// ignored (the slider-callback form).
void onCalibrationToggle(int position, void* userData);

// The operator's control: flips calibrationState, calls onCalibrationToggle
// and logs "Calibration log started" or "Calibration log stopped".
void toggleCalibrationLog();

// Logs one point while logging runs.
void logCalibrationPoint(uint16_t targetSample, uint32_t targetValue);

// At shutdown: stops a running log, writing the curve line.
void finishCalibrationLog();

// Back to the start: idle, no sums, the file closed without a curve line (tests).
void resetCalibrationLog();

// "X ; Y" and std::endl: one point line of the log, unsigned decimal.
void writeCalibrationPointLine(std::ostream& out, uint16_t targetSample, uint32_t targetValue);

// Adds the point (X = targetSample, Y = targetValue) to `sums`.
void addCalibrationPoint(CalibrationSums& sums, uint16_t targetSample, uint32_t targetValue);

// Least-squares line ln Y = ln a + b * X by Cramer's rule. Unguarded: no point,
// one X only or Y = 0 give infinite or not-a-number values.
NormalizationFit fitNormalizationCurve(const CalibrationSums& sums);

// "The normalization curve is Y = <a>.e^<b>" and std::endl, in the stream's
// default number format.
void writeCurveLine(std::ostream& out, const NormalizationFit& fit);

// The sums of the current (or last) run.
const CalibrationSums& calibrationSums();
