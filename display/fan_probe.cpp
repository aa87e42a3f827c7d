#include "display/fan_probe.hpp"

#include <climits>
#include <cmath>
#include <limits>

#include <opencv2/core.hpp>

#include "display/bilinear_weights.hpp"
#include "display/fan_tables.hpp"
#include "display/frame_composition.hpp"

namespace {

constexpr int kHalfStep = kFractionSteps / 2;  // a fraction of one half: rounds up

// The composer paints no pixel of a block it cannot address with 16-bit
// positions, or of an empty one (display/fan_runs.cpp).
bool composerReads(const FanGeometry& geometry)
{
    return geometry.beamCount > 0 && geometry.sampleCount > 0 && geometry.beamCount < SHRT_MAX &&
           geometry.sampleCount < SHRT_MAX;
}

// The nearest of the two neighbours along one axis that lie inside 0 .. count - 1,
// from the fixed-point position (whole part, fraction in 1/32); -1 when neither does.
int nearestInside(int whole, int fraction, int count)
{
    const bool lowerInside = whole >= 0 && whole < count;
    const bool upperInside = fraction > 0 && whole + 1 >= 0 && whole + 1 < count;
    if (upperInside && (fraction >= kHalfStep || !lowerInside)) return whole + 1;
    return lowerInside ? whole : -1;
}

}  // namespace

double beamBearingDeg(const FanGeometry& geometry, int beam)
{
    const double half = geometry.halfAngleDeg;
    if (geometry.beamCount < 2 || !std::isfinite(half)) return std::numeric_limits<double>::quiet_NaN();
    // half has 24 significant bits and the beam counts fewer than 17, so the
    // product is exact and the one rounding is the division's: the bearing
    // is the nearest double to the true one (+half and -half at the edges).
    const int lastBeam = geometry.beamCount - 1;
    return half * (lastBeam - 2 * beam) / lastBeam;
}

ProbeCell probeCanvasPixel(const FanGeometry& geometry, int row, int col)
{
    ProbeCell cell;
    if (row < 0 || row >= kFanRows || col < 0 || col >= kFanCols || !composerReads(geometry)) return cell;
    const FanTableEntry entry = fanTableEntry(geometry, row, col);
    // kOutside and entries that are not numbers: the composer shows 0 there.
    if (!(entry.sample >= 0.0f) || !(entry.beam >= 0.0f)) return cell;

    // The fixed-point position the composer reads: cv::convertMaps's own
    // rounding of each entry to 1/32 (saturate_cast, to nearest, ties to even).
    const int sample32 = cv::saturate_cast<int>(entry.sample * static_cast<float>(kFractionSteps));
    const int beam32 = cv::saturate_cast<int>(entry.beam * static_cast<float>(kFractionSteps));

    // Along each axis the upper neighbour adds to the picture only with a
    // fraction above 0 (at fraction index 0 the library's weight of 1 in
    // 2^15 rounds away), so a position with none of its neighbours counted
    // here inside the block shows 0 whatever the block holds.
    const int sampleIndex = nearestInside(sample32 / kFractionSteps, sample32 % kFractionSteps, geometry.sampleCount);
    const int beamIndex = nearestInside(beam32 / kFractionSteps, beam32 % kFractionSteps, geometry.beamCount);
    if (sampleIndex < 0 || beamIndex < 0) return cell;
    cell.fan = ProbeFan::a;
    cell.beam = beamIndex;
    cell.sample = sampleIndex;
    cell.bearingDeg = beamBearingDeg(geometry, beamIndex);
    return cell;
}

ProbeCell probeMosaicPixel(const FanGeometry& geometry, int x, int y)
{
    if (x < 0 || x >= kMosaicCols || y < 0 || y >= kMosaicRows) return ProbeCell{};
    const int fanALeft = kMosaicCols - kFanCols;
    const int fanATop = kMosaicRows - kFanRows;
    if (x >= fanALeft) {
        if (y < fanATop) return ProbeCell{};  // the camera panel
        return probeCanvasPixel(geometry, y - fanATop, x - fanALeft);
    }
    // Fan B turned clockwise: canvas (i, j) lands at row j, column 399 - i.
    ProbeCell cell = probeCanvasPixel(geometry, kFanRows - 1 - x, y);
    if (cell.fan == ProbeFan::a) cell.fan = ProbeFan::b;
    return cell;
}
