// The pair ring's hand-off between two threads, and the cost of the arrival
// stamp the receiver takes for every packet.
//
//   build-bench/bench/intake/ring_bench
//
// BM_RingHandOff: a receiver-side thread fills the work slot's first bytes
// and publishes as fast as the ring lets it; the benchmark thread takes each
// pair with waitForPair and gives it back with releasePair. Pairs per second
// are pairs taken. Both sides yield while they cannot go on, as a blocked
// receive and the display loop's window servicing do, so that on a machine
// with few cores neither spins away the other's time slice.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "intake/pair_ring.hpp"
#include "platform/clock.hpp"

namespace {

std::atomic<bool> stopPublishing{false};

void publishUntilStopped()
{
    uint8_t number = 0;
    while (!stopPublishing.load(std::memory_order_relaxed)) {
        PacketPair& slot = writeSlot();
        slot.first.bytes[0] = number;
        slot.second.bytes[0] = number;
        const uint8_t before = ringWriteIndex();
        publishPair();
        if (ringWriteIndex() == before) {
            std::this_thread::yield();  // ring full: the pair stays unpublished
        } else {
            ++number;
        }
    }
}

bool yieldBetweenLooks()
{
    std::this_thread::yield();
    return true;
}

void BM_RingHandOff(benchmark::State& state)
{
    resetPairRing();
    stopPublishing.store(false);
    std::thread receiver(publishUntilStopped);
    for (auto _ : state) {
        PacketPair* pair = waitForPair(yieldBetweenLooks);
        benchmark::DoNotOptimize(pair->first.bytes[0]);
        releasePair();
    }
    stopPublishing.store(true);
    receiver.join();
    const double pairs = static_cast<double>(state.iterations());
    state.counters["pairs/s"] = benchmark::Counter(pairs, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RingHandOff)->UseRealTime()->Unit(benchmark::kNanosecond);

void BM_ArrivalStamp(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(readTickCount());
}
BENCHMARK(BM_ArrivalStamp)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
