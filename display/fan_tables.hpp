// Resampling tables that turn a beam-by-sample image into a fan view.
//
// Fan canvas: kFanRows x kFanCols pixels, apex at row 0, column kApexColumn.
// kFanRadius pixels from the apex stand for sampleCount range samples. Angles
// are measured from the downward centre line, positive to the right (towards
// higher columns): beam 0 lies at +halfAngleDeg (right edge), beam
// beamCount - 1 at -halfAngleDeg (left edge).
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

constexpr int kFanRows = 400;
constexpr int kFanCols = 800;
constexpr int kApexColumn = 400;
constexpr int kFanRadius = 400;
constexpr int kNearBlankSamples = 220;  // samples nearer than this are blanked (a sample count, not pixels)
constexpr float kRadiansPerDegree = 0.017453292f;
constexpr float kOutside = -1.0f;  // table entry of a pixel with no source position
// Fixed-point position of such a pixel, and of float entries that are not
// numbers: far outside any image.
constexpr int16_t kFarOutside = -32768;

// Geometry in force, taken from the first packet's header: the one the
// tables were last built from. Written only by buildFanTables; starts all zero.
struct FanGeometry {
    int32_t sampleCount = 0;
    int32_t beamCount = 0;
    float halfAngleDeg = 0.0f;  // degrees
};

extern FanGeometry fanGeometry;

// kFanRows x kFanCols each. Float tables: source column (fractional sample)
// and source row (fractional beam) per canvas pixel, or kOutside. The
// fixed-point pair is what cv::remap would read; the one-pass composition's
// runs are built from it.
extern cv::Mat sampleTable;      // CV_32FC1
extern cv::Mat beamTable;        // CV_32FC1
extern cv::Mat fanMapPoints;     // CV_16SC2
extern cv::Mat fanMapFractions;  // CV_16UC1

// Stores `geometry` as the geometry in force and rebuilds all four tables in
// place from it. Display thread only; called when the geometry in force
// changes. The fixed-point pair is
// cv::convertMaps of the float tables, except that a pixel with a kOutside
// entry gets the position (kFarOutside, kFarOutside): cv::remap then fills it
// with the border value 0 at once instead of weighing its neighbours, with
// the same result. Float entries that are not numbers (the apex's beam entry,
// the centre column at halfAngleDeg 0, every beam entry for an angle that is
// not finite) are converted to positions far outside too, so those pixels
// show 0 like the rest of the outside. Last, the runs of the one-pass
// composition are built from the fixed-point pair (display/fan_runs.hpp).
void buildFanTables(const FanGeometry& geometry);

// Number of builds since the program started (the window's owed resize,
// tests, diagnostics).
uint64_t fanTableBuildCount();

// Geometry back to all zero, as at program start; the tables keep their
// storage and the build count goes on (tests).
void resetFanGeometry();
