#include "display/fan_runs.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>

#include "display/fan_paint.hpp"
#include "display/fan_tables.hpp"
#include "intake/packet.hpp"
#include "platform/stop_signals.hpp"

FanRuns fanRuns;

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

// An image whose block a packet holds, addressed by 16-bit positions, at
// least two samples wide so that a window fits across it. Fewer than 220
// samples leave every pixel in the near zone, so no pixel is lost.
bool readableGeometry(int beams, int samples)
{
    return beams > 0 && samples >= 2 && beams < SHRT_MAX && samples < SHRT_MAX &&
           static_cast<int64_t>(beams) * samples <= kPacketCapacity - kPacketHeaderSize;
}

bool vectorPainterRunsHere() { return vectorPaintBuilt() && cv::checkHardwareSupport(CV_CPU_AVX2); }

// Chosen on first use, not before main: the image library may not have
// looked at the processor yet. Changed only between frames.
FanPainter& painterInForce()
{
    static FanPainter painter = vectorPainterRunsHere() ? FanPainter::vector : FanPainter::plain;
    return painter;
}

int paintThreadCount = std::thread::hardware_concurrency() >= 2 ? 2 : 1;  // changed only between frames

}  // namespace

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

void reserveFanRuns()
{
    // A run ends at a pixel outside, so a strip row of n pixels holds at most
    // (n + 1) / 2 runs.
    const size_t stripRows = static_cast<size_t>(kFanRows) * ((kFanCols + kRunStripCols - 1) / kRunStripCols);
    fanRuns.runs.reserve(stripRows * ((kRunStripCols + 1) / 2));
    fanRuns.taps.reserve(static_cast<size_t>(kFanRows) * kFanCols);
    fanRuns.tapWeights.reserve(static_cast<size_t>(kFanRows) * kFanCols);
}

void buildFanRuns()
{
    fanRuns.runs.clear();
    fanRuns.taps.clear();
    fanRuns.tapWeights.clear();
    const int beams = fanGeometry.beamCount;
    const int samples = fanGeometry.sampleCount;
    fanRuns.rowStep = tapRowStep(beams, samples);
    fanRuns.blockSize = 0;
    fanRuns.chunks.fill(FanRunChunk{});
    if (!readableGeometry(beams, samples)) return;

    // Run index and tap count at the start of each strip, and at the end.
    constexpr int kStrips = (kFanCols + kRunStripCols - 1) / kRunStripCols;
    std::array<FanRunChunk, kStrips + 1> stripStarts{};
    for (int strip = 0; strip < kStrips; ++strip) {
        stripStarts[static_cast<size_t>(strip)] = FanRunChunk{fanRuns.runs.size(), fanRuns.taps.size()};
        const int stripStart = strip * kRunStripCols;
        const int stripEnd = std::min(stripStart + kRunStripCols, kFanCols);
        for (int i = kFanRows - 1; i >= 0; --i) {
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
                fanRuns.taps.push_back(tapFor(x, y, fractions[j], beams, samples));
                fanRuns.tapWeights.push_back(fanTapWeights[fanRuns.taps.back() & (kTapWeightCount - 1)]);
            }
        }
    }
    stripStarts[kStrips] = FanRunChunk{fanRuns.runs.size(), fanRuns.taps.size()};
    // Chunk k starts at the first strip that begins at or past k / kPaintChunks
    // of the taps, so no two threads paint one strip (fan B's four-byte
    // stores reach into the strip's next row); a chunk may hold no run.
    size_t strip = 0;
    for (int k = 0; k <= kPaintChunks; ++k) {
        const size_t start = fanRuns.taps.size() * static_cast<size_t>(k) / kPaintChunks;
        while (strip < kStrips && stripStarts[strip].tap < start) ++strip;
        fanRuns.chunks[static_cast<size_t>(k)] = stripStarts[strip];
    }
    fanRuns.blockSize = static_cast<size_t>(beams) * static_cast<size_t>(samples);
}

FanPainter fanPainter() { return painterInForce(); }

bool selectFanPainter(FanPainter chosen)
{
    if (chosen == FanPainter::vector && !vectorPainterRunsHere()) return false;
    painterInForce() = chosen;
    return true;
}

int paintThreads() { return paintThreadCount; }

void selectPaintThreads(int threads) { paintThreadCount = threads >= 2 ? 2 : 1; }

