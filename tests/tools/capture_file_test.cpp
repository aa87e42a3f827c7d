#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "intake/packet.hpp"
#include "support/capture_records.hpp"
#include "support/scratch_directory.hpp"
#include "tools/traffic/capture_file.hpp"
#include "tools/traffic/sensor_traffic.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// Each byte is its index times 13 plus the seed, modulo 256, so different seeds give different
// payloads. The pattern repeats every 256 bytes and 1480 is no multiple of that, so fragments
// joined in the wrong order change the result.
Bytes payloadOf(size_t length, uint8_t seed)
{
    Bytes payload(length);
    for (size_t i = 0; i < length; ++i) payload[i] = static_cast<uint8_t>(i * 13 + seed);
    return payload;
}

// Overwrites two bytes in network order, high byte first: 400 becomes 0x01, 0x90. `b` must already
// hold both positions.
void put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

Bytes prefixed(Bytes header, const Bytes& packet)
{
    header.insert(header.end(), packet.begin(), packet.end());
    return header;
}

// A failed ASSERT leaves only this helper: the calling test is marked as failed but goes on.
// ASSERT also requires the helper to return void.
void writeCapture(const std::string& path, int linkType, const std::vector<CaptureRecord>& records)
{
    ASSERT_TRUE(writeCaptureRecords(path, records, linkType)) << path;
}

// Writes the first `length` bytes only, which is how the truncation test cuts a file. `length`
// must not exceed bytes.size().
void writeFile(const std::string& path, const Bytes& bytes, size_t length)
{
    ASSERT_TRUE(putFileBytes(path, bytes.data(), length, false)) << path;
}

struct ReadBack {
    bool opened = false;
    std::vector<SensorDatagram> datagrams;
    TrafficCounts counts;
    std::string damage;
};

ReadBack readBack(const std::string& path)
{
    ReadBack result;
    SensorTraffic traffic;
    std::string error;
    result.opened = openSensorTraffic(traffic, path, error);
    // For a file that does not open, the datagrams, counts and damage text stay at their defaults.
    if (!result.opened) return result;
    SensorDatagram datagram;
    while (nextSensorDatagram(traffic, datagram)) result.datagrams.push_back(datagram);
    // Copied after the loop, because reading is what fills the counters and comes upon damage, and
    // before the traffic is closed.
    result.counts = traffic.counts;
    result.damage = traffic.damage;
    closeSensorTraffic(traffic);
    return result;
}

std::vector<Bytes> payloads(const ReadBack& read)
{
    std::vector<Bytes> all;
    for (const SensorDatagram& d : read.datagrams) all.push_back(d.bytes);
    return all;
}

TEST(CaptureWriter, RecordsReadBackAsTheSameDatagramsAndTimes)
{
    const std::string path = tempPath("written.pcap");
    const std::vector<Bytes> sent = {payloadOf(19, 1), Bytes{}, payloadOf(kMaxUdpPayload, 2), payloadOf(1000, 3)};
    const std::vector<int64_t> times = {1'700'000'000'123'456'000, 1'700'000'000'123'457'000,
                                        1'700'000'001'000'000'000, 1'700'000'002'999'999'000};
    CaptureWriter writer;
    std::string error;
    ASSERT_TRUE(openCaptureWriter(writer, path, error)) << error;
    // Each from a sender of its own (network byte order: 10.0.0.i in memory).
    const auto senderOf = [](size_t i) { return 0x0000000Au | static_cast<uint32_t>(i + 1) << 24; };
    for (size_t i = 0; i < sent.size(); ++i)
        ASSERT_TRUE(writeDatagram(writer, times[i], sent[i].data(), sent[i].size(), senderOf(i)));
    const Bytes tooLarge(kMaxUdpPayload + 1);
    EXPECT_FALSE(writeDatagram(writer, 0, tooLarge.data(), tooLarge.size()));
    ASSERT_TRUE(closeCaptureWriter(writer));

    const ReadBack read = readBack(path);
    ASSERT_TRUE(read.opened);
    EXPECT_EQ(payloads(read), sent);
    ASSERT_EQ(read.datagrams.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ(read.datagrams[i].timeNs, times[i]);
        EXPECT_EQ(read.datagrams[i].source, senderOf(i));
    }
    EXPECT_EQ(read.counts.frames, sent.size());
    EXPECT_TRUE(read.damage.empty());
}

