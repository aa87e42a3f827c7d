#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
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

// std::clog's lines as entries of the call list ("clog <line>"), so a test
// sees where the driver's log line falls among its calls.
class LogIntoCalls : public std::stringbuf {
protected:
    int sync() override
    {
        std::string text = str();
        size_t end;
        while ((end = text.find('\n')) != std::string::npos) {
            calls.push_back("clog " + text.substr(0, end));
            text.erase(0, end + 1);
        }
        str(text);
        return 0;
    }
};

struct RunResult {
    int status;
    std::string out;
};

RunResult runScripted()
{
    LogIntoCalls log;
    std::streambuf* const saved = std::clog.rdbuf(&log);
    testing::internal::CaptureStdout();
    const int status = runViewer();
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    std::clog.rdbuf(saved);
    return {status, out};
}

// The calls whose order the viewer promises, in the order made. Calls that
// are the driver's own business (the stop-signal handlers, the window's and
// the composition's warm-up, the timing log) are left out, so they may move.
Calls promisedCalls()
{
    static const char* const kPromised[] = {
        "clog ",           "openMulticastSocket",  "openMosaicWindow", "addWindowSlider",   "openCameraPanel",
        "startReceiver",   "waitForPair",          "mosaicAboutToChange", "updateCameraPanel", "buildMosaic",
        "showMosaic",      "waitForKey",           "recordMosaicFrame", "logCalibrationPoint", "releasePair",
        "toggleCalibrationLog", "finishRecording", "finishCalibrationLog", "stopReceiver", "closeMulticastSocket",
        "closeCameraPanel"};
    Calls promised;
    for (const std::string& call : calls)
        for (const char* name : kPromised)
            if (call.rfind(name, 0) == 0) {
                promised.push_back(call);
                break;
            }
    return promised;
}

class DriverTest : public testing::Test {
protected:
    void SetUp() override { driverFakes::reset(); }

    void queue(std::vector<PacketPair>& pairs)
    {
        for (PacketPair& pair : pairs) script.pairs.push_back(&pair);
    }
};

// The socket first; the log line, the window, its slider and the camera; the
// receiver last, once the window exists.
const Calls kStartUp = {"openMulticastSocket", "clog Creating output window and sliders", "openMosaicWindow",
                        "addWindowSlider Video 1", "openCameraPanel", "startReceiver"};
// Both files are complete before the receiver is asked to end; the socket
// goes only after it has.
const Calls kShutDown = {"finishRecording", "finishCalibrationLog", "stopReceiver", "closeMulticastSocket",
                         "closeCameraPanel"};

// Take the pair; the recorder is told before the mosaic it holds is
// overwritten; the camera's picture, then the mosaic built with it and shown;
// the key wait.
Calls composePass(int number)
{
    return {"waitForPair", "mosaicAboutToChange", "updateCameraPanel", "buildMosaic " + std::to_string(number),
            "showMosaic", "waitForKey 16"};
}

// A pass that goes on past its key wait: record, log the first packet's
// target, release.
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
    EXPECT_EQ(promisedCalls(), (Calls{"openMulticastSocket"}));
    EXPECT_EQ(run.out, "");
}

// Two passes, then Esc in the third pass's key wait: the pair just shown is
// not recorded, logged, printed or released, and shutdown follows at once.
TEST_F(DriverTest, RunsStartUpPassesAndShutdownInOrder)
{
    std::vector<PacketPair> pairs = makePairs(3);
    queue(pairs);
    script.keys = {-1, -1, 27};
    const RunResult run = runScripted();

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(promisedCalls(), concat({kStartUp, fullPass(1), fullPass(2), composePass(3), kShutDown}));
    EXPECT_EQ(splitLines(run.out).size(), 2u) << "the Esc pass prints no status line";
}

// Every key code whose low 8 bits are 27 ends the pass it is pressed in, as
// Esc does; any other code, and no key, lets the pass go on.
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
        const RunResult run = runScripted();
        const Calls expected = c.ends ? concat({kStartUp, composePass(1), kShutDown})
                                      : concat({kStartUp, fullPass(1), composePass(2), kShutDown});
        EXPECT_EQ(promisedCalls(), expected) << "key code " << c.key;
        EXPECT_EQ(splitLines(run.out).size(), c.ends ? 0u : 1u) << "key code " << c.key;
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

// While the ring stays empty: a stop signal (Ctrl+C, SIGTERM) or the
// window's close button ends the wait, and shutdown follows in order.
TEST_F(DriverTest, StopsWhileWaitingForAPairShutDownInOrder)
{
    struct Case {
        const char* name;
        int pairs;
        int stopAfterLooks;
        bool windowClosed;
    };
    for (const Case& c : {Case{"stop signal after a pass", 1, 5, false},
                          Case{"close button before any pair", 0, -1, true}}) {
        driverFakes::reset();
        std::vector<PacketPair> pairs = makePairs(c.pairs);
        queue(pairs);
        script.stopAfterLooks = c.stopAfterLooks;
        script.windowClosedWhileWaiting = c.windowClosed;
        const RunResult run = runScripted();
        EXPECT_EQ(run.status, 0) << c.name;
        Calls expected = kStartUp;
        for (int number = 1; number <= c.pairs; ++number) expected = concat({expected, fullPass(number)});
        EXPECT_EQ(promisedCalls(), concat({expected, {"waitForPair"}, kShutDown})) << c.name;
        EXPECT_EQ(splitLines(run.out).size(), static_cast<size_t>(c.pairs)) << c.name;
    }
}

}  // namespace
