#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "app/driver.hpp"
#include "intake/pair_ring.hpp"
#include "intake/receiver.hpp"
#include "platform/clock.hpp"
#include "platform/udp_socket.hpp"
#include "support/test_support.hpp"

namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

Clock::time_point waitDeadline;

// The receiver thread against real sockets in the private namespace. Each
// test sends datagrams to the group, takes what the ring publishes and, after
// the thread has been joined, reads the messages it wrote.
class ReceiverTest : public testing::Test {
protected:
    void SetUp() override
    {
        requireLoopbackOnlyNetwork();
        if (HasFatalFailure()) return;
        resetPairRing();
        running.store(true);
        log = std::make_unique<StreamCapture>(std::clog);
        ASSERT_TRUE(openMulticastSocket());
        receiver = std::thread(receiverLoop);
    }

    void TearDown() override
    {
        if (receiver.joinable()) stopReceiver();
        closeMulticastSocket();
        log.reset();
        resetPairRing();
    }

    void send(const std::vector<uint8_t>& datagram) { sender.send(datagram); }

    void sendPair(uint8_t number, uint16_t beams = 4, uint16_t samples = 6)
    {
        send(makePacket(pairHeader(number, 0, beams, samples)));
        send(makePacket(pairHeader(number, 1, beams, samples)));
    }

    // The data set number of the next published pair, or -1 when none comes
    // within `seconds`. The pair is compared with what was sent and released.
    int takePair(double seconds = 2.0)
    {
        waitDeadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        PacketPair* pair = waitForPair([] { return Clock::now() < waitDeadline; });
        if (pair == nullptr) return -1;
        const PacketHeader first = headerOf(pair->first);
        const std::vector<uint8_t> expectedFirst = makePacket(first);
        const std::vector<uint8_t> expectedSecond = makePacket(pairHeader(first.dataSetNumber, 1, first.beamCount, first.sampleCount));
        EXPECT_EQ(std::vector<uint8_t>(pair->first.bytes, pair->first.bytes + pair->first.length), expectedFirst);
        EXPECT_EQ(std::vector<uint8_t>(pair->second.bytes, pair->second.bytes + pair->second.length), expectedSecond);
        releasePair();
        return first.dataSetNumber;
    }

    // Ends the thread: a pair marks the end of the test's traffic, so the
    // thread then waits for a first packet, and a one-byte datagram (which
    // cannot open a pair) ends that pass once `running` is false.
    Lines stopReceiver()
    {
        sendPair(200);
        EXPECT_EQ(takePair(), 200) << "end-of-traffic pair";
        running.store(false);
        send({0});
        receiver.join();
        Lines lines = splitLines(log->text());
        EXPECT_GE(lines.size(), 8u);
        if (lines.size() >= 8) {
            EXPECT_EQ(lines.back(), "Skipping one packet to get sync");
            EXPECT_EQ(lines[6], "Starting packet capture from ethernet");
            lines = Lines(lines.begin() + 7, lines.end() - 1);  // the messages of the test's traffic
        }
        return lines;
    }

    GroupSender sender;
    std::unique_ptr<StreamCapture> log;
    std::thread receiver;
};

TEST_F(ReceiverTest, SetUpPrintsItsStepsInOrder)
{
    const Lines messages = stopReceiver();
    const Lines all = splitLines(log->text());
    EXPECT_EQ(Lines(all.begin(), all.begin() + 7),
              (Lines{"WSA Startup", "Opening socket", "Socket set to reuse port number", "Bind to socket",
                     "Socket set to join multicast group", "Socket set to timeout if no data available",
                     "Starting packet capture from ethernet"}));
    EXPECT_TRUE(messages.empty());
}

TEST_F(ReceiverTest, PublishesValidPairsInOrderAcrossTheNumberWrap)
{
    for (int i = 0; i < 12; ++i) {
        const uint8_t number = static_cast<uint8_t>(250 + i);  // 250..255, 0..5
        sendPair(number);
        EXPECT_EQ(takePair(), number);
    }
    EXPECT_TRUE(stopReceiver().empty());
}

TEST_F(ReceiverTest, PublishesLargePairsWhole)
{
    sendPair(1, 128, 500);  // 64019-byte datagrams
    EXPECT_EQ(takePair(), 1);
    EXPECT_TRUE(stopReceiver().empty());
}

TEST_F(ReceiverTest, PacketsCarryTheTickCountOfTheirArrival)
{
    const int64_t beforeSend = readTickCount();
    sendPair(3);
    waitDeadline = Clock::now() + std::chrono::seconds(2);
    PacketPair* pair = waitForPair([] { return Clock::now() < waitDeadline; });
    ASSERT_NE(pair, nullptr);
    const int64_t afterTake = readTickCount();
    EXPECT_GE(pair->first.arrivalTicks, beforeSend);
    EXPECT_GE(pair->second.arrivalTicks, pair->first.arrivalTicks);
    EXPECT_LE(pair->second.arrivalTicks, afterTake);
    releasePair();
    EXPECT_TRUE(stopReceiver().empty());
}

