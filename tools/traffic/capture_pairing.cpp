/*
 * Feeds datagrams to the timed pair rules and tallies the outcomes. The full and the header-only
 * entry points share countStep, so both count alike; the waiting first packet is held in the
 * sequence and enters the counts only when the capture ends.
 */
#include "tools/traffic/capture_pairing.hpp"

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
