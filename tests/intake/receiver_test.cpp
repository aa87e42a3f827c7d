#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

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
        resetReceiver();
        log = std::make_unique<StreamCapture>(std::clog);
        ASSERT_TRUE(openMulticastSocket());
        beforeStart();
        startReceiver();
        started = true;
    }

    void TearDown() override
    {
        if (started) endReceiver();
        closeMulticastSocket();
        log.reset();
        resetPairRing();
    }

    // Between the socket's set-up and the receiver's start.
    virtual void beforeStart() {}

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
    // cannot open a pair) ends that pass once the thread was asked to end.
    // Returns the messages of the test's traffic.
    Lines endReceiver()
    {
        started = false;
        sendPair(200);
        EXPECT_EQ(takePair(), 200) << "end-of-traffic pair";
        std::atomic<bool> ended{false};
        std::thread stopping([&ended] {
            stopReceiver();
            ended = true;
        });
        const auto giveUp = Clock::now() + std::chrono::seconds(5);
        while (!ended && Clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            send({0});  // again, should the first have come before the request to end
        }
        stopping.join();
        Lines lines = splitLines(log->text());
        while (!lines.empty() && lines.back() == "Skipping one packet to get sync") lines.pop_back();
        EXPECT_GE(lines.size(), 7u);
        if (lines.size() >= 7) {
            EXPECT_EQ(lines[6], "Starting packet capture from ethernet");
            lines = Lines(lines.begin() + 7, lines.end());
        }
        return lines;
    }

    GroupSender sender;
    std::unique_ptr<StreamCapture> log;
    bool started = false;
};

TEST_F(ReceiverTest, SetUpPrintsItsStepsInOrder)
{
    const Lines messages = endReceiver();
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
    EXPECT_TRUE(endReceiver().empty());
}

TEST_F(ReceiverTest, PublishesLargePairsWhole)
{
    sendPair(1, 128, 500);  // 64019-byte datagrams
    EXPECT_EQ(takePair(), 1);
    EXPECT_TRUE(endReceiver().empty());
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
    EXPECT_TRUE(endReceiver().empty());
}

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
    const Lines messages = endReceiver();
    EXPECT_TRUE(messages.empty());
    const std::string perrorLines = errors.text();
    EXPECT_NE(perrorLines.find("recvfrom: timed out: "), std::string::npos) << perrorLines;
    EXPECT_EQ(perrorLines.find("other error"), std::string::npos) << perrorLines;
}

// A sensor already sending while the program starts up: what queued on the
// socket before the receiver started is neither published nor logged.
class ReceiverStartedWhilePairsArrive : public ReceiverTest {
protected:
    void beforeStart() override
    {
        sendPair(7);
        send(makePacket(pairHeader(8, 0, 4, 6)));  // a pair torn by the start
        // Loopback delivers within the send call; this only covers a slow
        // scheduler, and a late datagram would fail the test, not pass it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
};

TEST_F(ReceiverStartedWhilePairsArrive, FirstPairPublishedIsTheFirstSentAfterTheStart)
{
    sendPair(9);
    EXPECT_EQ(takePair(), 9);
    EXPECT_TRUE(endReceiver().empty());
}

TEST(ReceivePacket, FailedReceiveLeavesNoBytesBehind)
{
    requireLoopbackOnlyNetwork();
    if (HasFatalFailure()) return;
    // No socket at all: the receive fails at once with an error other than a
    // time-out (the time-out's report is in SilenceNeverRepublishesOldPairs).
    resetReceiver();
    PacketBuffer packet;
    std::memset(packet.bytes, 0xAB, 64);
    packet.length = 64;
    packet.arrivalTicks = 5;
    StandardErrorCapture errors;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(receivePacket(packet));
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::to_string(EBADF) + "\r\n");
    EXPECT_EQ(errors.text().rfind("recvfrom: other error: code : ", 0), 0u);
    EXPECT_EQ(packet.length, 0);
    EXPECT_EQ(packet.arrivalTicks, 0);
    EXPECT_EQ(linkCounts().receiveErrors, 1u);
}

