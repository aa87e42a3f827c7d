// Building the runs of the one-pass composition from a table's fixed-point
// pair (painting them: fan_paint_plain.cpp, fan_paint_avx2.cpp, and
// fan_paint_share.cpp, which also shares them between threads).
//
// Index:
//   layings         how a neighbourhood at the image's edge lies in its window
//   fanTapWeights   the weights of every laying and fraction
//   tapFor          one pixel's tap
//   buildFanRuns    runs, taps and chunks of a geometry
//   store order     fanRunsKeepStoreOrder (the rules: fan_runs.hpp)
#include "display/fan_runs.hpp"

#include <algorithm>
#include <climits>

#include "intake/packet.hpp"

namespace {

// How a neighbourhood along one axis lies in the window read: the window
// slot of the first and of the second neighbour, -1 for a neighbour outside
// the image (dropped: it counts as 0).
struct Laying {
    int first;
    int second;
};
constexpr Laying kLayings[4] = {
    {0, 1},   // both neighbours inside
    {-1, 0},  // position -1: the first is outside, the window starts one on
    {1, -1},  // position n - 1: the second is outside, the window starts one back
    {0, -1},  // position 0 of an image one pixel across: the second is outside
};

// Laying of position p on an axis of n pixels (-1 <= p <= n - 1), and where
// the window starts.
int layingOf(int p, int n, int& windowStart)
{
    windowStart = std::clamp(p, 0, std::max(n - 2, 0));
    if (p < 0) return 1;
    if (p == n - 1) return n >= 2 ? 2 : 3;
    return 0;
}

constexpr BilinearWeights laidWeights(const BilinearWeights& library, const Laying& across, const Laying& down)
{
    int32_t window[2][2] = {};  // [row slot][column slot]
    const int32_t byNeighbour[2][2] = {{library.topLeft, library.topRight}, {library.bottomLeft, library.bottomRight}};
    const int rowSlot[2] = {down.first, down.second};
    const int colSlot[2] = {across.first, across.second};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            if (rowSlot[r] >= 0 && colSlot[c] >= 0) window[rowSlot[r]][colSlot[c]] += byNeighbour[r][c];
    return BilinearWeights{static_cast<int16_t>(window[0][0]), static_cast<int16_t>(window[0][1]),
                           static_cast<int16_t>(window[1][0]), static_cast<int16_t>(window[1][1])};
}

}  // namespace

// An image whose block a packet holds, addressed by 16-bit positions, at
// least two samples wide so that a window fits across it. Fewer than 220
// samples leave every pixel in the near zone, so no pixel is lost.
bool readableGeometry(int beams, int samples)
{
    return beams > 0 && samples >= 2 && beams < SHRT_MAX && samples < SHRT_MAX &&
           static_cast<int64_t>(beams) * samples <= kPacketCapacity - kPacketHeaderSize;
}

// Index: (laying across x 4 + laying down) x 1024 + fraction index. Built
// before main, after the library's table, which is constant-initialised.
const std::array<BilinearWeights, kTapWeightCount> fanTapWeights = [] {
    std::array<BilinearWeights, kTapWeightCount> table{};
    for (int across = 0; across < 4; ++across)
        for (int down = 0; down < 4; ++down)
            for (int f = 0; f < kFractionIndices; ++f)
                table[static_cast<size_t>((across * 4 + down) * kFractionIndices + f)] =
                    laidWeights(bilinearWeights[static_cast<size_t>(f)], kLayings[across], kLayings[down]);
    return table;
}();

FanTap tapFor(int x, int y, uint16_t fraction, int beams, int samples)
{
    int windowX = 0;
    int windowY = 0;
    const int across = layingOf(x, samples, windowX);
    const int down = layingOf(y, beams, windowY);
    // Below 65536: the block fits a packet.
    const uint32_t offset = static_cast<uint32_t>(windowY * samples + windowX);
    // cv::remap reads the fraction index modulo the table size.
    const uint32_t weights =
        static_cast<uint32_t>((across * 4 + down) * kFractionIndices) + (fraction & (kFractionIndices - 1));
    return offset << kTapWeightBits | weights;
}

// One beam: the window's two rows are the one row.
ptrdiff_t tapRowStep(int beams, int samples) { return beams > 1 ? samples : 0; }

void reserveFanRuns(FanRuns& fanRuns)
{
    // A run ends at a pixel outside, so a strip row of n pixels holds at most
    // (n + 1) / 2 runs.
    const size_t stripRows = static_cast<size_t>(kFanRows) * ((kFanCols + kRunStripCols - 1) / kRunStripCols);
    fanRuns.runs.reserve(stripRows * ((kRunStripCols + 1) / 2));
    fanRuns.taps.reserve(static_cast<size_t>(kFanRows) * kFanCols);
    fanRuns.tapWeights.reserve(static_cast<size_t>(kFanRows) * kFanCols);
}

