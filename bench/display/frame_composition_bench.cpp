// Cost of the fan tables and of one frame's composition, and what a frame
// allocates.
//
//   scripts/bench                        (the whole table)
//   build-bench/bench/display/frame_composition_bench
//
// For each geometry (beams x samples):
//   BM_BuildFanTables          one table build, the one-pass runs included
//   BM_BuildMosaic             one frame in steady state: buildMosaic, no window
//   BM_FrameAgainstPrimitives  one frame, then the image-library calls that
//                              composed it before the one pass (two remaps, two
//                              colourings, the turn and the two concatenations:
//                              tests/support/library_mosaic), each timed alone;
//                              the ratio is frame / sum
//   BM_FrameAgainstPrimitivesOneThread  the same, the library and the one
//                              pass each on one thread
//   BM_Painters                one frame by each painter in turn: plain and
//                              vector (AVX2), on one thread and on two
//
// Counters: allocations and bytes per call, counted by allocation_counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "allocation_counter.hpp"
#include "display/camera_panel.hpp"
#include "display/fan_runs.hpp"
#include "display/fan_tables.hpp"
#include "display/frame_composition.hpp"
#include "intake/packet.hpp"
#include "support/library_mosaic.hpp"

namespace {

constexpr float kHalfAngleDeg = 65.0f;

// beams x samples; each fits one packet.
const int64_t kGeometries[][2] = {{64, 1000}, {128, 500}, {256, 255}};

// A pair of the given geometry with a textured image and targets inside the
// fan; fan B's image differs from fan A's.
std::unique_ptr<PacketPair> benchPair(int beams, int samples)
{
    auto pair = std::make_unique<PacketPair>();
    PacketHeader header;
    header.beamCount = static_cast<uint16_t>(beams);
    header.sampleCount = static_cast<uint16_t>(samples);
    header.halfAngleDeg = kHalfAngleDeg;
    header.targetBeam = static_cast<uint16_t>(beams / 3);
    header.targetSample = static_cast<uint16_t>(samples * 3 / 4);
    int salt = 0;
    for (PacketBuffer* packet : {&pair->first, &pair->second}) {
        encodeHeader(header, packet->bytes);
        for (int k = 0; k < beams * samples; ++k)
            packet->bytes[kPacketHeaderSize + k] = static_cast<uint8_t>(((k + salt) * 37) >> 4);
        packet->length = kPacketHeaderSize + beams * samples;
        header.pairPosition = 1;
        header.targetBeam = static_cast<uint16_t>(beams / 2);
        salt = 11;
    }
    return pair;
}

int beamsOf(const benchmark::State& state) { return static_cast<int>(state.range(0)); }
int samplesOf(const benchmark::State& state) { return static_cast<int>(state.range(1)); }

// Composes two frames of `pair`, so that the geometry, the tables and every
// image are in place, as in the steady state of a run.
void settle(const PacketPair& pair)
{
    resetFrameComposition();
    buildMosaic(pair, blackPanel);
    buildMosaic(pair, blackPanel);
}

// Allocations and bytes per iteration since `before`.
void reportAllocations(benchmark::State& state, const AllocationCount& before)
{
    const AllocationCount after = allocationsSoFar();
    const double iterations = static_cast<double>(state.iterations());
    state.counters["allocations"] = static_cast<double>(after.calls - before.calls) / iterations;
    state.counters["bytes"] = static_cast<double>(after.bytes - before.bytes) / iterations;
}

// Runs `call` as the benchmark's body and reports what it allocates.
template <typename Call>
void timeCall(benchmark::State& state, Call call)
{
    call();  // storage of the outputs in place
    const AllocationCount before = allocationsSoFar();
    for (auto _ : state) call();
    reportAllocations(state, before);
}

void BM_BuildFanTables(benchmark::State& state)
{
    const FanGeometry geometry{samplesOf(state), beamsOf(state), kHalfAngleDeg};
    static FanTables tables;  // the viewer's are not touched
    timeCall(state, [&geometry] { buildFanTables(tables, geometry); });
}

void BM_BuildMosaic(benchmark::State& state)
{
    const auto pair = benchPair(beamsOf(state), samplesOf(state));
    settle(*pair);
    timeCall(state, [&pair] { buildMosaic(*pair, blackPanel); });
}

using Seconds = std::chrono::duration<double>;

template <typename Call>
double secondsFor(Call call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Every iteration composes one frame, then makes the frame's image-library
// calls again one by one, each timed alone on the same images. Frame and sum
// come from the same moment of the run, so the load on the machine weighs on
// both alike; the counters are medians over the iterations.
void BM_FrameAgainstPrimitives(benchmark::State& state)
{
    const auto pair = benchPair(beamsOf(state), samplesOf(state));
    settle(*pair);
    LibraryFrame library;
    composeWithLibrary(*pair, blackPanel, viewerComposer(), library);  // storage of the outputs in place
    std::vector<double> frames, sums, ratios, remaps, colourings, layouts;
    for (auto _ : state) {
        const double frame = secondsFor([&pair] { buildMosaic(*pair, blackPanel); });
        const double remap = secondsFor([&] { remapBothFans(*pair, library); });
        const double colouring = secondsFor([&] { colourBothFans(library); });
        const double layout = secondsFor([&] { stackPanelAndFanA(blackPanel, library); }) +
                              secondsFor([&] { turnFanB(library); }) + secondsFor([&] { joinMosaic(library); });
        state.SetIterationTime(frame);
        frames.push_back(frame);
        sums.push_back(remap + colouring + layout);
        ratios.push_back(frame / sums.back());
        remaps.push_back(remap);
        colourings.push_back(colouring);
        layouts.push_back(layout);
    }
    const double microseconds = 1e6;
    state.counters["frame us"] = median(frames) * microseconds;
    state.counters["primitives us"] = median(sums) * microseconds;
    state.counters["2 remaps us"] = median(remaps) * microseconds;
    state.counters["2 colourings us"] = median(colourings) * microseconds;
    state.counters["layout us"] = median(layouts) * microseconds;
    state.counters["ratio"] = median(ratios);
}

// The same with the image library and the one pass each on one thread: on
// a machine whose other core is busy, worker threads wait for it.
void BM_FrameAgainstPrimitivesOneThread(benchmark::State& state)
{
    const int threads = cv::getNumThreads();
    const int paintThreadsBefore = paintThreads();
    cv::setNumThreads(1);
    selectPaintThreads(1);
    BM_FrameAgainstPrimitives(state);
    cv::setNumThreads(threads);
    selectPaintThreads(paintThreadsBefore);
}

// Every iteration composes a frame with each painter in turn, after one
// frame to warm it up; counters are medians. The vector painter is left out
// where the processor cannot run it.
void BM_Painters(benchmark::State& state)
{
    struct Painting {
        FanPainter painter;
        int threads;
        const char* counter;
    };
    const Painting paintings[] = {{FanPainter::plain, 1, "plain 1 thread us"},
                                  {FanPainter::plain, 2, "plain 2 threads us"},
                                  {FanPainter::vector, 1, "vector 1 thread us"},
                                  {FanPainter::vector, 2, "vector 2 threads us"}};
    const FanPainter painterBefore = fanPainter();
    const int threadsBefore = paintThreads();
    const auto pair = benchPair(beamsOf(state), samplesOf(state));
    settle(*pair);
    std::vector<double> times[4];
    for (auto _ : state) {
        double total = 0;
        for (size_t k = 0; k < 4; ++k) {
            if (!selectFanPainter(paintings[k].painter)) continue;
            selectPaintThreads(paintings[k].threads);
            buildMosaic(*pair, blackPanel);
            const double frame = secondsFor([&pair] { buildMosaic(*pair, blackPanel); });
            times[k].push_back(frame);
            total += frame;
        }
        state.SetIterationTime(total);
    }
    for (size_t k = 0; k < 4; ++k)
        if (!times[k].empty()) state.counters[paintings[k].counter] = median(times[k]) * 1e6;
    selectFanPainter(painterBefore);
    selectPaintThreads(threadsBefore);
}

void perGeometry(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"beams", "samples"});
    for (const auto& geometry : kGeometries) benchmark->Args({geometry[0], geometry[1]});
    benchmark->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_BuildFanTables)->Apply(perGeometry)->UseRealTime();
BENCHMARK(BM_BuildMosaic)->Apply(perGeometry)->UseRealTime();
BENCHMARK(BM_FrameAgainstPrimitives)->Apply(perGeometry)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_FrameAgainstPrimitivesOneThread)->Apply(perGeometry)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_Painters)->Apply(perGeometry)->UseManualTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
