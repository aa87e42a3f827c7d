/*
 * Rebuilds IPv4 datagrams from fragments arriving in any order. addFragment finds or opens the
 * entry a fragment belongs to, copies its bytes into place and marks the 8-byte blocks it covers,
 * handing the payload over once no block is missing. Entries stay in order of arrival, which
 * expireFragments relies on to drop the oldest. Entries given up are moved to the caller's
 * `dropped` list, which is appended to and not cleared.
 */
#include "tools/traffic/ipv4_reassembly.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr size_t kBlockBytes = 8;  // fragment offsets count 8-byte blocks

// Rounds up, as a last fragment may end inside a block: 1473 bytes take 185 blocks.
size_t blocksFor(size_t bytes) { return (bytes + kBlockBytes - 1) / kBlockBytes; }

// Fragments belong together when source, destination, protocol and identification all agree.
PendingDatagram* findPending(Ipv4Reassembler& reassembler, const Ipv4Packet& fragment)
{
    for (PendingDatagram& pending : reassembler.pending) {
        if (pending.source == fragment.source && pending.destination == fragment.destination &&
            pending.protocol == fragment.protocol && pending.identification == fragment.identification)
            return &pending;
    }
    return nullptr;
}

// A fragment that no datagram could hold, or that contradicts the length the
// last fragment fixed.
bool fitsDatagram(const PendingDatagram& pending, const Ipv4Packet& fragment)
{
    const size_t end = fragment.fragmentOffset + fragment.payloadLength;
    if (end > kMaxIpv4Payload) return false;
    // A fragment with more to follow must fill whole blocks, or the next one's offset could not
    // point to its end.
    if (fragment.moreFragments && fragment.payloadLength % kBlockBytes != 0) return false;
    if (pending.totalLength >= 0) {
        if (end > static_cast<size_t>(pending.totalLength)) return false;
        if (!fragment.moreFragments && end != static_cast<size_t>(pending.totalLength)) return false;
    } else if (!fragment.moreFragments && end < pending.payload.size()) {
        // The last fragment would end before bytes that have already arrived.
        return false;
    }
    return true;
}

bool isWhole(const PendingDatagram& pending)
{
    // The length is known only after the last fragment. For 3000 bytes sent as 1480, 1480 and 40,
    // blocks 0-184, 185-369 and 370-374 must all be marked.
    if (pending.totalLength < 0) return false;
    const size_t blocks = blocksFor(static_cast<size_t>(pending.totalLength));
    return std::all_of(pending.covered.begin(), pending.covered.begin() + blocks, [](bool b) { return b; });
}

}  // namespace

bool isFragment(const Ipv4Packet& packet) { return packet.moreFragments || packet.fragmentOffset != 0; }

FragmentResult addFragment(Ipv4Reassembler& reassembler, const Ipv4Packet& fragment, int64_t timeNs,
                           std::vector<uint8_t>& datagram)
{
    PendingDatagram* pending = findPending(reassembler, fragment);
    const PendingDatagram fresh;
    // Checked before an entry is opened, so a malformed fragment neither creates nor alters one.
    if (!fitsDatagram(pending ? *pending : fresh, fragment)) {
        ++reassembler.malformedFragments;
        return FragmentResult::malformed;
    }
    if (pending == nullptr) {
        reassembler.pending.emplace_back();
        pending = &reassembler.pending.back();
        pending->source = fragment.source;
        pending->destination = fragment.destination;
        pending->identification = fragment.identification;
        pending->protocol = fragment.protocol;
        pending->firstSeenNs = timeNs;
        pending->firstRecord = fragment.record;
        // Sized for the largest payload, so blocks of a fragment that passed the check are within
        // range.
        pending->covered.assign(blocksFor(kMaxIpv4Payload), false);
    }

    const size_t end = fragment.fragmentOffset + fragment.payloadLength;
    // A fragment that arrives early leaves a zero-filled gap, which stays unmarked in `covered`.
    // Where fragments overlap, the later bytes win.
    if (pending->payload.size() < end) pending->payload.resize(end);
    if (fragment.payloadLength > 0)
        std::memcpy(pending->payload.data() + fragment.fragmentOffset, fragment.payload, fragment.payloadLength);
    std::fill(pending->covered.begin() + static_cast<std::ptrdiff_t>(fragment.fragmentOffset / kBlockBytes),
              pending->covered.begin() + static_cast<std::ptrdiff_t>(blocksFor(end)), true);
    if (!fragment.moreFragments) pending->totalLength = static_cast<int64_t>(end);
    ++pending->fragments;

    if (!isWhole(*pending)) return FragmentResult::pending;
    datagram.assign(pending->payload.begin(), pending->payload.begin() + pending->totalLength);
    ++reassembler.reassembled;
    reassembler.fragmentsUsed += pending->fragments;
    reassembler.completedFirstRecord = pending->firstRecord;
    // Erased last, because `pending` points into this vector and is invalid afterwards.
    reassembler.pending.erase(reassembler.pending.begin() + (pending - reassembler.pending.data()));
    return FragmentResult::complete;
}

void expireFragments(Ipv4Reassembler& reassembler, int64_t timeNs, std::vector<PendingDatagram>& dropped)
{
    std::vector<PendingDatagram>& pending = reassembler.pending;
    // The stable partition keeps the survivors in arrival order, so the front is still the oldest
    // when the size limit is applied.
    const auto kept = std::stable_partition(pending.begin(), pending.end(), [timeNs](const PendingDatagram& p) {
        return timeNs - p.firstSeenNs <= kFragmentTimeoutNs;
    });
    // Moved out before the erase, which would otherwise destroy the expired entries.
    std::move(kept, pending.end(), std::back_inserter(dropped));
    pending.erase(kept, pending.end());
    if (pending.size() > kMaxPendingDatagrams) {
        // With three entries too many, the first three go.
        const auto oldest = pending.begin() + static_cast<std::ptrdiff_t>(pending.size() - kMaxPendingDatagrams);
        std::move(pending.begin(), oldest, std::back_inserter(dropped));
        pending.erase(pending.begin(), oldest);
    }
}

void dropPendingDatagrams(Ipv4Reassembler& reassembler, std::vector<PendingDatagram>& dropped)
{
    for (PendingDatagram& p : reassembler.pending) dropped.push_back(std::move(p));
    // Moving from the entries leaves empty shells in the vector, so it still has to be cleared.
    reassembler.pending.clear();
}