namespace {

void paintRunsPlain(const FanPaintJob& job)
{
    const ptrdiff_t rowStep = job.rowStep;
    // Copied out of the structs: the byte stores below could alias them.
    const ptrdiff_t aRow = job.fanA.rowStride, bRow = job.fanB.rowStride, bCol = job.fanB.colStride;
    constexpr ptrdiff_t aCol = 3;
    const uint8_t* const blockA = job.blockA;
    const uint8_t* const blockB = job.blockB;
    const uint32_t* const colour4 = job.colours;
    const BilinearWeights* const weightTable = job.weights;
    const FanTap* tap = job.taps;
    for (const FanRun* run = job.runs; run != job.runs + job.runCount; ++run) {
        uint8_t* a = job.fanA.origin + run->row * aRow + run->col * aCol;
        uint8_t* b = job.fanB.origin + run->row * bRow + run->col * bCol;
        const FanTap* const last = tap + run->count - 1;
        for (;; ++tap, a += aCol, b += bCol) {
            const uint32_t offset = *tap >> kTapWeightBits;
            const BilinearWeights weights = weightTable[*tap & (kTapWeightCount - 1)];
            const uint32_t colourA = colour4[interpolateBilinear(blockA + offset, rowStep, weights)];
            const uint32_t colourB = colour4[interpolateBilinear(blockB + offset, rowStep, weights)];
            std::memcpy(b, &colourB, 3);
            if (tap == last) {
                std::memcpy(a, &colourA, 3);
                ++tap;
                break;
            }
            std::memcpy(a, &colourA, 4);
        }
    }
}

void paintRuns(const FanPaintJob& job)
{
    if (painterInForce() == FanPainter::vector) {
        paintRunsVector(job);
    } else {
        paintRunsPlain(job);
    }
}

// With two threads the runs are painted in kPaintChunks chunks of about
// equal taps, taken in turn by the caller and the helper thread, so that a
// helper slow to wake (its core busy) leaves the caller to paint the rest
// instead of holding the frame up. The chunks touch separate pixels.
struct PaintShare {
    std::mutex lock;
    std::condition_variable changed;
    FanPaintJob job{};        // the frame's, copied by the helper under the lock
    uint32_t frame = 0;       // counts frames painted on two threads
    // frame << 32 | the next chunk to take: a helper that wakes after its
    // frame is over takes nothing from the next one.
    std::atomic<uint64_t> ticket{0};
    std::atomic<int> chunksDone{0};
    bool quit = false;
    std::thread helper;  // started by the first frame painted on two threads

    ~PaintShare()
    {
        {
            const std::lock_guard<std::mutex> held(lock);
            quit = true;
        }
        changed.notify_all();
        if (helper.joinable()) helper.join();
    }
};
PaintShare share;

FanPaintJob chunkOf(const FanPaintJob& frameJob, int chunk)
{
    const FanRunChunk& from = fanRuns.chunks[static_cast<size_t>(chunk)];
    const FanRunChunk& to = fanRuns.chunks[static_cast<size_t>(chunk) + 1];
    FanPaintJob job = frameJob;
    job.runs = frameJob.runs + from.run;
    job.runCount = to.run - from.run;
    job.taps = frameJob.taps + from.tap;
    job.tapWeights = frameJob.tapWeights + from.tap;
    return job;
}

// Paints chunks of `frame` until none is left to take.
void takeChunks(const FanPaintJob& frameJob, uint32_t frame)
{
    uint64_t ticket = share.ticket.load(std::memory_order_acquire);
    for (;;) {
        const int chunk = static_cast<int>(ticket & 0xffffffffu);
        if (ticket >> 32 != frame || chunk >= kPaintChunks) return;
        if (!share.ticket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel)) continue;
        paintRuns(chunkOf(frameJob, chunk));
        share.chunksDone.fetch_add(1, std::memory_order_release);
        ticket = share.ticket.load(std::memory_order_acquire);
    }
}

void helperLoop()
{
    uint32_t seen = 0;
    std::unique_lock<std::mutex> held(share.lock);
    for (;;) {
        share.changed.wait(held, [&seen] { return share.quit || share.frame != seen; });
        if (share.quit) return;
        seen = share.frame;
        const FanPaintJob job = share.job;
        held.unlock();
        takeChunks(job, seen);
        held.lock();
        share.changed.notify_all();
    }
}

void paintOnTwoThreads(const FanPaintJob& frameJob)
{
    if (!share.helper.joinable()) share.helper = startThreadWithoutStopSignals(helperLoop);
    uint32_t frame = 0;
    {
        const std::lock_guard<std::mutex> held(share.lock);
        frame = ++share.frame;
        share.job = frameJob;
        share.chunksDone.store(0, std::memory_order_relaxed);
        share.ticket.store(static_cast<uint64_t>(frame) << 32, std::memory_order_release);
    }
    share.changed.notify_all();
    takeChunks(frameJob, frame);
    std::unique_lock<std::mutex> held(share.lock);
    share.changed.wait(held, [] { return share.chunksDone.load(std::memory_order_acquire) == kPaintChunks; });
}

// Both blocks byte by byte, for the vector painter: one read gives a window
// row of both fans. Written by paintFans only.
uint8_t interleavedBlocks[2 * kPacketCapacity];

}  // namespace

void paintFans(const uint8_t* blockA, const uint8_t* blockB, const uint8_t* colours, const CanvasPlacement& fanA,
               const CanvasPlacement& fanB)
{
    // Each colour in 4 bytes: one load a pixel, and one store along fan A's
    // runs, where the spare byte lands on the next pixel before it is painted
    // (not past a run's last pixel). The spare byte is the colour of 0's
    // first byte, so where it lands on a pixel outside the runs (fan B's
    // four-byte stores) that pixel keeps its colour.
    uint32_t colour4[256];
    for (int v = 0; v < 256; ++v)
        colour4[v] = static_cast<uint32_t>(colours[3 * v]) | static_cast<uint32_t>(colours[3 * v + 1]) << 8 |
                     static_cast<uint32_t>(colours[3 * v + 2]) << 16 | static_cast<uint32_t>(colours[0]) << 24;
    if (painterInForce() == FanPainter::vector) interleaveBlocks(blockA, blockB, fanRuns.blockSize, interleavedBlocks);
    const FanPaintJob frameJob{fanRuns.runs.data(), fanRuns.runs.size(), fanRuns.taps.data(),
                               fanRuns.tapWeights.data(), fanRuns.rowStep, blockA, blockB, interleavedBlocks,
                               fanTapWeights.data(), colour4, fanA, fanB};
    if (paintThreadCount == 2 && !fanRuns.runs.empty()) {
        paintOnTwoThreads(frameJob);
    } else {
        paintRuns(frameJob);
    }
}
