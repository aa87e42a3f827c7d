// The capture index: pairs as fanview-render forms them, fetched back by
// seeking (fragments interleaved, pcap and pcapng), the geometry before each
// pair, a file that grows or was cut short, and files that are no capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/capture_records.hpp"
#include "support/scratch_directory.hpp"
#include "support/test_packets.hpp"
#include "tools/traffic/capture_index.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kStartNs = 1'765'000'000'000'000'000;
constexpr int64_t kMs = 1'000'000;
constexpr uint16_t kOtherPort = 6002;
constexpr size_t kPiece = 256;  // IPv4 payload bytes per fragment

const FanGeometry kNoGeometry{0, 0, 0.0f};
const FanGeometry kWide{100, 8, 45.0f};   // samples, beams, degrees
const FanGeometry kNarrow{60, 5, 30.0f};
const FanGeometry kNoAngle{60, 5, std::numeric_limits<float>::quiet_NaN()};

// A datagram of data set `number` with `geometry`; its image depends on
// `seed`, so no two datagrams of the fixture are alike.
Bytes datagramOf(uint8_t number, uint8_t position, const FanGeometry& geometry, uint8_t seed)
{
    const PacketHeader header = fanHeader(number, position, static_cast<uint16_t>(geometry.beamCount),
                                          static_cast<uint16_t>(geometry.sampleCount), geometry.halfAngleDeg,
                                          static_cast<uint16_t>(seed % 3), static_cast<uint16_t>(seed));
    Bytes image(static_cast<size_t>(geometry.beamCount * geometry.sampleCount));
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + seed * 31);
    return makePacket(header, image);
}

struct ExpectedPair {
    Bytes first;
    Bytes second;
    int64_t firstNs = 0;
    int64_t secondNs = 0;
    FanGeometry before;
    bool whole = true;  // both datagrams in one record each
};

// A capture with every way the pair rules and the traffic can go wrong,
// written record by record, with the pairs fanview-render makes of it.
struct Fixture {
    std::vector<CaptureRecord> records;
    std::vector<ExpectedPair> pairs;
    uint64_t pairsBroken = 0;
    uint64_t packetsSkipped = 0;
    int64_t now = kStartNs;
    uint8_t seed = 0;
    uint16_t identification = 100;

    Bytes next(uint8_t number, uint8_t position, const FanGeometry& geometry)
    {
        return datagramOf(number, position, geometry, ++seed);
    }
    void whole(const Bytes& datagram) { records.push_back(sensorRecord(datagram, now += 10 * kMs, ++identification)); }
    void otherTraffic()
    {
        records.push_back({ipv4Frame(udpDatagram(Bytes(40, 9), kOtherPort), ++identification, 0, false), now += kMs});
    }
    ExpectedPair& expect(const Bytes& first, const Bytes& second, int64_t firstNs, const FanGeometry& before)
    {
        pairs.push_back({first, second, firstNs, now, before});
        return pairs.back();
    }
};

