#include "tools/sim/sim_pair.hpp"

#include <algorithm>
#include <limits>

#include "intake/packet.hpp"
#include "tools/sim/scene.hpp"
#include "tools/sim/sim_random.hpp"

namespace {

// The header then announces a larger block than the datagram carries.
void announceOneBeamMore(PacketHeader& header)
{
    if (header.beamCount < 65535)
        ++header.beamCount;
    else if (header.sampleCount < 65535)
        ++header.sampleCount;
}

}  // namespace

bool faultHits(const SimOptions& options, Fault fault, uint64_t pairIndex)
{
    const FaultRule& rule = options.faults[static_cast<int>(fault)];
    if (rule.everyNth != 0) return (pairIndex + 1) % rule.everyNth == 0;
    if (rule.probability > 0.0)
        return drawUnit(options.seed, kStreamFaults + static_cast<uint64_t>(fault), pairIndex) < rule.probability;
    return false;
}

void buildPair(const SimOptions& options, uint64_t pairIndex, SimPair& pair)
{
    const auto hits = [&](Fault fault) { return faultHits(options, fault, pairIndex); };
    const double seconds = static_cast<double>(pairIndex) / options.rate;
    const TargetPosition target = targetPosition(options.beams, options.samples, options.seed, seconds);

    // 1. The header as the sensor means it; both packets carry the same geometry and target.
    PacketHeader header;
    header.dataSetNumber = static_cast<uint8_t>(pairIndex);  // wraps 255 -> 0
    header.beamCount = static_cast<uint16_t>(options.beams);
    header.sampleCount = static_cast<uint16_t>(options.samples);
    header.halfAngleDeg = options.halfAngleDeg;
    header.targetValue = targetLevel(target.sample, options.seed, pairIndex);
    header.targetBeam = static_cast<uint16_t>(target.beam);
    header.targetSample = static_cast<uint16_t>(target.sample);

    // 2. Faults in the header fields.
    if (hits(Fault::nanAngle)) header.halfAngleDeg = std::numeric_limits<float>::quiet_NaN();
    if (hits(Fault::infAngle)) header.halfAngleDeg = std::numeric_limits<float>::infinity();
    if (hits(Fault::zeroBeams)) header.beamCount = 0;
    if (hits(Fault::zeroSamples)) header.sampleCount = 0;

    // 3. The image block: beams x samples bytes, or none when the header says
    // zero; cut at the datagram limit (only --oversized-block lets it reach it).
    const bool emptyBlock = header.beamCount == 0 || header.sampleCount == 0;
    const uint64_t wholeBlock = static_cast<uint64_t>(options.beams) * options.samples;
    const size_t blockBytes =
        emptyBlock ? 0 : static_cast<size_t>(std::min<uint64_t>(wholeBlock, kMaxUdpPayload - kPacketHeaderSize));
    const int rows = static_cast<int>((blockBytes + options.samples - 1) / options.samples);
    pair.first.resize(kPacketHeaderSize + static_cast<size_t>(rows) * options.samples);
    pair.second.resize(pair.first.size());
    if (rows > 0) {
        const SceneFrame frame{options.beams, options.samples, options.halfAngleDeg, options.seed,
                               pairIndex,     seconds,         target};
        drawSceneLooks(frame, rows, pair.first.data() + kPacketHeaderSize, pair.second.data() + kPacketHeaderSize);
    }
    pair.first.resize(kPacketHeaderSize + blockBytes);
    pair.second.resize(kPacketHeaderSize + blockBytes);

    // 4. The headers, announcing more than is carried when asked to.
    if (hits(Fault::oversizedBlock)) announceOneBeamMore(header);
    header.pairPosition = 0;
    encodeHeader(header, pair.first.data());
    header.pairPosition = 1;
    encodeHeader(header, pair.second.data());

    // 5. Datagrams cut short: to the header, then (when both hit) below it.
    if (hits(Fault::headerOnlyFirst)) pair.first.resize(kPacketHeaderSize);
    if (hits(Fault::headerOnlySecond)) pair.second.resize(kPacketHeaderSize);
    if (hits(Fault::shortFirst)) pair.first.resize(kShortDatagramSize);
    if (hits(Fault::shortSecond)) pair.second.resize(kShortDatagramSize);

    // 6. Packets lost.
    pair.sendFirst = !hits(Fault::dropFirst);
    pair.sendSecond = !hits(Fault::dropSecond);
}
