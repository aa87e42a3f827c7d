#include "tools/web/frame_stream.hpp"

#include <condition_variable>
#include <mutex>

#include "display/frame_composition.hpp"

namespace {

// Guards everything below; held only to swap or copy a pointer and a few
// numbers, never while encoding or sending.
std::mutex streamLock;
std::condition_variable newFrame;
StreamFrame latest;
bool closed = false;

std::mutex buildLock;

}  // namespace

uint64_t publishStreamFrame(EncodedImage jpeg, int64_t arrivalTicks, const FramePair& pair)
{
    uint64_t sequence = 0;
    {
        std::lock_guard<std::mutex> lock(streamLock);
        latest.jpeg = std::move(jpeg);
        sequence = ++latest.sequence;
        latest.arrivalTicks = arrivalTicks;
        latest.dataSetNumber = pair.first.dataSetNumber;
        latest.pair = pair;
    }
    newFrame.notify_all();
    return sequence;
}

StreamFrame waitForStreamFrame(uint64_t afterSequence, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(streamLock);
    newFrame.wait_for(lock, timeout, [afterSequence] { return closed || latest.sequence > afterSequence; });
    return latest;
}

void closeFrameStream()
{
    {
        std::lock_guard<std::mutex> lock(streamLock);
        closed = true;
    }
    newFrame.notify_all();
}

bool frameStreamClosed()
{
    std::lock_guard<std::mutex> lock(streamLock);
    return closed;
}

std::mutex& mosaicBuildLock() { return buildLock; }

cv::Mat snapshotMosaic()
{
    std::lock_guard<std::mutex> lock(buildLock);
    return viewerMosaic().clone();
}

void resetFrameStream()
{
    std::lock_guard<std::mutex> lock(streamLock);
    latest = StreamFrame{};
    closed = false;
}
