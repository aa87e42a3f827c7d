#include "tools/traffic/capture_pairing.hpp"

PairStep pairDatagram(CapturePairing& pairing, PacketPair& pair, const SensorDatagram& datagram)
{
    const TimedPairStep timed =
        takeDatagramAt(pairing.sequence, pair, datagram.bytes.data(), datagram.bytes.size(), datagram.timeNs);
    if (timed.timedOut) ++pairing.counts.timedOut;
    const PairStep step = timed.step;
    countPairStep(pairing.counts.steps, step);
    if (step == PairStep::complete) {
        if (pairing.counts.steps.complete == 1) pairing.firstPairNs = datagram.timeNs;
        pairing.lastPairNs = datagram.timeNs;
    }
    return step;
}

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
