#include "outputs/calibration_log.hpp"

#include <cmath>
#include <fstream>
#include <iostream>

int calibrationState = 0;

namespace {

CalibrationSums sums;
// One stream for the whole program; its number format is never changed.
std::ofstream calibrationFile;

void startCalibrationLog()
{
    sums = CalibrationSums{};
    // Truncates the last run's file. Binary: every line ends in "\n" alone, on
    // Windows too, so the file's bytes are the same on every platform.
    calibrationFile.open(kCalibrationFileName, std::ios::out | std::ios::trunc | std::ios::binary);
    if (calibrationFile.is_open()) {
        calibrationFile.clear();
    } else {
        calibrationFile.setstate(std::ios::failbit);
    }
}

void stopCalibrationLog()
{
    writeCalibrationEnd(calibrationFile, fitNormalizationCurve(sums));
    calibrationFile.close();  // sets failbit when closing fails or no file was open
}

}  // namespace

void onCalibrationToggle(int, void*)
{
    if (calibrationState == 1) {
        startCalibrationLog();
    } else if (calibrationState == 0) {
        stopCalibrationLog();
    }
}

void toggleCalibrationLog()
{
    calibrationState = calibrationState == 1 ? 0 : 1;
    onCalibrationToggle(calibrationState, nullptr);
    std::clog << (calibrationState == 1 ? "Calibration log started" : "Calibration log stopped") << std::endl;
}

void logCalibrationPoint(uint16_t targetSample, uint32_t targetValue)
{
    if (calibrationState != 1) return;
    // The line goes out before the sums change; a failed stream writes nothing
    // and the point still counts.
    writeCalibrationPointLine(calibrationFile, targetSample, targetValue);
    addCalibrationPoint(sums, targetSample, targetValue);
}

void finishCalibrationLog()
{
    if (calibrationState != 1) return;
    calibrationState = 0;
    onCalibrationToggle(0, nullptr);
}

void resetCalibrationLog()
{
    calibrationState = 0;
    sums = CalibrationSums{};
    if (calibrationFile.is_open()) calibrationFile.close();
    calibrationFile.clear();
}

void writeCalibrationPointLine(std::ostream& out, uint16_t targetSample, uint32_t targetValue)
{
    out << targetSample << " ; " << targetValue << std::endl;
}

void addCalibrationPoint(CalibrationSums& s, uint16_t targetSample, uint32_t targetValue)
{
    const uint32_t x = targetSample;
    s.sumX += static_cast<double>(x);
    s.sumXX += static_cast<double>(x * x);  // at most 65535^2: fits in 32 bits
    const double lnY = std::log(static_cast<double>(targetValue));
    s.sumLnY += lnY;
    s.sumXLnY += lnY * static_cast<double>(x);
    s.pointCount += 1;
}

NormalizationFit fitNormalizationCurve(const CalibrationSums& s)
{
    const double n = static_cast<double>(s.pointCount);
    const double c = n * s.sumXX - s.sumX * s.sumX;
    const double lnA = (s.sumXX * s.sumLnY - s.sumXLnY * s.sumX) / c;
    const double b = (n * s.sumXLnY - s.sumLnY * s.sumX) / c;
    NormalizationFit fit;
    fit.a = expf(static_cast<float>(lnA));  // single-precision exponential of the narrowed value
    fit.b = static_cast<float>(b);
    return fit;
}

void writeCurveLine(std::ostream& out, const NormalizationFit& fit)
{
    out << kCurveLinePrefix << fit.a << kCurveLineSeparator << fit.b << std::endl;
}

void writeCalibrationEnd(std::ostream& out, const NormalizationFit& fit)
{
    out << std::endl << std::endl;
    writeCurveLine(out, fit);
}

const CalibrationSums& calibrationSums() { return sums; }