void clearFanRuns(FanRuns& fanRuns)
{
    fanRuns.runs.clear();
    fanRuns.taps.clear();
    fanRuns.tapWeights.clear();
    fanRuns.rowStep = 0;
    fanRuns.blockSize = 0;
    fanRuns.chunks.fill(FanRunChunk{});
}

void buildFanRuns(FanRuns& fanRuns, const cv::Mat& mapPoints, const cv::Mat& mapFractions, const FanGeometry& geometry)
{
    CV_Assert(mapPoints.rows == kFanRows && mapPoints.cols == kFanCols && mapPoints.type() == CV_16SC2);
    CV_Assert(mapFractions.rows == kFanRows && mapFractions.cols == kFanCols && mapFractions.type() == CV_16UC1);
    clearFanRuns(fanRuns);
    const int beams = geometry.beamCount;
    const int samples = geometry.sampleCount;
    fanRuns.rowStep = tapRowStep(beams, samples);
    if (!readableGeometry(beams, samples)) return;

    // Run index and tap count at the start of each strip, and at the end.
    constexpr int kStrips = (kFanCols + kRunStripCols - 1) / kRunStripCols;
    std::array<FanRunChunk, kStrips + 1> stripStarts{};
    for (int strip = 0; strip < kStrips; ++strip) {
        stripStarts[static_cast<size_t>(strip)] = FanRunChunk{fanRuns.runs.size(), fanRuns.taps.size()};
        const int stripStart = strip * kRunStripCols;
        const int stripEnd = std::min(stripStart + kRunStripCols, kFanCols);
        for (int i = kFanRows - 1; i >= 0; --i) {
            const cv::Vec2s* points = mapPoints.ptr<cv::Vec2s>(i);
            const uint16_t* fractions = mapFractions.ptr<uint16_t>(i);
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
                fanRuns.taps.push_back(tapFor(x, y, fractions[j], beams, samples));
                fanRuns.tapWeights.push_back(fanTapWeights[fanRuns.taps.back() & (kTapWeightCount - 1)]);
            }
        }
    }
    stripStarts[kStrips] = FanRunChunk{fanRuns.runs.size(), fanRuns.taps.size()};
    // Chunk k starts at the first strip that begins at or past k / kPaintChunks
    // of the taps (store order, fan_runs.hpp); a chunk may hold no run.
    size_t strip = 0;
    for (int k = 0; k <= kPaintChunks; ++k) {
        const size_t start = fanRuns.taps.size() * static_cast<size_t>(k) / kPaintChunks;
        while (strip < kStrips && stripStarts[strip].tap < start) ++strip;
        fanRuns.chunks[static_cast<size_t>(k)] = stripStarts[strip];
    }
    fanRuns.blockSize = static_cast<size_t>(beams) * static_cast<size_t>(samples);
    CV_Assert(fanRunsKeepStoreOrder(fanRuns));
}

bool fanRunsKeepStoreOrder(const FanRuns& fanRuns)
{
    const std::vector<FanRun>& runs = fanRuns.runs;
    const auto& chunks = fanRuns.chunks;
    auto stripOf = [](const FanRun& run) { return run.col / kRunStripCols; };
    if (chunks.front().run != 0 || chunks.back().run != runs.size()) return false;
    size_t chunk = 0;  // the next chunk boundary to meet
    size_t tap = 0;    // taps of the runs before run k
    for (size_t k = 0; k <= runs.size(); ++k) {
        // The chunks starting at run k: at its first tap, and (rule 2) on a
        // strip's first run.
        for (; chunk < chunks.size() && chunks[chunk].run == k; ++chunk) {
            if (chunks[chunk].tap != tap) return false;
            if (k > 0 && k < runs.size() && stripOf(runs[k]) == stripOf(runs[k - 1])) return false;
        }
        if (chunk < chunks.size() && chunks[chunk].run < k) return false;  // out of order
        if (k == runs.size()) break;
        const FanRun& run = runs[k];
        if (run.count <= 0 || run.row < 0 || run.row >= kFanRows || run.col < 0 || run.col + run.count > kFanCols)
            return false;
        if (stripOf(run) != (run.col + run.count - 1) / kRunStripCols) return false;  // inside one strip
        tap += static_cast<size_t>(run.count);
        if (k == 0) continue;
        const FanRun& before = runs[k - 1];
        if (stripOf(run) < stripOf(before)) return false;  // strips left to right
        if (stripOf(run) > stripOf(before)) continue;
        // Rule 1: within a strip, up the canvas; on one row, left to right.
        if (run.row > before.row) return false;
        if (run.row == before.row && run.col < before.col + before.count) return false;
    }
    return chunk == chunks.size() && tap == fanRuns.taps.size() && tap == fanRuns.tapWeights.size();
}
