// Cost of the fan tables and of one frame's composition, and what a frame
// allocates.
//
//   scripts/bench                        (the whole table)
//   build-bench/bench/display/frame_composition_bench
//
// For each geometry (beams x samples):
//   BM_BuildFanTables          one table build
//   BM_BuildMosaic             one frame in steady state: buildMosaic, no window
//   BM_FrameAgainstPrimitives  one frame, then the image-library calls it makes
//                              (two remaps, two colourings, the turn and the two
//                              concatenations), each timed alone; the ratio of
//                              frame to sum is the cost of the viewer's own code
// and, at 128 x 500: BM_Remap and BM_ColourFan alone, BM_RemapOneThread with
// the library on one thread (where remap's allocations come from), and
// BM_ColourMapBuiltIn, the plain cv::applyColorMap with COLORMAP_JET that
// colourFan replaces.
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
#include "display/fan_tables.hpp"
#include "display/frame_composition.hpp"
#include "intake/packet.hpp"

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
    timeCall(state, [&geometry] { buildFanTables(geometry); });
}

void BM_BuildMosaic(benchmark::State& state)
{
    const auto pair = benchPair(beamsOf(state), samplesOf(state));
    settle(*pair);
    timeCall(state, [&pair] { buildMosaic(*pair, blackPanel); });
}

// The image blocks as buildMosaic views them.
cv::Mat beamImageOf(const PacketBuffer& packet)
{
    return cv::Mat(fanGeometry.beamCount, fanGeometry.sampleCount, CV_8UC1,
                   const_cast<uint8_t*>(packet.bytes + kPacketHeaderSize));
}

void remapFan(const cv::Mat& beamImage, cv::Mat& fanGray)
{
    cv::remap(beamImage, fanGray, fanMapPoints, fanMapFractions, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar::all(0));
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
    const cv::Mat beamImageA = beamImageOf(pair->first);
    const cv::Mat beamImageB = beamImageOf(pair->second);
    std::vector<double> frames, sums, ratios, remaps, colourings, layouts;
    for (auto _ : state) {
        const double frame = secondsFor([&pair] { buildMosaic(*pair, blackPanel); });
        const double remap = secondsFor([&] { remapFan(beamImageA, fanGrayA); }) +
                             secondsFor([&] { remapFan(beamImageB, fanGrayB); });
        const double colouring = secondsFor([] { colourFan(fanGrayA, fanColourA); }) +
                                 secondsFor([] { colourFan(fanGrayB, fanColourB); });
        const double layout = secondsFor([] { cv::vconcat(blackPanel, fanColourA, panelStack); }) +
                              secondsFor([] { cv::rotate(fanColourB, fanBRotated, cv::ROTATE_90_CLOCKWISE); }) +
                              secondsFor([] { cv::hconcat(fanBRotated, panelStack, mosaic); });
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

void BM_Remap(benchmark::State& state)
{
    const auto pair = benchPair(beamsOf(state), samplesOf(state));
    settle(*pair);
    const cv::Mat beamImage = beamImageOf(pair->first);
    timeCall(state, [&beamImage] { remapFan(beamImage, fanGrayA); });
}

void BM_RemapOneThread(benchmark::State& state)
{
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    BM_Remap(state);
    cv::setNumThreads(threads);
}

void BM_ColourFan(benchmark::State& state)
{
    settle(*benchPair(beamsOf(state), samplesOf(state)));
    timeCall(state, [] { colourFan(fanGrayA, fanColourA); });
}

void BM_ColourMapBuiltIn(benchmark::State& state)
{
    settle(*benchPair(beamsOf(state), samplesOf(state)));
    timeCall(state, [] { cv::applyColorMap(fanGrayA, fanColourA, cv::COLORMAP_JET); });
}

void perGeometry(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"beams", "samples"});
    for (const auto& geometry : kGeometries) benchmark->Args({geometry[0], geometry[1]});
    benchmark->Unit(benchmark::kMicrosecond);
}

// Wall-clock time throughout: the library's worker threads share the work.
void once(benchmark::internal::Benchmark* benchmark) { benchmark->Unit(benchmark::kMicrosecond)->UseRealTime(); }

BENCHMARK(BM_BuildFanTables)->Apply(perGeometry)->UseRealTime();
BENCHMARK(BM_BuildMosaic)->Apply(perGeometry)->UseRealTime();
BENCHMARK(BM_FrameAgainstPrimitives)->Apply(perGeometry)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_Remap)->Args({128, 500})->Apply(once);
BENCHMARK(BM_RemapOneThread)->Args({128, 500})->Apply(once);
BENCHMARK(BM_ColourFan)->Args({128, 500})->Apply(once);
BENCHMARK(BM_ColourMapBuiltIn)->Args({128, 500})->Apply(once);

}  // namespace

BENCHMARK_MAIN();
