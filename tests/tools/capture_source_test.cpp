// fanview-web's capture source: pairs fetched by number while the watcher
// thread extends the index of a file that grows, its status block, and a
// file that is no capture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/capture_records.hpp"
#include "support/scratch_directory.hpp"
#include "support/test_packets.hpp"
#include "tools/web/web_state.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// Time of pair 0's first packet. Its second packet comes 1 ms later, and that later time is the
// one the status block is expected to give as the start.
constexpr int64_t kStartNs = 1'765'846'923'456'000'000;  // 2025-12-16T01:02:03.456Z
// Longer than the 1 ms between a pair's two packets, so the records stay in time order from pair
// to pair.
constexpr int64_t kPairPeriodNs = 33'000'000;
// Below 256, because datagramOf casts the pair number to the 8-bit data set number, which would
// otherwise wrap and repeat.
constexpr int kPairs = 120;

// Builds the same bytes for the same arguments, so a fetched pair is checked by building its
// datagrams again instead of keeping a copy. The image differs by pair and position: pixel 0 of
// pair 100, position 1, is (300 + 101) mod 256 = 145.
Bytes datagramOf(int pair, uint8_t position)
{
    PacketHeader header = pairHeader(static_cast<uint8_t>(pair), position, 6, 40);
    // Kept within the 40 samples of the header: pair 119 gets 39. The tests on summaries and track
    // records expect this same value.
    header.targetSample = static_cast<uint16_t>(pair % 40);
    Bytes image(6 * 40);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i + pair * 3 + position * 101);
    return makePacket(header, image);
}

int64_t firstNs(int pair) { return kStartNs + pair * kPairPeriodNs; }
int64_t secondNs(int pair) { return firstNs(pair) + 1'000'000; }

// kPairs pairs; the odd ones' second packets in fragments.
Bytes captureBytes()
{
    // Each datagram has its own identification, 2 * pair or 2 * pair + 1, so the fragments of one
    // are never taken for those of another.
    std::vector<CaptureRecord> records;
    for (int pair = 0; pair < kPairs; ++pair) {
        records.push_back(sensorRecord(datagramOf(pair, 0), firstNs(pair), static_cast<uint16_t>(2 * pair)));
        if (pair % 2 == 0) {
            records.push_back(sensorRecord(datagramOf(pair, 1), secondNs(pair), static_cast<uint16_t>(2 * pair + 1)));
        } else {
            // The image alone is 240 bytes, so pieces of 64 give several records, and a growing
            // file can end between two fragments of one datagram.
            for (CaptureRecord& piece : sensorFragments(datagramOf(pair, 1), secondNs(pair),
                                                        static_cast<uint16_t>(2 * pair + 1), 64))
                records.push_back(piece);
        }
    }
    const std::string path = tempPath("whole.pcap");
    EXPECT_TRUE(writeCaptureRecords(path, records));
    return fileBytes(path);
}

// Reports by its return value instead of by assertions, so that the worker threads can count
// failures while the main thread does the checking.
bool fetchedRight(CaptureSource& capture, uint64_t number)
{
    StoredPair pair;
    if (fetchCapturePair(capture, number, pair) != PairLookup::found) return false;
    const int n = static_cast<int>(number);
    // Seconds run from pair 0's second packet to this pair's second packet, so pair 2 is at 0.066.
    // The doubles are compared exactly, so the source has to reach the identical value. Pair 0 has
    // no geometry before it, hence 0 beams; later pairs follow one of 6 beams.
    return pair.number == number && pair.first == datagramOf(n, 0) && pair.second == datagramOf(n, 1) &&
           pair.firstTimeNs == firstNs(n) && pair.secondTimeNs == secondNs(n) &&
           pair.seconds == static_cast<double>(secondNs(n) - secondNs(0)) / 1e9 &&
           pair.geometryBefore.beamCount == (n == 0 ? 0 : 6);
}

