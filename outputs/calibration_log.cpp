#include "outputs/calibration_log.hpp"

int calibrationState = 0;

// Stand-ins until the calibration log lands.
void onCalibrationToggle(int, void*) {}
void toggleCalibrationLog() {}
void logCalibrationPoint(uint16_t, uint32_t) {}
void finishCalibrationLog() {}
