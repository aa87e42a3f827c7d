// Resampling tables that turn a beam-by-sample image into a fan view
// (canvas and geometry: display/fan_canvas.hpp), and the runs of the
// one-pass composition built from them.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "display/fan_canvas.hpp"
#include "display/fan_runs.hpp"

constexpr float kOutside = -1.0f;  // table entry of a pixel with no source position
// Fixed-point position of such a pixel, and of float entries that are not
// numbers: far outside any image.
constexpr int16_t kFarOutside = -32768;

// One composer's tables, each kFanRows x kFanCols, and the geometry they were
// last built from (the geometry in force). Written only by buildFanTables and
// resetFanGeometry, on the thread of the composer that owns them. Float
// tables: source column (fractional sample) and source row (fractional beam)
// per canvas pixel, or kOutside. The fixed-point pair is what cv::remap would
// read; the runs are built from it. Not to be copied: the copy would share
// the tables' pixels.
struct FanTables {
    FanGeometry geometry;                                              // all zero until the first build
    cv::Mat sampleTable = cv::Mat(kFanRows, kFanCols, CV_32FC1, cv::Scalar(0));
    cv::Mat beamTable = cv::Mat(kFanRows, kFanCols, CV_32FC1, cv::Scalar(0));
    // Zero until the first build; read only after one (a composer never
    // resamples before its geometry has left the all-zero start).
    cv::Mat mapPoints = cv::Mat(kFanRows, kFanCols, CV_16SC2, cv::Scalar::all(0));
    cv::Mat mapFractions = cv::Mat(kFanRows, kFanCols, CV_16UC1, cv::Scalar(0));
    FanRuns runs;
    uint64_t buildCount = 0;  // builds since the tables were made (the window's owed resize, tests)

    FanTables() = default;
    FanTables(const FanTables&) = delete;
    FanTables& operator=(const FanTables&) = delete;
};

// One canvas pixel's entries as the float tables hold them: fractional
// source column (sample) and row (beam), each kOutside or not a number
// where the pixel has none. The one formula of the fan geometry: the tables
// and the probe of fanview-web (display/fan_probe.hpp) both evaluate it.
struct FanTableEntry {
    float sample;
    float beam;
};
FanTableEntry fanTableEntry(const FanGeometry& geometry, int row, int col);

// Stores `geometry` as the tables' geometry in force and rebuilds all four
// tables in place from it. The fixed-point pair is
// cv::convertMaps of the float tables, except that a pixel with a kOutside
// entry gets the position (kFarOutside, kFarOutside): cv::remap then fills it
// with the border value 0 at once instead of weighing its neighbours, with
// the same result. Float entries that are not numbers (the apex's beam entry,
// the centre column at halfAngleDeg 0, every beam entry for an angle that is
// not finite) are converted to positions far outside too, so those pixels
// show 0 like the rest of the outside. Last, the runs of the one-pass
// composition are built from the fixed-point pair (display/fan_runs.hpp).
void buildFanTables(FanTables& tables, const FanGeometry& geometry);

// Geometry back to all zero, as at the start, and no runs; the tables keep
// their storage and the build count goes on (tests).
void resetFanGeometry(FanTables& tables);
