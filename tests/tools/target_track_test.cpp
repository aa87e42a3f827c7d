// The live target track without sockets: the window of --track-minutes, the
// lookups the endpoints refuse by, the records as JSON and CSV, and the cap
// on one answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/web/measure_endpoints.hpp"
#include "tools/web/web_state.hpp"

namespace {

// Feeds made-up pair summaries into a live sensor's track, then reads them back through its pair
// source, as JSON and CSV text and as whole answers. This helper derives the first packet's values
// from the pair number, so number 7 gives data set 7, beam 7, sample 7 and value 70007, and a
// record that comes back can be checked by its number. The data set number wraps at 256, the beam
// at 64 and the sample at 500, so in the long runs only the pair number identifies a record. The
// fixture's tests add records in rising number and time before they read.
PairSummary summaryAt(uint64_t number, double seconds)
{
    PairSummary s;
    s.number = number;
    s.seconds = seconds;
    s.first.dataSetNumber = static_cast<uint8_t>(number);
    s.first.beamCount = 64;
    s.first.sampleCount = 500;
    s.first.halfAngleDeg = 65.3f;
    s.first.targetBeam = static_cast<uint16_t>(number % 64);
    s.first.targetSample = static_cast<uint16_t>(number % 500);
    s.first.targetValue = 70000u + static_cast<uint32_t>(number);
    s.second.pairPosition = 1;
    s.second.targetBeam = 3;
    s.second.targetSample = 4;
    s.second.targetValue = 5;
    return s;
}

// A live sensor, fresh for each test: the track is read through its pair
// source, as the endpoints read it.
class LiveTrack : public testing::Test {
protected:
    // Declared before the sensor: members are built in this order, and the sensor is constructed
    // from the settings.
    const WebSettings settings;
    ServedSensor sensor{settings};
};

TEST_F(LiveTrack, KeepsTheLastMinutesOfArrivalTime)
{
    startTargetTrack(sensor.track, 1.0);
    for (uint64_t n = 0; n <= 200; ++n) recordTrackPair(sensor.track, summaryAt(n, static_cast<double>(n)));
    // The newest at 200 s keeps those from 140 s on.
    const PairRange range = trackRange(sensor.source);
    // 200 - 60 = 140, and the record exactly 60 s old still counts, so 140 to 200 make 61 records,
    // not 60.
    EXPECT_EQ(range.first, 140u);
    EXPECT_EQ(range.count, 61u);
    EXPECT_EQ(lookUpTrackPair(sensor.source, 139), PairLookup::goneFromHistory);
    EXPECT_EQ(lookUpTrackPair(sensor.source, 140), PairLookup::found);
    EXPECT_EQ(lookUpTrackPair(sensor.source, 200), PairLookup::found);
    EXPECT_EQ(lookUpTrackPair(sensor.source, 201), PairLookup::notYetReceived);
    std::vector<PairSummary> records;
    // Both ends belong to the stretch: 150 to 152 gives three records.
    trackRecords(sensor.source, 150, 152, records);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].number, 150u);
    EXPECT_EQ(records[2].number, 152u);
}

TEST(TargetTrack, RecordsAsJsonAndCsvWithNoNumberForAnAngleThatIsNone)
{
    PairSummary odd = summaryAt(7, 1.5);
    odd.first.halfAngleDeg = std::numeric_limits<float>::quiet_NaN();
    odd.timeNs = 1'796'000'001'500'250'000;  // UTC; timeMs keeps it to the microsecond
    PairSummary first = summaryAt(6, 0.25);
    first.timeNs = 1'796'000'000'250'000'000;
    const std::vector<PairSummary> records = {first, odd};
    const nlohmann::json json = nlohmann::json::parse(trackJson(records));
    const nlohmann::json expected = nlohmann::json::parse(R"([
        {"pair":6,"seconds":0.25,"timeMs":1796000000250.0,"dataSetNumber":6,"beamCount":64,"sampleCount":500,
         "halfAngleDeg":65.3,"targetBeam":6,"targetSample":6,"targetValue":70006,"secondTargetBeam":3,
         "secondTargetSample":4,"secondTargetValue":5},
        {"pair":7,"seconds":1.5,"timeMs":1796000001500.25,"dataSetNumber":7,"beamCount":64,"sampleCount":500,
         "halfAngleDeg":null,"targetBeam":7,"targetSample":7,"targetValue":70007,"secondTargetBeam":3,
         "secondTargetSample":4,"secondTargetValue":5}])");
    EXPECT_EQ(json, expected);
    EXPECT_EQ(trackCsv(records),
              "pair,seconds,dataSetNumber,beamCount,sampleCount,halfAngleDeg,targetBeam,targetSample,targetValue,"
              "secondTargetBeam,secondTargetSample,secondTargetValue\n"
              "6,0.25,6,64,500,65.3,6,6,70006,3,4,5\n"
              "7,1.5,7,64,500,,7,7,70007,3,4,5\n");
}

TEST_F(LiveTrack, OneAnswerHoldsAtMostTheCapAndNamesWhereToGoOn)
{
    // Five more than one answer holds, so the second answer is short and its size is known.
    const uint64_t total = kMaxTrackRecords + 5;
    for (uint64_t n = 0; n < total; ++n) recordTrackPair(sensor.track, summaryAt(n, static_cast<double>(n) / 1000.0));
    const Reply first = answerTrackCsv(sensor.source, settings, "");
    ASSERT_EQ(first.status, 200);
    // One line end for the column names and one for each record.
    EXPECT_EQ(static_cast<uint64_t>(std::count(first.body.begin(), first.body.end(), '\n')), kMaxTrackRecords + 1);
    bool named = false;
    // The first answer holds pairs 0 to the cap less one, so the next pair is the cap itself.
    // Without the header the flag stays false.
    for (const HeaderField& field : first.headers)
        if (field.name == "X-Next-Pair") named = field.value == std::to_string(kMaxTrackRecords);
    EXPECT_TRUE(named);
    const Reply rest = answerTrackJson(sensor.source, settings, "from=" + std::to_string(kMaxTrackRecords));
    ASSERT_EQ(rest.status, 200);
    EXPECT_EQ(nlohmann::json::parse(rest.body).size(), 5u);
    // The last part carries no such header, which is how a client knows it has everything.
    for (const auto& header : rest.headers) EXPECT_NE(header.name, "X-Next-Pair");
}

}  // namespace