Fixture troubledCapture()
{
    Fixture f;
    // Pair 0, whole records among other traffic.
    Bytes a = f.next(1, 0, kWide), b = f.next(1, 1, kWide);
    f.otherTraffic();
    f.whole(a);
    int64_t firstNs = f.now;
    f.otherTraffic();
    f.whole(b);
    f.expect(a, b, firstNs, kNoGeometry);

    // The first fragment of a datagram whose others were lost: pending to
    // the end, and no later pair is read again from it.
    f.records.push_back({sensorFragments(f.next(50, 0, kWide), 0, 60, kPiece)[0].frame, f.now += kMs});

    // A second packet alone: skipped for sync.
    f.whole(f.next(2, 1, kWide));
    ++f.packetsSkipped;

    // Pair 1: both datagrams in fragments, interleaved record by record.
    a = f.next(3, 0, kWide);
    b = f.next(3, 1, kWide);
    {
        const std::vector<CaptureRecord> pieceA = sensorFragments(a, 0, 7, kPiece);
        const std::vector<CaptureRecord> pieceB = sensorFragments(b, 0, 8, kPiece);
        for (size_t i = 0; i < std::max(pieceA.size(), pieceB.size()); ++i) {
            if (i < pieceA.size()) f.records.push_back({pieceA[i].frame, f.now += kMs});
            if (i + 1 == pieceA.size()) firstNs = f.now;
            if (i < pieceB.size()) f.records.push_back({pieceB[i].frame, f.now += kMs});
        }
    }
    f.expect(a, b, firstNs, kWide).whole = false;

    // A lost second packet: the next first packet is taken as its second,
    // both dropped; that pair's second is then alone.
    f.whole(f.next(4, 0, kWide));
    f.whole(f.next(5, 0, kWide));
    f.whole(f.next(5, 1, kWide));
    ++f.pairsBroken;
    ++f.packetsSkipped;

    // Pair 2: a new geometry.
    a = f.next(6, 0, kNarrow);
    b = f.next(6, 1, kNarrow);
    f.whole(a);
    firstNs = f.now;
    f.whole(b);
    f.expect(a, b, firstNs, kWide);

    // A first packet, then over 3 s of silence: dropped as the receive
    // time-out drops it; its second then comes alone.
    f.whole(f.next(7, 0, kNarrow));
    f.now += 4000 * kMs;
    f.whole(f.next(7, 1, kNarrow));
    ++f.pairsBroken;
    ++f.packetsSkipped;

    // Pair 3: the first packet's fragments around other datagrams (one of
    // them the sensor's), the second whole; back to the first geometry.
    a = f.next(8, 0, kWide);
    b = f.next(8, 1, kWide);
    {
        std::vector<CaptureRecord> pieces = sensorFragments(a, 0, 9, kPiece);
        f.records.push_back({pieces[0].frame, f.now += kMs});
        f.otherTraffic();
        f.whole(f.next(99, 1, kWide));  // alone: skipped, but handed out between the fragments
        ++f.packetsSkipped;
        for (size_t i = 1; i < pieces.size(); ++i) f.records.push_back({pieces[i].frame, f.now += kMs});
        firstNs = f.now;
    }
    f.whole(b);
    f.expect(a, b, firstNs, kNarrow).whole = false;

    // Pairs 4 to 6: an angle that is no number differs even from itself.
    const FanGeometry geometries[] = {kNoAngle, kNoAngle, kWide};
    const FanGeometry before[] = {kWide, kNoAngle, kNoAngle};
    for (int i = 0; i < 3; ++i) {
        a = f.next(static_cast<uint8_t>(10 + i), 0, geometries[i]);
        b = f.next(static_cast<uint8_t>(10 + i), 1, geometries[i]);
        f.whole(a);
        firstNs = f.now;
        f.whole(b);
        f.expect(a, b, firstNs, before[i]);
    }

    // A first packet the capture ends after.
    f.whole(f.next(20, 0, kWide));
    ++f.pairsBroken;
    return f;
}

// Floats compared bit for bit, so NaN matches NaN.
bool sameGeometry(const FanGeometry& a, const FanGeometry& b)
{
    return a.sampleCount == b.sampleCount && a.beamCount == b.beamCount &&
           (a.halfAngleDeg == b.halfAngleDeg || (std::isnan(a.halfAngleDeg) && std::isnan(b.halfAngleDeg)));
}

struct Indexed {
    std::vector<IndexedPair> pairs;
    PairingCounts counts;
};

Indexed indexWholeFile(const std::string& path)
{
    Indexed result;
    CaptureIndexer indexer;
    std::string error;
    EXPECT_TRUE(openCaptureIndexer(indexer, path, error)) << error;
    if (!error.empty()) return result;
    extendCaptureIndex(indexer, wallClockNs(), result.pairs, nullptr);
    result.counts = countsIfEndedNow(indexer.pairing);
    closeCaptureIndexer(indexer);
    return result;
}

