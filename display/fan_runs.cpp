#include "display/fan_runs.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include <opencv2/core.hpp>

#include "display/bilinear_weights.hpp"
#include "display/fan_tables.hpp"
#include "intake/packet.hpp"

FanRuns fanRuns;

namespace {

// cv::remap reads no image of 32767 or more rows or columns, and the
// fixed-point positions could not address one.
bool readableGeometry(int beams, int samples)
{
    return beams > 0 && samples > 0 && beams < SHRT_MAX && samples < SHRT_MAX &&
           static_cast<int64_t>(beams) * samples <= kPacketCapacity - kPacketHeaderSize;
}

}  // namespace

void buildFanRuns()
{
    fanRuns.runs.clear();
    fanRuns.taps.clear();
    const int beams = fanGeometry.beamCount;
    const int samples = fanGeometry.sampleCount;
    if (!readableGeometry(beams, samples)) {
        fanRuns.paddedStride = 0;
        fanRuns.paddedSize = 0;
        return;
    }
    fanRuns.paddedStride = samples + 2;
    fanRuns.paddedSize = (beams + 2) * fanRuns.paddedStride;

    for (int stripStart = 0; stripStart < kFanCols; stripStart += kRunStripCols) {
        const int stripEnd = std::min(stripStart + kRunStripCols, kFanCols);
        for (int i = 0; i < kFanRows; ++i) {
            const cv::Vec2s* points = fanMapPoints.ptr<cv::Vec2s>(i);
            const uint16_t* fractions = fanMapFractions.ptr<uint16_t>(i);
            bool runOpen = false;
            for (int j = stripStart; j < stripEnd; ++j) {
                const int x = points[j][0];  // source column (sample)
                const int y = points[j][1];  // source row (beam)
                if (x < -1 || x > samples - 1 || y < -1 || y > beams - 1) {
                    runOpen = false;
                    continue;
                }
                if (!runOpen) fanRuns.runs.push_back(FanRun{static_cast<int16_t>(i), static_cast<int16_t>(j), 0});
                runOpen = true;
                ++fanRuns.runs.back().count;
                // Padded coordinates are one more on each axis.
                const uint32_t offset = static_cast<uint32_t>((y + 1) * fanRuns.paddedStride + (x + 1));
                // cv::remap reads the fraction index modulo the table size.
                const uint32_t fraction = fractions[j] & (kFractionIndices - 1);
                fanRuns.taps.push_back(offset << kTapFractionBits | fraction);
            }
        }
    }
}

void padBeamImage(const uint8_t* block, uint8_t* padded)
{
    const int beams = fanGeometry.beamCount;
    const size_t samples = static_cast<size_t>(fanGeometry.sampleCount);
    for (int b = 0; b < beams; ++b)
        std::memcpy(padded + (b + 1) * fanRuns.paddedStride + 1, block + static_cast<size_t>(b) * samples, samples);
}

void paintFans(const uint8_t* paddedA, const uint8_t* paddedB, const uint8_t* colours, cv::Mat& mosaic)
{
    const ptrdiff_t mosaicStep = static_cast<ptrdiff_t>(mosaic.step);
    uint8_t* const fanAOrigin = mosaic.ptr<uint8_t>(kFanRows, kFanCols / 2);  // canvas (0, 0) of fan A
    uint8_t* const fanBOrigin = mosaic.ptr<uint8_t>(0, kFanRows - 1);         // canvas (0, 0) of fan B
    const ptrdiff_t rowStep = fanRuns.paddedStride;
    const FanTap* tap = fanRuns.taps.data();
    for (const FanRun& run : fanRuns.runs) {
        // Fan A's run goes right along a mosaic row, fan B's down a column.
        uint8_t* a = fanAOrigin + run.row * mosaicStep + run.col * 3;
        uint8_t* b = fanBOrigin + run.col * mosaicStep - run.row * 3;
        for (int k = 0; k < run.count; ++k, ++tap, a += 3, b += mosaicStep) {
            const uint32_t offset = *tap >> kTapFractionBits;
            const BilinearWeights& weights = bilinearWeights[*tap & (kFractionIndices - 1)];
            const uint8_t* colourA = colours + 3 * interpolateBilinear(paddedA + offset, rowStep, weights);
            const uint8_t* colourB = colours + 3 * interpolateBilinear(paddedB + offset, rowStep, weights);
            a[0] = colourA[0];
            a[1] = colourA[1];
            a[2] = colourA[2];
            b[0] = colourB[0];
            b[1] = colourB[1];
            b[2] = colourB[2];
        }
    }
}
