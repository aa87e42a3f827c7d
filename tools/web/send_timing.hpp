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
// (readTickCount: one clock for every thread).
//
// Threads: main opens and closes it; the composition thread notes encodes,
// the network thread sends. One lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

struct SendTiming {
    std::mutex lock;              // guards the file
    std::FILE* file = nullptr;    // main opens and closes it; written by any thread under the lock
    std::atomic<bool> on{false};  // main; looked at without the lock on every frame
};

// False when the file cannot be written.
bool openSendTimingLog(SendTiming& timing, const std::string& path);
void noteEncodeTime(SendTiming& timing, uint64_t sequence, int64_t ticks);
void noteFrameSent(SendTiming& timing, uint64_t sequence, uint8_t dataSetNumber, int64_t arrivalTicks);
void closeSendTimingLog(SendTiming& timing);