// Two workers fetch random pairs while the file grows in steps that end
// inside records; the watcher brings every pair in within a few seconds.
TEST(CaptureSource, ServesAGrowingFileWhileWorkersFetch)
{
    const Bytes bytes = captureBytes();
    const std::string path = tempPath("growing.pcap");
    // A fifth of the file holds some pairs but not all, so the checks below show that opening
    // indexes what is already there and leaves the rest to the watcher.
    const size_t start = bytes.size() / 5;
    ASSERT_TRUE(putFileBytes(path, bytes.data(), start, false));
    std::string error;
    CaptureSource capture;
    ASSERT_TRUE(openCaptureSource(capture, path, 2, error)) << error;
    const uint64_t atOpen = capturePairRange(capture).count;
    EXPECT_GT(atOpen, 0u);
    EXPECT_LT(atOpen, static_cast<uint64_t>(kPairs));

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> fetched{0};
    auto fetchRandomly = [&](unsigned seed) {
        std::mt19937 random(seed);
        while (!stop) {
            // The range is read anew on each turn, so the pick follows the growth. A number inside
            // it has to be found from then on, and any other answer counts as wrong. An empty
            // range is passed over, as the remainder by 0 is undefined.
            const PairRange range = capturePairRange(capture);
            if (range.count == 0) continue;
            const uint64_t number = range.first + random() % range.count;
            if (!fetchedRight(capture, number)) ++wrong;
            ++fetched;
        }
    };
    std::thread a(fetchRandomly, 1), b(fetchRandomly, 2);
    for (size_t written = start; written < bytes.size();) {
        // An odd step unrelated to the record sizes, so the writes stop at varying places within
        // records.
        const size_t more = std::min<size_t>(bytes.size() - written, 997);
        ASSERT_TRUE(putFileBytes(path, bytes.data() + written, more, true));
        written += more;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The wait ends as soon as every pair is in. After 5 s it gives up, and the count check below
    // then reports the shortfall.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (capturePairRange(capture).count < static_cast<uint64_t>(kPairs) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Both workers are joined before the tallies are read and long before the source is closed, so
    // no fetch is still running at either point.
    stop = true;
    a.join();
    b.join();

    EXPECT_EQ(capturePairRange(capture).count, static_cast<uint64_t>(kPairs));
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(fetched, 0);
    StoredPair pair;
    // Numbers start at 0, so kPairs is the first one past the end.
    EXPECT_EQ(fetchCapturePair(capture, kPairs, pair), PairLookup::beyondCapture);
    EXPECT_TRUE(fetchedRight(capture, kPairs - 1));

    const nlohmann::json status = captureStatus(capture);
    EXPECT_EQ(status["file"], path);
    EXPECT_EQ(status["pairs"], kPairs);
    // The .457 is kStartNs plus 1 ms: the start is the time of pair 0's second packet.
    EXPECT_EQ(status["startTime"], "2025-12-16T01:02:03.457Z");
    // Second packet to second packet, 119 periods of 33 ms, or 3.927 s. Counting from the very
    // first packet would give 3.928.
    EXPECT_DOUBLE_EQ(status["durationSeconds"].get<double>(), (kPairs - 1) * kPairPeriodNs / 1e9);
    EXPECT_EQ(status["packetsSkipped"], 0);
    EXPECT_EQ(status["pairsBroken"], 0);
    EXPECT_EQ(status["cutShort"], false);

    std::vector<PairSummary> summaries;
    // The upper end lies beyond the last pair and is cut back to it, leaving pairs 117, 118 and
    // 119.
    captureSummaries(capture, kPairs - 3, kPairs + 10, summaries);
    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries[0].number, static_cast<uint64_t>(kPairs - 3));
    EXPECT_EQ(summaries[2].timeNs, secondNs(kPairs - 1));
    EXPECT_EQ(summaries[2].second.targetSample, (kPairs - 1) % 40);
    closeCaptureSource(capture);
    EXPECT_TRUE(captureStatus(capture).is_null());
}

