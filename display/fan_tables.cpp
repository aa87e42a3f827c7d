#include "display/fan_tables.hpp"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace {

// cv::remap gives a pixel whose entry is kOutside (position -1, fraction 0)
// the border value by its slow path for pixels that straddle the image's edge,
// and a pixel whose position lies two or more outside by its quick path for
// pixels wholly outside. Both give exactly 0, since the weight of the
// neighbour inside is 0. So kOutside entries are moved to where the
// conversion puts entries that are not numbers: the resampling costs about a
// third, the fans are the same pixel for pixel.
void moveOutsideEntriesFarOut(FanTables& tables)
{
    for (int i = 0; i < kFanRows; ++i) {
        const float* sampleRow = tables.sampleTable.ptr<float>(i);
        const float* beamRow = tables.beamTable.ptr<float>(i);
        cv::Vec2s* points = tables.mapPoints.ptr<cv::Vec2s>(i);
        for (int j = 0; j < kFanCols; ++j) {
            if (sampleRow[j] == kOutside || beamRow[j] == kOutside) points[j] = cv::Vec2s(kFarOutside, kFarOutside);
        }
    }
}

}  // namespace

FanTableEntry fanTableEntry(const FanGeometry& geometry, int row, int col)
{
    // Every line below is one single-precision operation, in this order: the
    // entries on the sector edges (and so whether an edge pixel is inside)
    // depend on it. The build is compiled without FMA contraction.
    const float sampleCount = static_cast<float>(geometry.sampleCount);
    const float halfAngleDeg = geometry.halfAngleDeg;
    const float lastBeam = static_cast<float>(static_cast<int64_t>(geometry.beamCount) - 1);
    const float nearBlank = static_cast<float>(kNearBlankSamples);
    const float radius = static_cast<float>(kFanRadius);
    const float t3 = halfAngleDeg * 2.0f;
    const float step = t3 / lastBeam;  // degrees per beam; infinite for one beam

    const float q = static_cast<float>(row) * static_cast<float>(row);
    const float a = static_cast<float>(col - kApexColumn);  // negative left of the apex
    const float aa = a * a;
    const float rr = aa + q;
    const float r = sqrtf(rr);         // pixels from the apex
    const float sine = a / r;          // 0/0 at the apex: not a number
    const float theta = asinf(sine);  // radians from the centre line, positive right

    const float scaled = sampleCount * r;
    float s = scaled / radius;  // fractional range sample
    // Both bounds inclusive; a value that is not a number passes.
    if (nearBlank > s || s > sampleCount) s = kOutside;

    const float t1 = theta / kRadiansPerDegree;  // degrees
    const float t2 = halfAngleDeg - t1;          // degrees from beam 0's edge
    float h = t2 / step;                         // fractional beam
    if (0.0f > h || h > lastBeam) h = kOutside;
    return FanTableEntry{s, h};
}

void buildFanTables(FanTables& tables, const FanGeometry& geometry)
{
    tables.geometry = geometry;
    ++tables.buildCount;
    for (int i = 0; i < kFanRows; ++i) {
        float* sampleRow = tables.sampleTable.ptr<float>(i);
        float* beamRow = tables.beamTable.ptr<float>(i);
        for (int j = 0; j < kFanCols; ++j) {
            const FanTableEntry entry = fanTableEntry(geometry, i, j);
            sampleRow[j] = entry.sample;
            beamRow[j] = entry.beam;
        }
    }

    // Both destinations already have the size and type produced here, so
    // their storage is reused.
    cv::convertMaps(tables.sampleTable, tables.beamTable, tables.mapPoints, tables.mapFractions, CV_16SC2, false);
    moveOutsideEntriesFarOut(tables);
    buildFanRuns(tables.runs, tables.mapPoints, tables.mapFractions, geometry);
}

void resetFanGeometry(FanTables& tables)
{
    tables.geometry = FanGeometry{};
    clearFanRuns(tables.runs);  // no runs of the last geometry stay behind
}
