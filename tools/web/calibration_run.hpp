// The page's calibration run: while it runs, every composed pair adds the
// point (targetSample, targetValue) of its first packet, as the viewer's log
// does; the fit and the file's format are the viewer's own
// (outputs/calibration_log). Kept in memory; the page downloads it.
//
// Threads: started and stopped by server workers, fed by the composition
// thread: every function takes the run's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "outputs/calibration_log.hpp"

// One point of the browser's calibration run, as the viewer logs it.
struct CalibrationRunPoint {
    uint16_t targetSample;  // X, range samples
    uint32_t targetValue;   // Y
};

struct CalibrationRun {
    std::mutex lock;  // guards everything below
    bool running = false;                     // workers
    uint64_t runNumber = 0;                   // workers: 0 before the first start, then 1, 2, ...
    std::vector<CalibrationRunPoint> points;  // composition thread adds, a start empties
    CalibrationSums sums;                     // of the points
    uint16_t lowestX = 0, highestX = 0;       // of the points
};

struct CalibrationRunView {
    bool running = false;
    uint64_t runNumber = 0;                // 0 before the first start, then 1, 2, ...
    size_t pointCount = 0;                 // of the whole run
    std::vector<CalibrationRunPoint> points;  // from the first one asked for
    bool distinctX = false;                // two different X: the curve has a shape
    NormalizationFit fit;                  // of every point; not finite without distinct X or with a Y of 0
};

// A new run replaces the last one. Starting a running run or stopping a
// stopped one changes nothing.
void startCalibrationRun(CalibrationRun& run);
void stopCalibrationRun(CalibrationRun& run);

// Composition thread, once per pair: adds the point while a run is on.
void addCalibrationRunPoint(CalibrationRun& run, uint16_t targetSample, uint32_t targetValue);

// The run with its points from index `firstPoint` on.
CalibrationRunView viewCalibrationRun(CalibrationRun& run, size_t firstPoint);

// The run for the page, points from index `firstPoint` on:
// {"running":..,"run":..,"pointCount":..,"from":..,"points":[[X,Y],...],
//  "distinctX":..,"a":..,"b":..}; a and b null when not finite.
std::string calibrationRunJson(CalibrationRun& run, size_t firstPoint);

// The run as the viewer writes "calib.csv": "X ; Y" lines, two empty lines,
// the curve line.
std::string calibrationRunFile(CalibrationRun& run);
