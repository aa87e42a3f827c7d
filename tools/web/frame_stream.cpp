#include "tools/web/frame_stream.hpp"

uint64_t publishStreamFrame(FrameStream& stream, EncodedImage jpeg, int64_t arrivalTicks, const FramePair& pair)
{
    uint64_t sequence = 0;
    {
        std::lock_guard<std::mutex> lock(stream.lock);
        StreamFrame& latest = stream.latest;
        latest.jpeg = std::move(jpeg);
        sequence = ++latest.sequence;
        latest.arrivalTicks = arrivalTicks;
        latest.dataSetNumber = pair.first.dataSetNumber;
        latest.pair = pair;
    }
    stream.newFrame.notify_all();
    return sequence;
}

StreamFrame waitForStreamFrame(FrameStream& stream, uint64_t afterSequence, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(stream.lock);
    // The condition is tested before sleeping: a client that saw 5 while 8 is latest gets 8 at
    // once. After a time-out the sequence tells the caller whether the frame is new.
    stream.newFrame.wait_for(
        lock, timeout, [&stream, afterSequence] { return stream.closed || stream.latest.sequence > afterSequence; });
    return stream.latest;
}

void closeFrameStream(FrameStream& stream)
{
    {
        std::lock_guard<std::mutex> lock(stream.lock);
        // Set under the lock, so a client between its test and its sleep cannot miss the wake-up.
        stream.closed = true;
    }
    stream.newFrame.notify_all();
}

bool frameStreamClosed(FrameStream& stream)
{
    std::lock_guard<std::mutex> lock(stream.lock);
    return stream.closed;
}

bool streamJpegWanted(FrameStream& stream)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(stream.lock);
    return stream.clients > 0 || (stream.jpegAsked && now - stream.jpegAskedAt < kJpegAskedRecently);
}

void noteFrameStreamClients(FrameStream& stream, int clients)
{
    std::lock_guard<std::mutex> lock(stream.lock);
    stream.clients = clients;
}

void noteStreamJpegAsked(FrameStream& stream)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(stream.lock);
    stream.jpegAsked = true;
    stream.jpegAskedAt = now;
}

void attachStreamJpeg(FrameStream& stream, uint64_t sequence, EncodedImage jpeg)
{
    {
        std::lock_guard<std::mutex> lock(stream.lock);
        if (stream.latest.sequence != sequence || stream.latest.jpeg != nullptr) return;
        stream.latest.jpeg = std::move(jpeg);
    }
    stream.newFrame.notify_all();
}
