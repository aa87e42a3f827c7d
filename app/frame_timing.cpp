/*
 * Writes an optional text log of when pairs arrived and were shown; the stream's open state is the
 * on/off switch that later calls test.
 */
#include "app/frame_timing.hpp"

#include <fstream>
#include <iostream>

#include "platform/clock.hpp"

namespace {

std::ofstream timingLog;  // buffered; written out at close

}  // namespace

void openFrameTimingLog(const char* path)
{
    if (path == nullptr || *path == '\0') return;
    timingLog.open(path, std::ios::out | std::ios::trunc);
    if (!timingLog) {
        std::clog << "Cannot write the timing log " << path << "; running without it" << std::endl;
        return;
    }
    timingLog << "# ticks per second " << static_cast<int64_t>(readTickFrequency()) << '\n';
}

void noteFrameShown(const PacketPair& pair)
{
    if (!timingLog.is_open()) return;
    // Taken before the header is decoded and the line is formatted, so that neither adds to the
    // time.
    const int64_t shown = readTickCount();
    const int number = headerOf(pair.first).dataSetNumber;
    timingLog << number << ' ' << pair.second.arrivalTicks << ' ' << shown << '\n';
}

void closeFrameTimingLog()
{
    if (timingLog.is_open()) timingLog.close();
}