// A header without records is a valid capture: it opens, reports 0 pairs and has no start time, as
// there is no pair to take one from.
TEST(CaptureSource, AFileWithNoPairYetWaits)
{
    const Bytes bytes = captureBytes();
    const std::string path = tempPath("empty.pcap");
    ASSERT_TRUE(putFileBytes(path, bytes.data(), 24, false));  // the file header alone
    std::string error;
    CaptureSource capture;
    ASSERT_TRUE(openCaptureSource(capture, path, 1, error)) << error;
    EXPECT_EQ(capturePairRange(capture).count, 0u);
    StoredPair pair;
    EXPECT_EQ(fetchCapturePair(capture, 0, pair), PairLookup::beyondCapture);
    const nlohmann::json status = captureStatus(capture);
    EXPECT_EQ(status["pairs"], 0);
    EXPECT_TRUE(status["startTime"].is_null());
    closeCaptureSource(capture);
}

TEST(CaptureSource, RefusesAFileThatIsNoCapture)
{
    const std::string path = tempPath("words.txt");
    const std::string words = "this is a note, not a capture\n";
    ASSERT_TRUE(putFileBytes(path, reinterpret_cast<const uint8_t*>(words.data()), words.size(), false));
    std::string error;
    CaptureSource capture;
    EXPECT_FALSE(openCaptureSource(capture, path, 2, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    // After a refused open the source still answers, as one with no pairs and a null status, the
    // same status as after closing.
    EXPECT_EQ(capturePairRange(capture).count, 0u);
    EXPECT_TRUE(captureStatus(capture).is_null());
}

// What the endpoints ask of a sensor served from a capture: every pair
// indexed, the newest the last one with no picture yet, outside the capture
// is beyond it, never silent, the status carries the capture's block, and
// the track is the whole run.
TEST(CaptureSource, ASensorServedFromACaptureAnswersFromItsIndex)
{
    const Bytes bytes = captureBytes();
    const std::string path = tempPath("served.pcap");
    ASSERT_TRUE(putFileBytes(path, bytes.data(), bytes.size(), false));
    const WebSettings settings;
    ServedSensor sensor(settings);
    std::string error;
    ASSERT_TRUE(openCaptureSource(sensor.capture, path, settings.serverThreads, error)) << error;
    sensor.source = capturePairSource(sensor.capture);
    const PairSource& source = sensor.source;

    // The whole file was written before opening, so all pairs are expected at once, with no wait
    // for the watcher.
    const PairRange range = availablePairs(source);
    EXPECT_EQ(range.first, 0u);
    EXPECT_EQ(range.count, static_cast<uint64_t>(kPairs));
    StoredPair pair;
    ASSERT_EQ(fetchStoredPair(source, 5, pair), PairLookup::found);
    EXPECT_EQ(pair.first, datagramOf(5, 0));
    NewestPair newest;
    ASSERT_TRUE(newestPair(source, newest));
    EXPECT_EQ(newest.number, static_cast<uint64_t>(kPairs - 1));
    EXPECT_EQ(newest.jpeg, nullptr);
    EXPECT_EQ(lookUpOutside(source, range, kPairs), PairLookup::beyondCapture);
    EXPECT_EQ(noCurrentMosaic(source).status, 400);
    EXPECT_FALSE(silenceCounts(source));

    nlohmann::json status;
    addSourceStatus(source, status);
    EXPECT_EQ(status["mode"], "capture");
    EXPECT_EQ(status["capture"]["pairs"], kPairs);
    EXPECT_FALSE(status.contains("historySeconds")) << status;

    EXPECT_EQ(trackRange(source).count, static_cast<uint64_t>(kPairs));
    EXPECT_EQ(lookUpTrackPair(source, kPairs - 1), PairLookup::found);
    EXPECT_EQ(lookUpTrackPair(source, kPairs), PairLookup::beyondCapture);
    std::vector<PairSummary> records;
    // Both ends are included, so 0 to 2 gives three records, and the last is pair 2 with target
    // sample 2.
    trackRecords(source, 0, 2, records);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].first.targetSample, 2);
    closeCaptureSource(sensor.capture);
}

}  // namespace