struct FaultCase {
    const char* name;
    std::vector<std::vector<uint8_t>> datagrams;
    Lines messages;
    std::vector<int> published;
};

std::vector<uint8_t> packet(uint8_t number, uint8_t position) { return makePacket(pairHeader(number, position)); }

std::vector<uint8_t> shortened(std::vector<uint8_t> bytes, size_t length)
{
    bytes.resize(length);
    return bytes;
}

const char* const kSkip = "Skipping one packet to get sync";
const char* const kWrong = "Wrong data pair, skipping ... ";
const char* const kTooLarge = "Image block larger than packet, skipping ... ";

class ReceiverFaults : public ReceiverTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(ReceiverFaults, ReportsAndRecovers)
{
    const FaultCase& c = GetParam();
    for (const auto& datagram : c.datagrams) send(datagram);
    std::vector<int> published;
    for (size_t i = 0; i < c.published.size(); ++i) published.push_back(takePair());
    EXPECT_EQ(published, c.published);
    EXPECT_EQ(stopReceiver(), c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverFaults,
    testing::Values(
        FaultCase{"lostFirstPacket", {packet(1, 1), packet(2, 0), packet(2, 1)}, {kSkip}, {2}},
        // The next data set's first packet is taken as second; its own second
        // then arrives where a first is expected.
        FaultCase{"lostSecondPacket",
                  {packet(1, 0), packet(2, 0), packet(2, 1), packet(3, 0), packet(3, 1)},
                  {kWrong, kSkip},
                  {3}},
        FaultCase{"positionTwoWhereFirstExpected", {packet(1, 2), packet(2, 0), packet(2, 1)}, {kSkip}, {2}},
        FaultCase{"unequalDataSetNumbers", {packet(1, 0), packet(2, 1), packet(3, 0), packet(3, 1)}, {kWrong}, {3}},
        FaultCase{"repeatedNumberIsAccepted", {packet(4, 0), packet(4, 1), packet(4, 0), packet(4, 1)}, {}, {4, 4}},
        FaultCase{"firstShorterThanHeader",
                  {shortened(packet(1, 0), 10), packet(2, 0), packet(2, 1)},
                  {kSkip},
                  {2}},
        FaultCase{"emptyFirstDatagram", {{}, packet(2, 0), packet(2, 1)}, {kSkip}, {2}},
        FaultCase{"secondShorterThanHeader",
                  {packet(1, 0), shortened(packet(1, 1), 18), packet(2, 0), packet(2, 1)},
                  {kWrong},
                  {2}},
        FaultCase{"secondBlockShort",
                  {packet(1, 0), shortened(packet(1, 1), 19 + 23), packet(2, 0), packet(2, 1)},
                  {kTooLarge},
                  {2}},
        FaultCase{"headerAnnouncesMoreThanTheDatagram",
                  {makePacket(pairHeader(1, 0, 200, 300), std::vector<uint8_t>(100)),
                   makePacket(pairHeader(1, 1, 200, 300), std::vector<uint8_t>(100)), packet(2, 0), packet(2, 1)},
                  {kTooLarge},
                  {2}},
        FaultCase{"headerAnnouncesMoreThanAnyDatagram",
                  {makePacket(pairHeader(1, 0, 65535, 65535), std::vector<uint8_t>(64)),
                   makePacket(pairHeader(1, 1, 65535, 65535), std::vector<uint8_t>(64)), packet(2, 0),
                   packet(2, 1)},
                  {kTooLarge},
                  {2}}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// After the sensor falls silent, the pairs left in the ring's slots must not
// come back as new data once receives time out.
TEST_F(ReceiverTest, SilenceNeverRepublishesOldPairs)
{
    StandardErrorCapture errors;
    for (int number = 1; number <= 3; ++number) {  // every slot now holds a complete pair
        sendPair(static_cast<uint8_t>(number));
        EXPECT_EQ(takePair(), number);
    }
    EXPECT_EQ(takePair(9.5), -1) << "a pair was published while nothing was sent";
    const Lines messages = stopReceiver();
    EXPECT_TRUE(messages.empty());
    const std::string perrorLines = errors.text();
    EXPECT_NE(perrorLines.find("recvfrom: timed out: "), std::string::npos) << perrorLines;
    EXPECT_EQ(perrorLines.find("other error"), std::string::npos) << perrorLines;
}

TEST(ReceivePacket, FailedReceiveLeavesNoBytesBehind)
{
    requireLoopbackOnlyNetwork();
    if (HasFatalFailure()) return;
    // A socket that was never bound and has a short time-out: the receive fails.
    multicastSocket = openUdpSocket();
    ASSERT_GE(multicastSocket, 0);
    setReceiveTimeout(multicastSocket, 10);
    PacketBuffer packet;
    std::memset(packet.bytes, 0xAB, 64);
    packet.length = 64;
    StandardErrorCapture errors;
    EXPECT_FALSE(receivePacket(packet));
    EXPECT_EQ(packet.length, 0);
    EXPECT_EQ(errors.text().rfind("recvfrom: timed out: ", 0), 0u);
    closeMulticastSocket();
}

}  // namespace
