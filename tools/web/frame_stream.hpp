// Fan-out of the encoded mosaic to the stream's clients. The composition
// loop publishes each mosaic's JPEG once; every client's thread waits for a
// newer one and sends the latest, so a slow client skips frames and neither
// the composition nor the receiver ever waits for a client.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "intake/packet.hpp"

using EncodedImage = std::shared_ptr<const std::vector<unsigned char>>;

// The pair a picture shows, as /frame.jpg's headers tell it.
struct FramePair {
    uint64_t number = 0;  // pair_source.hpp's numbering
    double seconds = 0.0;  // from the origin
    int64_t timeNs = 0;    // its second datagram's arrival, nanoseconds since 1970 UTC
    PacketHeader first;    // the first packet's header: the geometry the picture is drawn with
};

struct StreamFrame {
    EncodedImage jpeg;         // null until the first mosaic
    uint64_t sequence = 0;     // 0 before the first mosaic, then 1, 2, ...
    int64_t arrivalTicks = 0;  // readTickCount() as its pair's last packet arrived
    uint8_t dataSetNumber = 0;
    FramePair pair;
};

// Composition thread: the newest frame; the previous one lives on while a
// client still sends it. Returns the new frame's sequence.
uint64_t publishStreamFrame(EncodedImage jpeg, int64_t arrivalTicks, const FramePair& pair);

// Client threads: waits up to `timeout` for a frame newer than
// `afterSequence` and returns the latest frame, newer or not (null jpeg
// before the first). Returns at once once the stream is closed.
StreamFrame waitForStreamFrame(uint64_t afterSequence, std::chrono::milliseconds timeout);

// Shutdown: wakes every waiting client; waits return at once from then on.
void closeFrameStream();
bool frameStreamClosed();

// The composition thread holds this lock while it builds the viewer's mosaic
// (display/frame_composition.hpp), so a snapshot never sees half a picture.
std::mutex& mosaicBuildLock();

// Server threads: a copy of the last mosaic composed; empty before the first.
cv::Mat snapshotMosaic();

// No frame, open (tests).
void resetFrameStream();