// Every pair fetched back, in a shuffled order, against the expected ones.
void expectPairsReadBack(const std::string& path, const std::vector<IndexedPair>& index,
                         const std::vector<ExpectedPair>& expected)
{
    ASSERT_EQ(index.size(), expected.size());
    SensorTraffic reader;
    std::string error;
    ASSERT_TRUE(openPairReader(reader, path, error)) << error;
    std::vector<size_t> order(index.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    SensorDatagram first, second;
    for (size_t number : order) {
        SCOPED_TRACE("pair " + std::to_string(number));
        const IndexedPair& entry = index[number];
        const ExpectedPair& want = expected[number];
        ASSERT_TRUE(readIndexedPair(reader, entry, first, second, error)) << error;
        EXPECT_EQ(first.bytes, want.first);
        EXPECT_EQ(second.bytes, want.second);
        EXPECT_EQ(entry.firstTimeNs, want.firstNs);
        EXPECT_EQ(entry.secondTimeNs, want.secondNs);
        PacketHeader header;
        ASSERT_TRUE(decodeHeader(want.first.data(), want.first.size(), header));
        EXPECT_EQ(entry.first.dataSetNumber, header.dataSetNumber);
        EXPECT_EQ(entry.first.targetSample, header.targetSample);
        ASSERT_TRUE(decodeHeader(want.second.data(), want.second.size(), header));
        EXPECT_EQ(entry.second.pairPosition, 1);
        EXPECT_EQ(entry.second.targetBeam, header.targetBeam);
        EXPECT_EQ(entry.second.targetSample, header.targetSample);
        if (want.whole) {
            EXPECT_EQ(entry.firstPlace.from, entry.firstPlace.at);
            EXPECT_EQ(entry.secondPlace.from, entry.secondPlace.at);
        }
        EXPECT_TRUE(sameGeometry(entry.geometryBefore, want.before))
            << entry.geometryBefore.beamCount << " x " << entry.geometryBefore.sampleCount << ", "
            << entry.geometryBefore.halfAngleDeg;
    }
    closeSensorTraffic(reader);
}

class Formats : public testing::TestWithParam<const char*> {};

// pcap as libpcap writes it, and the same converted to pcapng by editcap.
TEST_P(Formats, PairsFetchedBackAreTheOnesTheRendererPairs)
{
    const Fixture fixture = troubledCapture();
    std::string path = tempPath("troubled.pcap");
    ASSERT_TRUE(writeCaptureRecords(path, fixture.records));
    if (std::string(GetParam()) == "pcapng") {
        const std::string converted = tempPath("troubled.pcapng");
        ASSERT_EQ(std::system(("editcap -F pcapng '" + path + "' '" + converted + "'").c_str()), 0);
        path = converted;
    }
    const Indexed indexed = indexWholeFile(path);
    expectPairsReadBack(path, indexed.pairs, fixture.pairs);
    EXPECT_EQ(pairsBroken(indexed.counts), fixture.pairsBroken);
    EXPECT_EQ(packetsSkipped(indexed.counts), fixture.packetsSkipped);

    // fanview-render's own pass over the same file, datagram by datagram.
    SensorTraffic traffic;
    std::string error;
    ASSERT_TRUE(openSensorTraffic(traffic, path, error)) << error;
    CapturePairing pairing;
    auto pair = std::make_unique<PacketPair>();
    SensorDatagram datagram;
    while (nextSensorDatagram(traffic, datagram)) pairDatagram(pairing, *pair, datagram);
    finishPairing(pairing);
    closeSensorTraffic(traffic);
    EXPECT_EQ(pairing.counts.steps.complete, indexed.pairs.size());
    EXPECT_EQ(pairsBroken(pairing.counts), fixture.pairsBroken);
    EXPECT_EQ(packetsSkipped(pairing.counts), fixture.packetsSkipped);
}

INSTANTIATE_TEST_SUITE_P(CaptureIndex, Formats, testing::Values("pcap", "pcapng"));

bool sameEntry(const IndexedPair& a, const IndexedPair& b)
{
    return a.firstPlace.from == b.firstPlace.from && a.firstPlace.at == b.firstPlace.at &&
           a.secondPlace.from == b.secondPlace.from && a.secondPlace.at == b.secondPlace.at &&
           a.firstTimeNs == b.firstTimeNs &&
           a.secondTimeNs == b.secondTimeNs && a.first.dataSetNumber == b.first.dataSetNumber &&
           a.second.targetSample == b.second.targetSample && sameGeometry(a.geometryBefore, b.geometryBefore);
}

// The file as a writer leaves it at each moment: the index built by reading
// on as it grows equals the one of the whole file, whichever byte the
// writer had reached (inside a record header, a record, a run of fragments).
TEST(CaptureIndex, FollowsAFileAsItGrows)
{
    const Fixture fixture = troubledCapture();
    const std::string whole = tempPath("whole.pcap");
    ASSERT_TRUE(writeCaptureRecords(whole, fixture.records));
    const Bytes bytes = fileBytes(whole);
    const Indexed reference = indexWholeFile(whole);

    const std::string growing = tempPath("growing.pcap");
    constexpr size_t kHeaderBytes = 24;
    for (size_t step : {size_t{7}, size_t{301}, size_t{2500}}) {
        SCOPED_TRACE("growing by " + std::to_string(step) + " bytes");
        ASSERT_TRUE(putFileBytes(growing, bytes.data(), kHeaderBytes, false));
        CaptureIndexer indexer;
        std::string error;
        ASSERT_TRUE(openCaptureIndexer(indexer, growing, error)) << error;
        std::vector<IndexedPair> pairs;
        extendCaptureIndex(indexer, wallClockNs(), pairs, nullptr);
        EXPECT_TRUE(pairs.empty());  // no record yet: served, and waiting
        for (size_t written = kHeaderBytes; written < bytes.size();) {
            const size_t more = std::min(step, bytes.size() - written);
            ASSERT_TRUE(putFileBytes(growing, bytes.data() + written, more, true));
            written += more;
            extendCaptureIndex(indexer, wallClockNs(), pairs, nullptr);
        }
        EXPECT_FALSE(indexer.incomplete);
        ASSERT_EQ(pairs.size(), reference.pairs.size());
        for (size_t i = 0; i < pairs.size(); ++i) EXPECT_TRUE(sameEntry(pairs[i], reference.pairs[i])) << "pair " << i;
        const PairingCounts counts = countsIfEndedNow(indexer.pairing);
        EXPECT_EQ(pairsBroken(counts), fixture.pairsBroken);
        EXPECT_EQ(packetsSkipped(counts), fixture.packetsSkipped);
        closeCaptureIndexer(indexer);
        expectPairsReadBack(growing, pairs, fixture.pairs);
    }
}

// A last record that stays incomplete: cut short once the file has not
// grown for the quiet time, and no longer once it grows again.
TEST(CaptureIndex, CutShortAfterTheQuietTimeWithoutGrowth)
{
    const Fixture fixture = troubledCapture();
    const std::string whole = tempPath("cut-whole.pcap");
    ASSERT_TRUE(writeCaptureRecords(whole, fixture.records));
    const Bytes bytes = fileBytes(whole);
    const std::string cut = tempPath("cut.pcap");
    const size_t cutAt = bytes.size() - 30;  // inside the last record
    ASSERT_TRUE(putFileBytes(cut, bytes.data(), cutAt, false));

    constexpr int64_t kQuiet = 2'000'000'000;
    CaptureIndexer indexer;
    std::string error;
    ASSERT_TRUE(openCaptureIndexer(indexer, cut, error)) << error;
    indexer.quietNs = kQuiet;
    indexer.grewAtNs = wallClockNs();  // as if written just now, whatever the file system's time stamps
    const int64_t start = indexer.grewAtNs;
    std::vector<IndexedPair> pairs;
    extendCaptureIndex(indexer, start + kQuiet / 2, pairs, nullptr);
    EXPECT_EQ(pairs.size(), fixture.pairs.size());
    EXPECT_TRUE(indexer.incomplete);
    EXPECT_FALSE(indexer.cutShort);
    EXPECT_TRUE(captureGrowing(indexer, start + kQuiet / 2));

    extendCaptureIndex(indexer, start + kQuiet, pairs, nullptr);
    EXPECT_TRUE(indexer.cutShort);
    EXPECT_FALSE(captureGrowing(indexer, start + kQuiet));

    ASSERT_TRUE(putFileBytes(cut, bytes.data() + cutAt, bytes.size() - cutAt, true));
    extendCaptureIndex(indexer, start + 2 * kQuiet, pairs, nullptr);
    EXPECT_FALSE(indexer.cutShort);
    EXPECT_FALSE(indexer.incomplete);
    EXPECT_TRUE(captureGrowing(indexer, start + 2 * kQuiet));
    // A whole file that stops growing is finished, not cut short.
    extendCaptureIndex(indexer, start + 4 * kQuiet, pairs, nullptr);
    EXPECT_FALSE(indexer.cutShort);
    EXPECT_FALSE(captureGrowing(indexer, start + 4 * kQuiet));
    closeCaptureIndexer(indexer);
}

struct BadFile {
    const char* name;
    std::vector<uint8_t> bytes;  // empty: the file is not there
    const char* reason;          // part of the message
};

class BadFiles : public testing::TestWithParam<BadFile> {};

TEST_P(BadFiles, AreRefusedWithAMessageNamingTheFile)
{
    const BadFile& bad = GetParam();
    const std::string path = tempPath(bad.name);
    std::remove(path.c_str());
    if (!bad.bytes.empty()) {
        ASSERT_TRUE(putFileBytes(path, bad.bytes.data(), bad.bytes.size(), false));
    }
    CaptureIndexer indexer;
    std::string error;
    EXPECT_FALSE(openCaptureIndexer(indexer, path, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(bad.reason), std::string::npos) << error;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A pcap header (little-endian, microseconds) of link type 105 (802.11).
const Bytes kWirelessHeader = {0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               0xff, 0xff, 0, 0, 105, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(CaptureIndex, BadFiles,
                         testing::Values(BadFile{"missing.pcap", {}, "cannot read"},
                                         BadFile{"text.pcap", text("not a capture at all, just words\n"),
                                                 "as a capture"},
                                         BadFile{"short.pcap", {0xd4, 0xc3}, "as a capture"},
                                         BadFile{"wireless.pcap", kWirelessHeader, "readable are Ethernet"}),
                         [](const testing::TestParamInfo<BadFile>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

}  // namespace
