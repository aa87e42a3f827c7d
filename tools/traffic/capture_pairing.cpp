#include "tools/traffic/capture_pairing.hpp"

#include <iostream>

namespace {

PairStep countStep(CapturePairing& pairing, const TimedPairStep& timed, int64_t timeNs)
{
    // Counted beside the step: one datagram can expire the waiting packet and still have an
    // outcome of its own.
    if (timed.timedOut) ++pairing.counts.timedOut;
    const PairStep step = timed.step;
    countPairStep(pairing.counts.steps, step);
    if (step == PairStep::complete) {
        // The step is already counted here, so a total of 1 marks the first pair.
        if (pairing.counts.steps.complete == 1) pairing.firstPairNs = timeNs;
        pairing.lastPairNs = timeNs;
    }
    return step;
}

}  // namespace

PairStep pairDatagram(CapturePairing& pairing, PacketPair& pair, const SensorDatagram& datagram)
{
    const std::vector<uint8_t>& bytes = datagram.bytes;
    return countStep(pairing, takeDatagramAt(pairing.sequence, pair, bytes.data(), bytes.size(), datagram.timeNs),
                     datagram.timeNs);
}

PairStep pairDatagramHeader(CapturePairing& pairing, PacketPair& pair, const SensorDatagram& datagram)
{
    const std::vector<uint8_t>& bytes = datagram.bytes;
    return countStep(pairing,
                     takeDatagramHeaderAt(pairing.sequence, pair, bytes.data(), bytes.size(), datagram.timeNs),
                     datagram.timeNs);
}

// Call once per capture: the waiting packet stays held, so a second call would count it again.
void finishPairing(CapturePairing& pairing) { pairing.counts = countsIfEndedNow(pairing); }

PairingCounts countsIfEndedNow(const CapturePairing& pairing)
{
    PairingCounts counts = pairing.counts;
    if (pairing.sequence.sequence.firstHeld) ++counts.unpairedAtEnd;
    return counts;
}

uint64_t pairsBroken(const PairingCounts& counts)
{
    const PairStepCounts& steps = counts.steps;
    return steps.mismatched + steps.imageBlockTooLarge + counts.timedOut + counts.unpairedAtEnd;
}

uint64_t packetsSkipped(const PairingCounts& counts) { return counts.steps.skippedForSync; }

void printPairingSummary(const char* done, uint64_t count, const PairingCounts& counts, const TrafficCounts& traffic)
{
    const PairStepCounts& steps = counts.steps;
    std::cerr << "Pairs " << done << ": " << count << "\n"
              << "Pairs skipped: " << pairsBroken(counts) << "\n"
              << "  " << pairStepMessage(PairStep::mismatched) << ": " << steps.mismatched << "\n"
              << "  " << pairStepMessage(PairStep::imageBlockTooLarge) << ": " << steps.imageBlockTooLarge << "\n"
              << "  first packet alone when the receive timed out (over 3 s without a datagram): "
              << counts.timedOut << "\n"
              << "  first packet alone at the end of the capture: " << counts.unpairedAtEnd << "\n"
              << "Datagrams skipped: " << packetsSkipped(counts) << "\n"
              << "  " << pairStepMessage(PairStep::skippedForSync) << ": " << steps.skippedForSync << "\n";
    printTrafficSummary(traffic);
}