TEST(CaptureWriter, ReportsAFileItCannotCreate)
{
    CaptureWriter writer;
    std::string error;
    EXPECT_FALSE(openCaptureWriter(writer, "/nonexistent-folder/x.pcap", error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

struct LinkCase {
    const char* name;
    int linkType;
    Bytes header;  // in front of the IPv4 packet
};

class LinkTypes : public testing::TestWithParam<LinkCase> {};

// Every link type: the sensor's datagram is found; another port and another
// protocol are passed over.
TEST_P(LinkTypes, FindTheSensorsDatagramsAmongOtherTraffic)
{
    const LinkCase& c = GetParam();
    const Bytes sensor = payloadOf(300, 9);
    const std::string path = tempPath(std::string(c.name) + ".pcap");
    // The first record differs from the sensor's by its port, 6002. The third keeps port 6001 but
    // has IP protocol 6, TCP, so a reader that looked at ports alone would take it.
    writeCapture(path, c.linkType,
                 {{prefixed(c.header, ipv4Packet(udpDatagram(payloadOf(10, 1), 6002)))},
                  {prefixed(c.header, ipv4Packet(udpDatagram(sensor, 6001)))},
                  {prefixed(c.header, ipv4Packet(udpDatagram(payloadOf(10, 1), 6001), 1, 0, false, 6))}});
    const ReadBack read = readBack(path);
    ASSERT_TRUE(read.opened);
    EXPECT_EQ(payloads(read), std::vector<Bytes>{sensor});
    EXPECT_EQ(read.counts.frames, 3u);
    // Other traffic is not an error: it counts as frames seen but not as malformed.
    EXPECT_EQ(read.counts.malformedFrames, 0u);
}

Bytes ethernetHeader(std::vector<uint16_t> tags)
{
    // Twelve zero bytes fill the place of the two addresses. Each tag adds four bytes, its type
    // and its VLAN number, and 0x0800 for IPv4 comes last: no tag gives 14 bytes, two tags give
    // 22.
    Bytes header(12, 0);
    for (uint16_t tag : tags) {
        header.push_back(static_cast<uint8_t>(tag >> 8));
        header.push_back(static_cast<uint8_t>(tag));
        header.push_back(0);
        header.push_back(5);  // VLAN 5
    }
    header.push_back(0x08);
    header.push_back(0x00);
    return header;
}

Bytes cookedV1Header()
{
    // The protocol is in the last two of the 16 bytes. Byte 15 is already 0, so setting byte 14
    // gives 0x0800.
    Bytes header(16, 0);
    header[14] = 0x08;
    return header;
}

Bytes cookedV2Header()
{
    // Version 2 has 20 bytes and puts the protocol at the front.
    Bytes header(20, 0);
    header[0] = 0x08;
    return header;
}

// DLT_NULL stores the address family, 2 for IPv4, in the byte order of the capturing machine, so
// both orders have to be read; DLT_LOOP fixes it as big-endian. The lambda makes each `name` part
// of a test name, so it may hold only letters, digits and underscores, and no two may be equal.
INSTANTIATE_TEST_SUITE_P(
    SensorTraffic, LinkTypes,
    testing::Values(LinkCase{"Ethernet", DLT_EN10MB, ethernetHeader({})},
                    LinkCase{"EthernetVlan", DLT_EN10MB, ethernetHeader({0x8100})},
                    LinkCase{"EthernetQinQ", DLT_EN10MB, ethernetHeader({0x88A8, 0x8100})},
                    LinkCase{"LinuxCooked", DLT_LINUX_SLL, cookedV1Header()},
                    LinkCase{"LinuxCookedV2", DLT_LINUX_SLL2, cookedV2Header()},
                    LinkCase{"RawIpv4", DLT_RAW, Bytes{}}, LinkCase{"Ipv4", DLT_IPV4, Bytes{}},
                    LinkCase{"NullLittleEndian", DLT_NULL, Bytes{2, 0, 0, 0}},
                    LinkCase{"NullBigEndian", DLT_NULL, Bytes{0, 0, 0, 2}},
                    LinkCase{"Loop", DLT_LOOP, Bytes{0, 0, 0, 2}}),
    [](const testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

TEST(SensorTraffic, ReassemblesFragmentsArrivingOutOfOrder)
{
    const Bytes sensor = payloadOf(4000, 4);
    // The 4000 bytes and the 8 of the UDP header make 4008, split into 1480, 1480 and 1048. IPv4
    // counts fragment offsets in units of 8 bytes, so every piece but the last needs a length
    // divisible by 8.
    const Bytes udp = udpDatagram(sensor, 6001);
    const Bytes a(udp.begin(), udp.begin() + 1480), b(udp.begin() + 1480, udp.begin() + 2960),
        c(udp.begin() + 2960, udp.end());
    const std::string path = tempPath("fragments.pcap");
    // The last piece arrives first and the middle one last, at time 40. The small datagram at time
    // 30 is whole and so comes out before the large one, which is still waiting for a piece.
    writeCapture(path, DLT_RAW,
                 {{ipv4Packet(c, 9, 2960, false), 10}, {ipv4Packet(a, 9, 0, true), 20},
                  {ipv4Packet(udpDatagram(payloadOf(5, 5), 6001)), 30}, {ipv4Packet(b, 9, 1480, true), 40}});
    const ReadBack read = readBack(path);
    EXPECT_EQ(payloads(read), (std::vector<Bytes>{payloadOf(5, 5), sensor}));
    ASSERT_EQ(read.datagrams.size(), 2u);
    EXPECT_EQ(read.datagrams[1].timeNs, 40) << "a datagram arrives with its last fragment";
    EXPECT_EQ(read.counts.reassembled, 1u);
    EXPECT_EQ(read.counts.fragments, 3u);
    EXPECT_EQ(read.counts.incompleteDropped, 0u);
}

TEST(SensorTraffic, CountsDatagramsMissingAFragmentOnlyWhenTheyMayBeTheSensors)
{
    const Bytes sensor = udpDatagram(payloadOf(3000, 4), 6001);
    const Bytes other = udpDatagram(payloadOf(3000, 4), 53);
    const std::string path = tempPath("missing.pcap");
    // Only a first fragment carries the UDP ports. The first record shows port 6001 and is
    // counted, the second shows port 53 and is not. The third has no ports to judge by, so it may
    // be the sensor's and is counted too, which makes 2.
    writeCapture(path, DLT_RAW,
                 {{ipv4Packet(Bytes(sensor.begin(), sensor.begin() + 1480), 1, 0, true)},           // last one lost
                  {ipv4Packet(Bytes(other.begin(), other.begin() + 1480), 2, 0, true)},             // not the sensor's
                  {ipv4Packet(Bytes(sensor.begin() + 1480, sensor.end()), 3, 1480, false)},            // first one lost
                  {ipv4Packet(udpDatagram(payloadOf(5, 5), 6001))}});
    const ReadBack read = readBack(path);
    EXPECT_EQ(payloads(read), std::vector<Bytes>{payloadOf(5, 5)});
    EXPECT_EQ(read.counts.incompleteDropped, 2u);
    EXPECT_EQ(read.counts.reassembled, 0u);
}

TEST(SensorTraffic, SkipsFramesCutShortOrContradictingTheirHeaders)
{
    const Bytes sensor = payloadOf(100, 6);
    Bytes udpTooLong = ipv4Packet(udpDatagram(sensor, 6001));
    // Offset 24 is the 20-byte IP header plus 4. The true UDP length is 8 + 100 = 108.
    put16(udpTooLong, 24, 200);  // UDP length past the packet
    Bytes ipTooLong = ipv4Packet(udpDatagram(sensor, 6001));
    // The true total length is 20 + 108 = 128.
    put16(ipTooLong, 2, 400);  // total length past the frame
    const std::string path = tempPath("short.pcap");
    // The first record keeps 60 of its 128 bytes and counts as short. The two false lengths and
    // the two-byte frame count as malformed, three in all. The intact record at the end shows that
    // reading goes on after each of them.
    writeCapture(path, DLT_RAW,
                 {{ipv4Packet(udpDatagram(sensor, 6001)), 0, 60}, {udpTooLong}, {ipTooLong}, {Bytes{0x45, 0}},
                  {ipv4Packet(udpDatagram(sensor, 6001))}});
    const ReadBack read = readBack(path);
    EXPECT_EQ(payloads(read), std::vector<Bytes>{sensor});
    EXPECT_EQ(read.counts.shortFrames, 1u);
    EXPECT_EQ(read.counts.malformedFrames, 3u);
}

// A file cut anywhere: what lies before the cut is read, the rest is reported.
TEST(SensorTraffic, ReadsATruncatedFileUpToTheCut)
{
    const std::string whole = tempPath("whole.pcap");
    std::vector<CaptureRecord> records;
    for (uint8_t i = 0; i < 3; ++i) records.push_back({ipv4Packet(udpDatagram(payloadOf(100, i), 6001))});
    writeCapture(whole, DLT_RAW, records);
    const Bytes file = fileBytes(whole);
    // A 16-byte record header and a frame of 20 + 8 + 100 bytes. The 24 in the cuts below is the
    // file header in front of the first record.
    const size_t recordSize = 16 + 128;
    struct Cut {
        size_t length;
        bool opens;
        size_t datagrams;
    };
    // Cuts at 0 and 10 leave no complete file header, so opening fails. A cut at 32 falls in the
    // first record header, 218 in the second frame, and 328 just after the third record header, so
    // 0, 1 and 2 whole records lie before them.
    for (const Cut& cut : {Cut{0, false, 0}, Cut{10, false, 0}, Cut{24 + 8, true, 0}, Cut{24 + recordSize + 50, true, 1},
                           Cut{24 + 2 * recordSize + 16, true, 2}}) {
        const std::string path = tempPath("cut.pcap");
        writeFile(path, file, cut.length);
        const ReadBack read = readBack(path);
        EXPECT_EQ(read.opened, cut.opens) << "cut at " << cut.length;
        EXPECT_EQ(read.datagrams.size(), cut.datagrams) << "cut at " << cut.length;
        if (cut.opens) {
            EXPECT_NE(read.damage.find("truncated"), std::string::npos) << read.damage;
        }
    }
}

TEST(SensorTraffic, RefusesFilesThatAreNoCapture)
{
    const std::string text = tempPath("text.pcap");
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // it is opened below.
    std::ofstream(text) << "Data set 1 at FPS: 15.0\r\nThis is not a capture file at all.\n";
    SensorTraffic traffic;
    std::string error;
    EXPECT_FALSE(openSensorTraffic(traffic, text, error));
    EXPECT_NE(error.find("format"), std::string::npos) << error;
    EXPECT_FALSE(openSensorTraffic(traffic, tempPath("does-not-exist.pcap"), error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

void putLe32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A pcapng file of one Ethernet interface (microsecond stamps) and one
// enhanced packet block per frame, each stamped with the given 64-bit count.
Bytes pcapngOf(const std::vector<std::pair<uint64_t, Bytes>>& frames)
{
    Bytes file;
    // The section header block: its type, its length of 28 at both ends, the byte-order mark,
    // version 1.0, and all ones for a section length that is not given. The mark is written low
    // byte first, which tells the reader that the file is little-endian.
    for (uint32_t word : {0x0A0D0D0Au, 28u, 0x1A2B3C4Du, 1u, 0xFFFFFFFFu, 0xFFFFFFFFu, 28u}) putLe32(file, word);
    // The interface block, 20 bytes long, with link type 1 for Ethernet. It has no option for the
    // time resolution, so stamps count microseconds.
    for (uint32_t word : {1u, 20u, 1u, 262144u, 20u}) putLe32(file, word);
    for (const auto& [stamp, frame] : frames) {
        // Packet data is filled up to a multiple of 4, so 73 bytes take 76, while the two size
        // fields still say 73. The 32 added below are the eight fixed words of the block, the last
        // of them its length repeated.
        const uint32_t padded = static_cast<uint32_t>((frame.size() + 3) / 4 * 4);
        const uint32_t blockLength = 32 + padded;
        for (uint32_t word : {6u, blockLength, 0u, static_cast<uint32_t>(stamp >> 32), static_cast<uint32_t>(stamp),
                              static_cast<uint32_t>(frame.size()), static_cast<uint32_t>(frame.size())}) {
            putLe32(file, word);
        }
        file.insert(file.end(), frame.begin(), frame.end());
        file.resize(file.size() + padded - frame.size());
        putLe32(file, blockLength);
    }
    return file;
}

// pcapng stamps are 64-bit: one far beyond the nanosecond clock's range
// is read as the latest time it holds, not as an overflow.
TEST(SensorTraffic, ReadsPcapngStampsBeyondTheNanosecondRange)
{
    const Bytes frame = prefixed(ethernetHeader({}), ipv4Packet(udpDatagram(payloadOf(30, 5), 6001)));
    const uint64_t usual = 1'700'000'000'250'000;  // microseconds
    const std::string path = tempPath("far-future.pcapng");
    // UINT64_MAX microseconds times 1000 does not fit in 64 bits. The third stamp, one microsecond
    // after the first, shows that the extreme one does not disturb the records after it.
    const Bytes file = pcapngOf({{usual, frame}, {UINT64_MAX, frame}, {usual + 1, frame}});
    writeFile(path, file, file.size());
    const ReadBack read = readBack(path);
    ASSERT_TRUE(read.opened);
    ASSERT_EQ(read.datagrams.size(), 3u);
    EXPECT_EQ(read.datagrams[0].timeNs, 1'700'000'000'250'000'000);
    EXPECT_GE(read.datagrams[1].timeNs, read.datagrams[0].timeNs);
    EXPECT_LE(read.datagrams[1].timeNs, INT64_MAX / 2) << "leaves room for differences between stamps";
    EXPECT_EQ(read.datagrams[2].timeNs, 1'700'000'000'250'001'000);
}

TEST(SensorTraffic, KnowsWhichLinkTypesItReads)
{
    EXPECT_TRUE(isSupportedLinkType(DLT_LINUX_SLL2));
    EXPECT_FALSE(isSupportedLinkType(DLT_IEEE802_11_RADIO));
    const std::string path = tempPath("radio.pcap");
    // The frame does hold a datagram for port 6001, behind 8 bytes of header, so an empty result
    // means the link type was passed over and not that there was nothing to find.
    writeCapture(path, DLT_IEEE802_11_RADIO, {{prefixed(Bytes(8, 0), ipv4Packet(udpDatagram(payloadOf(10, 0), 6001)))}});
    const ReadBack read = readBack(path);
    EXPECT_TRUE(read.opened);
    EXPECT_TRUE(read.datagrams.empty());
}

// Damaged files of every kind the readers meet: whatever the bytes, reading
// ends without touching memory it should not (run under the sanitizers).
TEST(SensorTraffic, SurvivesCapturesWithRandomBytesChanged)
{
    const Bytes udp = udpDatagram(payloadOf(3000, 4), 6001);
    std::vector<CaptureRecord> records;
    // Each id adds three fragments, 1480, 1480 and 48 of the 3008 bytes, and one small whole
    // datagram, so damage reaches the reassembly as well as the plain path. Separate ids keep the
    // four large datagrams apart.
    for (uint16_t id = 1; id <= 4; ++id) {
        for (size_t offset = 0; offset < udp.size(); offset += 1480) {
            const size_t end = std::min(udp.size(), offset + 1480);
            records.push_back({prefixed(ethernetHeader({0x8100}),
                                        ipv4Packet(Bytes(udp.begin() + offset, udp.begin() + end), id, offset,
                                                   end < udp.size()))});
        }
        records.push_back({prefixed(ethernetHeader({}), ipv4Packet(udpDatagram(payloadOf(40, 1), 6001)))});
    }
    const std::string original = tempPath("to-damage.pcap");
    writeCapture(original, DLT_EN10MB, records);
    const Bytes file = fileBytes(original);

    // With a fixed seed mt19937 gives the same sequence on every run, so a failing round can be
    // repeated.
    std::mt19937 random(20240611);
    uint64_t datagramsRead = 0;
    for (int round = 0; round < 400; ++round) {
        Bytes damaged = file;
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < changes; ++i) {
            // Mostly the headers: the file's, the records', the frames'.
            const size_t span = random() % 4 == 0 ? damaged.size() : std::min<size_t>(damaged.size(), 24 + 16 + 60);
            // Three times in four the position is within the first 100 bytes, otherwise anywhere
            // in the file. A byte may be hit twice or be given the value it already had.
            const size_t at = random() % span;
            damaged[at] = static_cast<uint8_t>(random());
        }
        // About one round in five also cuts the file, possibly down to nothing. `damaged` still
        // has its full size here, so the divisor is not 0.
        if (random() % 5 == 0) damaged.resize(random() % damaged.size());
        const std::string path = tempPath("damaged.pcap");
        writeFile(path, damaged, damaged.size());
        // Whether the file opened is not checked, since damage to its header may prevent that. A
        // round checks only that no datagram is larger than UDP allows; the total after the loop
        // guards against a run in which nothing was read.
        const ReadBack read = readBack(path);
        datagramsRead += read.datagrams.size();
        for (const SensorDatagram& datagram : read.datagrams) EXPECT_LE(datagram.bytes.size(), static_cast<size_t>(kMaxUdpPayload));
    }
    EXPECT_GT(datagramsRead, 0u) << "most damage leaves some datagrams readable";
}

}  // namespace
