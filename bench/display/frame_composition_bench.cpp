// Cost of one frame's composition in steady state, and what it allocates.
//
//   cmake -B build-bench -DFANVIEW_BENCH=ON && cmake --build build-bench -j2
//   build-bench/bench/display/frame_composition_bench
//
// Counters per frame: allocations, bytes, and image-sized allocations (one
// fan's 320,000 bytes or more). The viewer's own images keep their storage,
// so image-sized allocations stay at 0; the rest are the image library's
// temporaries (remap's block buffers, the colour map's table).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "display/fan_tables.hpp"
#include "display/frame_composition.hpp"
#include "intake/packet.hpp"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

constexpr size_t kImageSized = 320000;

struct AllocationCount {
    size_t calls = 0;
    size_t bytes = 0;
    size_t imageSized = 0;
};

AllocationCount allocations;

void count(size_t size)
{
    ++allocations.calls;
    allocations.bytes += size;
    if (size >= kImageSized) ++allocations.imageSized;
}

}  // namespace

// Every allocation of the process passes here (operator new included).
extern "C" {
void* malloc(size_t size)
{
    count(size);
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size)
{
    count(n * size);
    return __libc_calloc(n, size);
}
void* realloc(void* pointer, size_t size)
{
    count(size);
    return __libc_realloc(pointer, size);
}
int posix_memalign(void** pointer, size_t alignment, size_t size)
{
    count(size);
    *pointer = __libc_memalign(alignment, size);
    return *pointer != nullptr ? 0 : ENOMEM;
}
void* aligned_alloc(size_t alignment, size_t size)
{
    count(size);
    return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size)
{
    count(size);
    return __libc_memalign(alignment, size);
}
}

namespace {

constexpr uint16_t kBeams = 256;
constexpr uint16_t kSamples = 250;

std::unique_ptr<PacketPair> benchPair()
{
    auto pair = std::make_unique<PacketPair>();
    PacketHeader header;
    header.beamCount = kBeams;
    header.sampleCount = kSamples;
    header.halfAngleDeg = 65.0f;
    header.targetBeam = 100;
    header.targetSample = 200;
    for (PacketBuffer* packet : {&pair->first, &pair->second}) {
        encodeHeader(header, packet->bytes);
        for (int k = 0; k < kBeams * kSamples; ++k)
            packet->bytes[kPacketHeaderSize + k] = static_cast<uint8_t>((k * 37) >> 4);
        packet->length = kPacketHeaderSize + kBeams * kSamples;
        header.pairPosition = 1;
    }
    return pair;
}

void BM_BuildMosaicSteadyState(benchmark::State& state)
{
    resetFrameComposition();
    const auto pair = benchPair();
    buildMosaic(*pair);  // geometry and tables in place
    buildMosaic(*pair);
    const AllocationCount before = allocations;
    for (auto _ : state) buildMosaic(*pair);
    const double frames = static_cast<double>(state.iterations());
    state.counters["allocations/frame"] = static_cast<double>(allocations.calls - before.calls) / frames;
    state.counters["bytes/frame"] = static_cast<double>(allocations.bytes - before.bytes) / frames;
    state.counters["image-sized/frame"] = static_cast<double>(allocations.imageSized - before.imageSized) / frames;
}
BENCHMARK(BM_BuildMosaicSteadyState)->Unit(benchmark::kMillisecond);

void BM_BuildFanTables(benchmark::State& state)
{
    fanGeometry = FanGeometry{kSamples, kBeams, 65.0f};
    buildFanTables();
    const AllocationCount before = allocations;
    for (auto _ : state) buildFanTables();
    state.counters["image-sized/build"] =
        static_cast<double>(allocations.imageSized - before.imageSized) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BuildFanTables)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
