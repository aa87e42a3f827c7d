// Frame timing log, for measuring the time from a pair's arrival to its
// picture. Off unless the environment variable FANVIEW_TIMING_LOG names a
// file at start-up; then every pair shown adds one line to that file:
//
//   # ticks per second <tick frequency>          (first line)
//   <dataSetNumber> <arrival> <shown>            (one per pair shown)
//
// <arrival> is the tick count taken as the second packet's receive returned,
// <shown> the one taken as the show call returned (readTickCount, one clock
// for both threads). Display thread only.
#pragma once

#include "intake/packet.hpp"

constexpr const char* kTimingLogVariable = "FANVIEW_TIMING_LOG";

// Opens the log at `path`; null or empty leaves it off. A file that cannot
// be written is reported once, and the viewer runs on without the log.
void openFrameTimingLog(const char* path);

// After composeFrame: one line for `pair` when the log is on. Reads the clock
// only then.
void noteFrameShown(const PacketPair& pair);

// Writes out what is buffered and closes the log.
void closeFrameTimingLog();
