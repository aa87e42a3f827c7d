// Fan-out of the encoded mosaic to the stream's clients. The composition
// loop publishes each mosaic, with its JPEG encoded once while someone
// asks for JPEGs (a stream client, or a /frame.jpg of the newest pair
// within kJpegAskedRecently); every client's thread waits for a newer one
// and sends the latest, so a slow client skips frames and neither the
// composition nor the receiver ever waits for a client.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "tools/web/pair_types.hpp"

// A /frame.jpg of the newest pair keeps the loop encoding for this long.
constexpr std::chrono::seconds kJpegAskedRecently(5);

struct StreamFrame {
    EncodedImage jpeg;         // null until the first mosaic, and while nobody asks for JPEGs
    uint64_t sequence = 0;     // 0 before the first mosaic, then 1, 2, ...
    int64_t arrivalTicks = 0;  // readTickCount() as its pair's last packet arrived
    uint8_t dataSetNumber = 0;
    FramePair pair;
};

struct FrameStream {
    // Guards the frame and the close; held only to swap or copy a pointer
    // and a few numbers, never while encoding or sending.
    std::mutex lock;
    std::condition_variable newFrame;  // a publish or the close
    StreamFrame latest;                // composition thread
    bool closed = false;               // main, at shutdown
    int clients = 0;                   // network thread: the stream's clients now
    bool jpegAsked = false;                             // workers: a /frame.jpg of the newest came
    std::chrono::steady_clock::time_point jpegAskedAt;  // workers: the last one
};

// Composition thread: the newest frame; the previous one lives on while a
// client still sends it. Returns the new frame's sequence.
uint64_t publishStreamFrame(FrameStream& stream, EncodedImage jpeg, int64_t arrivalTicks, const FramePair& pair);

// Composition thread: whether the next mosaic is to be encoded.
bool streamJpegWanted(FrameStream& stream);

// Network thread: how many clients watch the stream now.
void noteFrameStreamClients(FrameStream& stream, int clients);

// Workers: a JPEG of the newest mosaic was asked for.
void noteStreamJpegAsked(FrameStream& stream);

// Workers: gives the frame numbered `sequence` the JPEG encoded after its
// publishing, unless a newer frame came meanwhile (or it has one already).
void attachStreamJpeg(FrameStream& stream, uint64_t sequence, EncodedImage jpeg);

// Client threads: waits up to `timeout` for a frame newer than
// `afterSequence` and returns the latest frame, newer or not (null jpeg
// before the first). Returns at once once the stream is closed.
StreamFrame waitForStreamFrame(FrameStream& stream, uint64_t afterSequence, std::chrono::milliseconds timeout);

// Shutdown: wakes every waiting client; waits return at once from then on.
void closeFrameStream(FrameStream& stream);
bool frameStreamClosed(FrameStream& stream);
