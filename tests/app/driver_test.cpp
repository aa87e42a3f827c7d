#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/driver.hpp"
#include "app/driver_fakes.hpp"
#include "support/test_support.hpp"

namespace {

using driverFakes::calls;
using driverFakes::script;
using Calls = std::vector<std::string>;

// Pairs whose first packet carries data set `number`, target sample
// 10 + number and target value 1000 + number.
std::vector<PacketPair> makePairs(int count, int firstNumber = 1)
{
    std::vector<PacketPair> pairs(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        PacketHeader header = pairHeader(static_cast<uint8_t>(firstNumber + i), 0);
        header.targetSample = static_cast<uint16_t>(10 + header.dataSetNumber);
        header.targetValue = 1000u + header.dataSetNumber;
        fillPacket(pairs[static_cast<size_t>(i)].first, makePacket(header));
        fillPacket(pairs[static_cast<size_t>(i)].second, makePacket(pairHeader(header.dataSetNumber, 1)));
    }
    return pairs;
}

struct RunResult {
    int status;
    std::string log;
    std::string out;
};

RunResult runScripted()
{
    StreamCapture log(std::clog);
    testing::internal::CaptureStdout();
    const int status = runViewer();
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    return {status, log.text(), out};
}

class DriverTest : public testing::Test {
protected:
    void SetUp() override { driverFakes::reset(); }

    void queue(std::vector<PacketPair>& pairs)
    {
        for (PacketPair& pair : pairs) script.pairs.push_back(&pair);
    }
};

const Calls kStartUp = {"installStopSignalHandlers", "openMulticastSocket", "openMosaicWindow",
                        "addWindowSlider Video 1",   "openCameraPanel",     "prepareMosaicWindow",
                        "warmUpComposition",         "startReceiver"};
// Both files are complete before the receiver is asked to end; the socket
// goes only after it has.
const Calls kShutDown = {"finishRecording", "finishCalibrationLog", "stopReceiver", "closeMulticastSocket",
                         "closeCameraPanel"};

// Take the pair, compose and show it, the key wait, then record, log, release.
Calls composePass(int number)
{
    return {"waitForPair", "mosaicAboutToChange", "updateCameraPanel", "buildMosaic " + std::to_string(number),
            "showMosaic", "waitForKey 16"};
}

Calls fullPass(int number)
{
    Calls pass = composePass(number);
    for (const std::string& call : {std::string("recordMosaicFrame"),
                                    "logCalibrationPoint " + std::to_string(10 + number) + " " +
                                        std::to_string(1000 + number),
                                    std::string("releasePair")})
        pass.push_back(call);
    return pass;
}

Calls concat(std::initializer_list<Calls> parts)
{
    Calls all;
    for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(DriverTest, NetworkSetUpFailureEndsWithStatusOneBeforeAnyWindowOrThread)
{
    script.socketOpens = false;
    const RunResult run = runScripted();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(calls, (Calls{"installStopSignalHandlers", "openMulticastSocket"}));
    EXPECT_EQ(run.log.find("Creating output window and sliders"), std::string::npos);
    EXPECT_EQ(run.out, "");
}

TEST_F(DriverTest, RunsStartUpPassesAndShutdownInOrder)
{
    std::vector<PacketPair> pairs = makePairs(3);
    queue(pairs);
    script.keys = {-1, -1, 27};  // Esc in the third pass's key wait
    const RunResult run = runScripted();

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(calls, concat({kStartUp, fullPass(1), fullPass(2), composePass(3), kShutDown}));
    EXPECT_EQ(run.log, "Creating output window and sliders\n");
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << "the Esc pass prints no status line";
}

TEST_F(DriverTest, EscIsRecognisedOnTheLowEightBitsOnly)
{
    struct Case {
        int key;
        bool ends;
    };
    for (const Case c : {Case{27, true}, Case{0x1001B, true}, Case{0x2700, false}, Case{-1, false},
                         Case{'a', false}, Case{255, false}}) {
        driverFakes::reset();
        std::vector<PacketPair> pairs = makePairs(2);
        queue(pairs);
        script.keys = {c.key, 27};
        runScripted();
        const long composed = std::count_if(calls.begin(), calls.end(),
                                            [](const std::string& s) { return s.rfind("buildMosaic", 0) == 0; });
        EXPECT_EQ(composed, c.ends ? 1 : 2) << "key code " << c.key;
    }
}

TEST_F(DriverTest, KeyCTogglesTheCalibrationLogBeforeThePointOfThatPass)
{
    std::vector<PacketPair> pairs = makePairs(2);
    queue(pairs);
    script.keys = {'c', 27};
    runScripted();
    const auto toggle = std::find(calls.begin(), calls.end(), "toggleCalibrationLog");
    const auto point = std::find(calls.begin(), calls.end(), "logCalibrationPoint 11 1001");
    ASSERT_NE(toggle, calls.end());
    EXPECT_LT(toggle, point);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "toggleCalibrationLog"), 1);
}

// A steady 40 ms per pass (25 per second): the smoothed rate approaches 25
// from below, quickly at first.
TEST_F(DriverTest, StatusLinesShowTheSmoothedRate)
{
    std::vector<PacketPair> pairs = makePairs(100, 250);  // numbers 250..255, then 0..93
    queue(pairs);
    script.ticksPerPass = 40'000'000;  // at 1e9 ticks per second
    script.stopAfterLooks = 1;
    const RunResult run = runScripted();

    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = splitLines(run.out);
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines[0], "Data set 250 at FPS: 12.6\r");
    EXPECT_EQ(lines[1], "Data set 251 at FPS: 16.8\r");
    EXPECT_EQ(lines[2], "Data set 252 at FPS: 18.8\r");
    EXPECT_EQ(lines[5], "Data set 255 at FPS: 21.5\r");
    EXPECT_EQ(lines[6], "Data set 0 at FPS: 22.0\r") << "numbers wrap from 255 to 0";
    EXPECT_EQ(lines[9], "Data set 3 at FPS: 22.8\r");
    EXPECT_EQ(lines[99], "Data set 93 at FPS: 24.9\r");
    EXPECT_EQ(run.out.substr(0, 27), "Data set 250 at FPS: 12.6\r\n");
}

TEST_F(DriverTest, StopSignalWhileWaitingShutsDownInOrder)
{
    std::vector<PacketPair> pairs = makePairs(1);
    queue(pairs);
    script.stopAfterLooks = 5;
    const RunResult run = runScripted();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(calls, concat({kStartUp, fullPass(1), {"waitForPair"}, kShutDown}));
}

TEST_F(DriverTest, ClosingTheWindowWhileWaitingShutsDownInOrder)
{
    script.windowClosedWhileWaiting = true;
    const RunResult run = runScripted();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(calls, concat({kStartUp, {"waitForPair"}, kShutDown}));
    EXPECT_EQ(run.out, "");
}

}  // namespace