// Two sensors on one group, each with its own receiver and ring, joined for
// its own sender only, and a third sender nobody named. Their datagrams
// interleave one by one, which breaks every pair for a receiver of all
// senders; each ring still gets its sensor's pairs whole and nothing else.
TEST(SourceReceivers, EachRingGetsItsSendersPairsOnly)
{
    requireLoopbackOnlyNetwork();
    if (HasFatalFailure()) return;
    struct Sensor {
        const char* address;
        uint16_t beams;
        std::unique_ptr<PairRing> ring = std::make_unique<PairRing>();
        std::unique_ptr<Receiver> receiver = std::make_unique<Receiver>(*ring);
        std::unique_ptr<GroupSender> sender = std::make_unique<GroupSender>(address);
    };
    Sensor sensors[] = {{"127.0.0.2", 4}, {"127.0.0.3", 6}};
    GroupSender stranger("127.0.0.4");
    // Both threads write the pair rules' lines to the log stream itself (a
    // standard stream may be written by several threads; a capture may not).
    for (Sensor& sensor : sensors) {
        ASSERT_TRUE(openMulticastSocket(*sensor.receiver, ReceiverLines::failuresOnly, sensor.address));
        startReceiver(*sensor.receiver);
    }
    // A pair of each sender at a time, then one taken from each ring (the
    // ring holds two: the showing threads keep up).
    std::vector<int> numbers[2];
    for (int i = 0; i < 20; ++i) {
        const uint8_t number = static_cast<uint8_t>(i);
        for (int position = 0; position < 2; ++position) {
            for (Sensor& sensor : sensors) sensor.sender->send(makePacket(pairHeader(number, position, sensor.beams, 6)));
            stranger.send(makePacket(pairHeader(static_cast<uint8_t>(number + 100), position, 8, 6)));
        }
        for (int k = 0; k < 2; ++k) {
            Sensor& sensor = sensors[k];
            waitDeadline = Clock::now() + std::chrono::seconds(5);
            PacketPair* pair = waitForPair(*sensor.ring, [] { return Clock::now() < waitDeadline; });
            ASSERT_NE(pair, nullptr) << sensor.address << " pair " << i;
            const PacketHeader first = headerOf(pair->first);
            EXPECT_EQ(first.beamCount, sensor.beams) << sensor.address;
            EXPECT_EQ(headerOf(pair->second).dataSetNumber, first.dataSetNumber);
            numbers[k].push_back(first.dataSetNumber);
            releasePair(*sensor.ring);
        }
    }
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[i] = i;
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(numbers[k], expected) << sensors[k].address;
        EXPECT_EQ(linkCounts(*sensors[k].receiver).steps.complete, 20u);
        EXPECT_EQ(linkCounts(*sensors[k].receiver).steps.mismatched, 0u);
    }
    for (Sensor& sensor : sensors) {
        // A one-byte datagram ends the pass the thread waits in.
        std::atomic<bool> ended{false};
        std::thread stopping([&sensor, &ended] {
            stopReceiver(*sensor.receiver);
            ended = true;
        });
        while (!ended) {
            sensor.sender->send({0});
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stopping.join();
        closeMulticastSocket(*sensor.receiver);
    }
}

// The receive names the sender, and a blocked sender's datagrams no longer
// come to an all-senders socket.
TEST(SourceReceivers, ReceiveNamesTheSenderAndBlockedSendersStayOut)
{
    requireLoopbackOnlyNetwork();
    if (HasFatalFailure()) return;
    const SocketHandle socketHandle = openMulticastReceiver(kMulticastGroup, kMulticastPort, 2000, false);
    ASSERT_NE(socketHandle, kNoSocket);
    ASSERT_TRUE(blockMulticastSource(socketHandle, kMulticastGroup, "127.0.0.2")) << lastSocketError();
    GroupSender blocked("127.0.0.2");
    GroupSender named("127.0.0.5");
    blocked.send({1, 2, 3});
    named.send({4, 5});
    std::vector<uint8_t> buffer(kPacketCapacity);
    const ReceiveResult result = receiveDatagram(socketHandle, buffer.data(), buffer.size());
    ASSERT_EQ(result.status, ReceiveStatus::received);
    EXPECT_EQ(result.length, 2);
    const uint8_t* address = reinterpret_cast<const uint8_t*>(&result.source);  // network byte order
    EXPECT_EQ(std::vector<int>(address, address + 4), (std::vector<int>{127, 0, 0, 5}));
    closeSocket(socketHandle);
}

}  // namespace
