#include "display/fan_tables.hpp"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "display/fan_runs.hpp"

FanGeometry fanGeometry;
cv::Mat sampleTable(kFanRows, kFanCols, CV_32FC1, cv::Scalar(0));
cv::Mat beamTable(kFanRows, kFanCols, CV_32FC1, cv::Scalar(0));
// Zero until the first build; read only after one (frame composition never
// resamples before the geometry has left its all-zero start).
cv::Mat fanMapPoints(kFanRows, kFanCols, CV_16SC2, cv::Scalar::all(0));
cv::Mat fanMapFractions(kFanRows, kFanCols, CV_16UC1, cv::Scalar(0));

namespace {

uint64_t buildCount = 0;

// cv::remap gives a pixel whose entry is kOutside (position -1, fraction 0)
// the border value by its slow path for pixels that straddle the image's edge,
// and a pixel whose position lies two or more outside by its quick path for
// pixels wholly outside. Both give exactly 0, since the weight of the
// neighbour inside is 0. So kOutside entries are moved to where the
// conversion puts entries that are not numbers: the resampling costs about a
// third, the fans are the same pixel for pixel.
void moveOutsideEntriesFarOut()
{
    for (int i = 0; i < kFanRows; ++i) {
        const float* sampleRow = sampleTable.ptr<float>(i);
        const float* beamRow = beamTable.ptr<float>(i);
        cv::Vec2s* points = fanMapPoints.ptr<cv::Vec2s>(i);
        for (int j = 0; j < kFanCols; ++j) {
            if (sampleRow[j] == kOutside || beamRow[j] == kOutside) points[j] = cv::Vec2s(kFarOutside, kFarOutside);
        }
    }
}

}  // namespace

void buildFanTables(const FanGeometry& geometry)
{
    fanGeometry = geometry;
    ++buildCount;
    // Every line below is one single-precision operation, in this order: the
    // entries on the sector edges (and so whether an edge pixel is inside)
    // depend on it. The build is compiled without FMA contraction.
    const float sampleCount = static_cast<float>(fanGeometry.sampleCount);
    const float halfAngleDeg = fanGeometry.halfAngleDeg;
    const float lastBeam = static_cast<float>(static_cast<int64_t>(fanGeometry.beamCount) - 1);
    const float nearBlank = static_cast<float>(kNearBlankSamples);
    const float radius = static_cast<float>(kFanRadius);
    const float t3 = halfAngleDeg * 2.0f;
    const float step = t3 / lastBeam;  // degrees per beam; infinite for one beam

    for (int i = 0; i < kFanRows; ++i) {
        float* sampleRow = sampleTable.ptr<float>(i);
        float* beamRow = beamTable.ptr<float>(i);
        const float q = static_cast<float>(i) * static_cast<float>(i);
        for (int j = 0; j < kFanCols; ++j) {
            const float a = static_cast<float>(j - kApexColumn);  // negative left of the apex
            const float aa = a * a;
            const float rr = aa + q;
            const float r = sqrtf(rr);         // pixels from the apex
            const float sine = a / r;          // 0/0 at the apex: not a number
            const float theta = asinf(sine);  // radians from the centre line, positive right

            const float scaled = sampleCount * r;
            float s = scaled / radius;  // fractional range sample
            // Both bounds inclusive; a value that is not a number passes.
            if (nearBlank > s || s > sampleCount) s = kOutside;
            sampleRow[j] = s;

            const float t1 = theta / kRadiansPerDegree;  // degrees
            const float t2 = halfAngleDeg - t1;          // degrees from beam 0's edge
            float h = t2 / step;                         // fractional beam
            if (0.0f > h || h > lastBeam) h = kOutside;
            beamRow[j] = h;
        }
    }

    // Both destinations already have the size and type produced here, so
    // their storage is reused.
    cv::convertMaps(sampleTable, beamTable, fanMapPoints, fanMapFractions, CV_16SC2, false);
    moveOutsideEntriesFarOut();
    buildFanRuns();
}

uint64_t fanTableBuildCount() { return buildCount; }

void resetFanGeometry()
{
    fanGeometry = FanGeometry{};
    buildFanRuns();  // none for the all-zero geometry: no runs of the last one stay behind
}
