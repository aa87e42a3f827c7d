// Painting the runs of one frame: which painter, and on how many threads.
//
// Index:
//   painter choice    fanPainter, selectFanPainter, paintThreads
//   the paint share   the one helper thread, lent to one composer at a time
//   paintFans         colours by the store order's rule 3, then paints
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "display/fan_paint.hpp"
#include "platform/stop_signals.hpp"

namespace {

bool vectorPainterRunsHere() { return vectorPaintBuilt() && cv::checkHardwareSupport(CV_CPU_AVX2); }

// Chosen on first use, not before main: the image library may not have
// looked at the processor yet. Changed only while no composer paints.
std::atomic<FanPainter>& painterInForce()
{
    static std::atomic<FanPainter> painter{vectorPainterRunsHere() ? FanPainter::vector : FanPainter::plain};
    return painter;
}

std::atomic<int> paintThreadCount{std::thread::hardware_concurrency() >= 2 ? 2 : 1};

}  // namespace

FanPainter fanPainter() { return painterInForce().load(std::memory_order_relaxed); }

bool selectFanPainter(FanPainter chosen)
{
    if (chosen == FanPainter::vector && !vectorPainterRunsHere()) return false;
    painterInForce().store(chosen, std::memory_order_relaxed);
    return true;
}

int paintThreads() { return paintThreadCount.load(std::memory_order_relaxed); }

void selectPaintThreads(int threads) { paintThreadCount.store(threads >= 2 ? 2 : 1, std::memory_order_relaxed); }

namespace {

void paintRuns(const FanPaintJob& job, FanPainter painter)
{
    if (painter == FanPainter::vector) {
        paintRunsVector(job);
    } else {
        paintRunsPlain(job);
    }
}

// With two threads the runs are painted in kPaintChunks chunks of about
// equal taps, taken in turn by the caller and the helper thread, so that a
// helper slow to wake (its core busy) leaves the caller to paint the rest
// instead of holding the frame up. The chunks touch separate pixels (store
// order, display/fan_runs.hpp). There is one helper for the program: the
// machine has two cores, so a second helper would only wait for one. A
// composer that finds it lent to another paints alone; the pixels are the
// same.
struct PaintShare {
    std::mutex lent;  // held by the composer painting with the helper, for the whole frame
    std::mutex lock;
    std::condition_variable changed;
    // The frame's, copied by the helper under the lock.
    FanPaintJob job{};
    std::array<FanRunChunk, kPaintChunks + 1> chunks{};
    FanPainter painter = FanPainter::plain;
    uint32_t frame = 0;  // counts frames painted on two threads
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

// What one thread paints of a frame's job: the runs of chunk `chunk`.
struct FrameWork {
    FanPaintJob job;
    std::array<FanRunChunk, kPaintChunks + 1> chunks;
    FanPainter painter;
};

FanPaintJob chunkOf(const FrameWork& work, int chunk)
{
    const FanRunChunk& from = work.chunks[static_cast<size_t>(chunk)];
    const FanRunChunk& to = work.chunks[static_cast<size_t>(chunk) + 1];
    FanPaintJob job = work.job;
    job.runs = work.job.runs + from.run;
    job.runCount = to.run - from.run;
    job.taps = work.job.taps + from.tap;
    job.tapWeights = work.job.tapWeights + from.tap;
    return job;
}

// Paints chunks of `frame` until none is left to take.
void takeChunks(const FrameWork& work, uint32_t frame)
{
    uint64_t ticket = share.ticket.load(std::memory_order_acquire);
    for (;;) {
        const int chunk = static_cast<int>(ticket & 0xffffffffu);
        if (ticket >> 32 != frame || chunk >= kPaintChunks) return;
        if (!share.ticket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel)) continue;
        paintRuns(chunkOf(work, chunk), work.painter);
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
        const FrameWork work{share.job, share.chunks, share.painter};
        held.unlock();
        takeChunks(work, seen);
        held.lock();
        share.changed.notify_all();
    }
}

// Called with share.lent held.
void paintOnTwoThreads(const FrameWork& work)
{
    if (!share.helper.joinable()) share.helper = startThreadWithoutStopSignals(helperLoop);
    uint32_t frame = 0;
    {
        const std::lock_guard<std::mutex> held(share.lock);
        frame = ++share.frame;
        share.job = work.job;
        share.chunks = work.chunks;
        share.painter = work.painter;
        share.chunksDone.store(0, std::memory_order_relaxed);
        share.ticket.store(static_cast<uint64_t>(frame) << 32, std::memory_order_release);
    }
    share.changed.notify_all();
    takeChunks(work, frame);
    std::unique_lock<std::mutex> held(share.lock);
    share.changed.wait(held, [] { return share.chunksDone.load(std::memory_order_acquire) == kPaintChunks; });
}

}  // namespace

void paintFans(const FanRuns& runs, uint8_t* interleaved, const uint8_t* blockA, const uint8_t* blockB,
               const uint8_t* colours, const CanvasPlacement& fanA, const CanvasPlacement& fanB)
{
    // Each colour in 4 bytes: one load a pixel, and one store along fan A's
    // runs, where the spare byte lands on the next pixel before it is painted
    // (not past a run's last pixel). The spare byte is the colour of 0's
    // first byte: store order, rule 3 (display/fan_runs.hpp).
    uint32_t colour4[256];
    for (int v = 0; v < 256; ++v)
        colour4[v] = static_cast<uint32_t>(colours[3 * v]) | static_cast<uint32_t>(colours[3 * v + 1]) << 8 |
                     static_cast<uint32_t>(colours[3 * v + 2]) << 16 | static_cast<uint32_t>(colours[0]) << 24;
    const FanPainter painter = fanPainter();
    if (painter == FanPainter::vector) interleaveBlocks(blockA, blockB, runs.blockSize, interleaved);
    const FrameWork work{FanPaintJob{runs.runs.data(), runs.runs.size(), runs.taps.data(), runs.tapWeights.data(),
                                     runs.rowStep, blockA, blockB, interleaved, fanTapWeights.data(), colour4, fanA,
                                     fanB},
                         runs.chunks, painter};
    if (paintThreads() == 2 && !runs.runs.empty()) {
        std::unique_lock<std::mutex> lent(share.lent, std::try_to_lock);
        if (lent.owns_lock()) {
            paintOnTwoThreads(work);
            return;
        }
    }
    paintRuns(work.job, painter);
}
