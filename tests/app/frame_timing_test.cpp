/*
 * Writes the frame timing log to a real file, reads it back as text and checks its heading and one
 * line of three numbers per pair. The open, note and close calls pass no handle between them, so
 * the open log is state they share, and each test closes what it opens.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "app/frame_timing.hpp"
#include "platform/clock.hpp"
#include "support/scratch_directory.hpp"
#include "support/test_support.hpp"

namespace {

// Gives the two packets arrivals 1000 ticks apart, so a log that took the first packet's would
// fail: for 5000 the first holds 4000.
std::unique_ptr<PacketPair> pairNumbered(uint8_t number, int64_t arrivalTicks)
{
    auto pair = std::make_unique<PacketPair>();
    fillPacket(pair->first, makePacket(pairHeader(number, 0)));
    fillPacket(pair->second, makePacket(pairHeader(number, 1)));
    pair->first.arrivalTicks = arrivalTicks - 1000;  // not the one logged
    pair->second.arrivalTicks = arrivalTicks;
    return pair;
}

TEST(FrameTimingLog, OneLinePerPairShownWithTheSecondPacketsArrival)
{
    ScratchDirectory folder;
    const std::string path = "frame_timing.log";
    openFrameTimingLog(path.c_str());
    // The two readings bracket the calls, so each shown tick must lie between them.
    const int64_t before = readTickCount();
    noteFrameShown(*pairNumbered(7, before - 5000));
    noteFrameShown(*pairNumbered(255, before - 3000));
    const int64_t after = readTickCount();
    closeFrameTimingLog();
    noteFrameShown(*pairNumbered(9, before));  // closed: not written

    const std::vector<std::string> lines = splitLines(readWholeFile(path));
    // A heading and two pairs; pair 9, noted after closing, would make a fourth line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "# ticks per second " + std::to_string(static_cast<int64_t>(readTickFrequency())));
    const struct {
        int number;
        int64_t arrival;
    } expected[] = {{7, before - 5000}, {255, before - 3000}};
    for (int k = 0; k < 2; ++k) {
        std::istringstream fields(lines[k + 1]);
        int number = -1;
        int64_t arrival = 0, shown = 0;
        fields >> number >> arrival >> shown;
        // A line with fewer than three numbers sets the fail state and stops here, before defaults
        // are compared.
        ASSERT_FALSE(fields.fail()) << lines[k + 1];
        EXPECT_EQ(number, expected[k].number);
        EXPECT_EQ(arrival, expected[k].arrival);
        EXPECT_GE(shown, before);
        EXPECT_LE(shown, after);
    }
}

TEST(FrameTimingLog, AFileThatCannotBeWrittenIsReportedAndTheViewerGoesOn)
{
    StreamCapture log(std::clog);
    openFrameTimingLog("/nonexistent-folder/timing.log");
    // No log is open now, so this call and the close must do nothing; the exact text below shows
    // they add no message.
    noteFrameShown(*pairNumbered(1, 1));
    closeFrameTimingLog();
    EXPECT_EQ(log.text(), "Cannot write the timing log /nonexistent-folder/timing.log; running without it\n");
}

}  // namespace
