// Writes the seed inputs of the capture fuzzer (capture_path.cpp) into a
// folder, by default tests/fuzz/corpus/capture of the source tree: small
// captures with what a capture holds at its worst, in every link type and
// file format read (the fuzzer cannot learn those from libpcap, which is not
// instrumented). Seeds are named seed-*;
// inputs the fuzzer found to crash are kept beside them as they were found
// (crash-*), and this program leaves them alone.
//
//   make_capture_corpus [FOLDER]
//
// The pcapng seed is converted by editcap (tshark's package).
#include <pcap/pcap.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "support/capture_records.hpp"
#include "support/test_packets.hpp"
#include "tools/traffic/capture_file.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kStartNs = 1'796'000'000'000'000'000;
constexpr int64_t kMs = 1'000'000;
constexpr size_t kPiece = 256;  // IPv4 payload bytes per fragment: a small geometry's datagram in several
constexpr uint16_t kOtherPort = 6002;

// A datagram of data set `number`; its image depends on `seed`.
Bytes datagram(uint8_t number, uint8_t position, uint16_t beams, uint16_t samples, float halfAngleDeg, uint8_t seed)
{
    const PacketHeader header = fanHeader(number, position, beams, samples, halfAngleDeg, seed % 3, seed);
    Bytes image(static_cast<size_t>(beams) * samples);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + seed * 31);
    return makePacket(header, image);
}

struct Seed {
    std::vector<CaptureRecord> records;
    int64_t now = kStartNs;
    uint16_t identification = 100;
    uint8_t imageSeed = 0;

    Bytes next(uint8_t number, uint8_t position, uint16_t beams = 8, uint16_t samples = 40, float angle = 45.0f)
    {
        return datagram(number, position, beams, samples, angle, ++imageSeed);
    }
    void whole(const Bytes& bytes, int64_t after = 10 * kMs)
    {
        records.push_back(sensorRecord(bytes, now += after, ++identification));
    }
    void fragments(const std::vector<CaptureRecord>& pieces, int64_t between = kMs)
    {
        for (const CaptureRecord& piece : pieces) records.push_back({piece.frame, now += between});
    }
    std::vector<CaptureRecord> piecesOf(const Bytes& bytes, size_t piece = kPiece)
    {
        return sensorFragments(bytes, 0, ++identification, piece);
    }
};

// Whole pairs as fanview-capture writes them (its own writer: microsecond
// stamps), a geometry change, and pair faults: a lone second packet, a lost
// second packet, data set numbers that differ, a first packet left alone
// past the receive time-out, a block larger than its packet, a datagram
// shorter than a header and a stamp that goes back.
bool writeWholePairs(const std::string& path)
{
    CaptureWriter writer;
    std::string error;
    if (!openCaptureWriter(writer, path, error)) return false;
    int64_t now = kStartNs;
    uint8_t seed = 0;
    const auto put = [&](const Bytes& bytes, int64_t after = 10 * kMs) {
        writeDatagram(writer, now += after, bytes.data(), bytes.size());
    };
    put(datagram(1, 0, 8, 40, 45.0f, ++seed));
    put(datagram(1, 1, 8, 40, 45.0f, ++seed));
    put(datagram(2, 1, 8, 40, 45.0f, ++seed));  // alone
    put(datagram(3, 0, 5, 60, 30.0f, ++seed));
    put(datagram(3, 1, 5, 60, 30.0f, ++seed));
    put(datagram(4, 0, 5, 60, 30.0f, ++seed));  // its second lost: 5's first closes it
    put(datagram(5, 0, 5, 60, 30.0f, ++seed));
    put(datagram(5, 1, 5, 60, 30.0f, ++seed));
    put(datagram(6, 0, 5, 60, 30.0f, ++seed));
    put(datagram(7, 1, 5, 60, 30.0f, ++seed));  // another data set
    put(datagram(8, 0, 5, 60, 30.0f, ++seed));
    put(datagram(8, 1, 5, 60, 30.0f, ++seed), (kReceiveTimeoutMs + 1) * kMs);  // too late
    Bytes tooLarge = datagram(9, 0, 5, 60, 30.0f, ++seed);
    tooLarge.resize(tooLarge.size() / 2);
    put(tooLarge);
    put(datagram(9, 1, 5, 60, 30.0f, ++seed));
    put(Bytes{9, 0, 5});  // shorter than a header
    put(datagram(10, 0, 5, 60, 30.0f, ++seed));
    put(datagram(10, 1, 5, 60, 30.0f, ++seed), -5 * kMs);  // stamped before its first
    put(datagram(11, 0, 5, 60, 30.0f, ++seed));
    put(datagram(11, 1, 5, 60, 30.0f, ++seed));
    return closeCaptureWriter(writer);
}

