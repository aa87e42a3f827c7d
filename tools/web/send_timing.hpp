// Timing log for benchmarks (--timing-log FILE). Off unless opened; then:
//
//   # ticks per second <tick frequency>     (first line)
//   encode <sequence> <ticks>                          (one per mosaic: cv::imencode)
//   sent <sequence> <dataSetNumber> <arrival> <sent>   (one per JPEG sent to a client)
//
// <sequence> is the stream frame's (frame_stream.hpp).
//
// <arrival> is the tick count as the pair's second packet was received,
// <sent> the one as the last byte of its JPEG went to the client's socket
// (readTickCount: one clock for every thread). Any thread; one lock.
#pragma once

#include <cstdint>
#include <string>

// False when the file cannot be written.
bool openSendTimingLog(const std::string& path);
bool sendTimingOn();
void noteEncodeTime(uint64_t sequence, int64_t ticks);
void noteFrameSent(uint64_t sequence, uint8_t dataSetNumber, int64_t arrivalTicks);
void closeSendTimingLog();