// Datagrams in IPv4 fragments: interleaved, out of order, twice, one lost,
// one never finished, beside traffic to another port, a VLAN tag, and a
// datagram too large for one Ethernet frame in 1480-byte pieces.
std::vector<CaptureRecord> fragmentRecords()
{
    Seed s;
    Bytes a = s.next(1, 0), b = s.next(1, 1);
    std::vector<CaptureRecord> pa = s.piecesOf(a), pb = s.piecesOf(b);
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        if (i < pa.size()) s.fragments({pa[i]});
        if (i < pb.size()) s.fragments({pb[i]});
    }
    // Out of order, with a fragment twice.
    a = s.next(2, 0);
    b = s.next(2, 1);
    pa = s.piecesOf(a);
    s.fragments(std::vector<CaptureRecord>(pa.rbegin(), pa.rend()));
    s.fragments({pa[0]});
    s.whole(b);
    // One fragment lost: the pair is lost, the next one is not.
    a = s.next(3, 0);
    pa = s.piecesOf(a);
    pa.erase(pa.begin() + 1);
    s.fragments(pa);
    s.whole(s.next(3, 1));
    s.records.push_back({ipv4Frame(udpDatagram(Bytes(300, 7), kOtherPort), ++s.identification, 0, false),
                         s.now += kMs});
    // A datagram begun and never finished, then a pair behind a VLAN tag.
    s.fragments({s.piecesOf(s.next(40, 0))[0]});
    CaptureRecord tagged = sensorRecord(s.next(4, 0), s.now += kMs, ++s.identification);
    tagged.frame.insert(tagged.frame.begin() + 12, {0x81, 0x00, 0x00, 0x05});
    s.records.push_back(tagged);
    s.whole(s.next(4, 1));
    // A large geometry: each datagram in 1480-byte pieces, as a 1500-byte link carries it.
    s.fragments(s.piecesOf(s.next(5, 0, 20, 200, 65.0f), 1480));
    s.fragments(s.piecesOf(s.next(5, 1, 20, 200, 65.0f), 1480));
    return s.records;
}

// The same records' IPv4 packets (behind a VLAN tag or not) behind
// `linkHeader` instead of their Ethernet header.
std::vector<CaptureRecord> relinked(const std::vector<CaptureRecord>& records, const Bytes& linkHeader)
{
    std::vector<CaptureRecord> moved;
    for (const CaptureRecord& record : records) {
        const size_t ipv4 = record.frame[12] == 0x81 ? 18 : 14;
        Bytes frame = linkHeader;
        frame.insert(frame.end(), record.frame.begin() + static_cast<ptrdiff_t>(ipv4), record.frame.end());
        moved.push_back({frame, record.timeNs});
    }
    return moved;
}

// The other link types read: name, DLT_* value, the header before IPv4.
struct OtherLink {
    const char* seed;
    int linkType;
    Bytes header;
};

const OtherLink kOtherLinks[] = {
    // Linux cooked v1 (tcpdump -i any): packet type, ARPHRD_ETHER, address length and 8 bytes, protocol.
    {"linux-cooked.pcap", DLT_LINUX_SLL, {0, 0, 0, 1, 0, 6, 2, 0, 0, 0, 0, 1, 0, 0, 0x08, 0x00}},
    // v2: protocol, reserved, interface index, ARPHRD_ETHER, packet type, address length and 8 bytes.
    {"linux-cooked-v2.pcap", DLT_LINUX_SLL2, {0x08, 0x00, 0, 0, 0, 0, 0, 2, 0, 1, 0, 6, 2, 0, 0, 0, 0, 1, 0, 0}},
    {"raw-ipv4.pcap", DLT_RAW, {}},
    // BSD loopback: AF_INET in the capturing host's byte order, here little-endian.
    {"loopback.pcap", DLT_NULL, {2, 0, 0, 0}},
};

// A classic pcap file written on a machine of the other byte order: every
// field of the file header and of each record's header swapped.
Bytes byteSwapped(const Bytes& file)
{
    Bytes swapped = file;
    const auto swap = [&](size_t at, size_t width) {
        for (size_t i = 0; i < width; ++i) swapped[at + i] = file[at + width - 1 - i];
    };
    swap(0, 4);
    swap(4, 2);
    swap(6, 2);
    for (size_t at = 8; at < 24; at += 4) swap(at, 4);
    for (size_t at = 24; at + 16 <= file.size();) {
        const uint32_t captured = file[at + 8] | file[at + 9] << 8 | file[at + 10] << 16 | uint32_t(file[at + 11]) << 24;
        for (size_t field = 0; field < 16; field += 4) swap(at + field, 4);
        at += 16 + captured;
    }
    return swapped;
}

int fail(const std::string& what)
{
    std::fprintf(stderr, "make_capture_corpus: cannot write %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : FANVIEW_CAPTURE_CORPUS;
    const auto path = [&](const char* name) { return folder + "/seed-" + name; };

    if (!writeWholePairs(path("whole-pairs.pcap"))) return fail(path("whole-pairs.pcap"));
    const Bytes whole = fileBytes(path("whole-pairs.pcap"));
    // Ends inside its last record, as a capture still being written does.
    if (!putFileBytes(path("cut-short.pcap"), whole.data(), whole.size() - 30, false)) return fail(path("cut-short.pcap"));
    const Bytes swapped = byteSwapped(whole);
    if (!putFileBytes(path("other-byte-order.pcap"), swapped.data(), swapped.size(), false))
        return fail(path("other-byte-order.pcap"));

    const std::vector<CaptureRecord> fragments = fragmentRecords();
    if (!writeCaptureRecords(path("fragments.pcap"), fragments)) return fail(path("fragments.pcap"));
    for (const OtherLink& link : kOtherLinks)
        if (!writeCaptureRecords(path(link.seed), relinked(fragments, link.header), link.linkType))
            return fail(path(link.seed));
    const std::string convert = "editcap -F pcapng '" + path("fragments.pcap") + "' '" + path("fragments.pcapng") + "'";
    if (std::system(convert.c_str()) != 0) return fail(path("fragments.pcapng"));
    std::printf("%zu seeds written to %s\n", 5 + std::size(kOtherLinks), folder.c_str());
    return 0;
}
