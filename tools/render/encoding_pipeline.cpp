#include "tools/render/encoding_pipeline.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// free: the caller's, to fill. queued: waits for an encoder. encoding: an
// encoder's. encoded: the caller's again, to write (a PNG) and free.
enum class SlotState { free, queued, encoding, encoded };

struct Slot {
    cv::Mat frame;  // the mosaic's copy; storage kept
    uint64_t index = 0;
    uint8_t dataSetNumber = 0;
    SlotState state = SlotState::free;
    std::vector<uint8_t> png;  // storage kept
    bool encodedWell = false;
    std::string error;  // when not encodedWell
};

struct Encoding {
    MosaicOutput* output = nullptr;
    bool onCallersThread = true;
    std::vector<Slot> slots;  // pair k in slot k % size
    std::vector<std::thread> encoders;
    std::mutex lock;                  // guards the slots' states, nextToEncode and stopping
    std::condition_variable changed;  // a slot changed state, or stopping was set
    uint64_t nextToEncode = 0;        // a video's next frame
    bool stopping = false;
    // The caller's alone.
    uint64_t queued = 0;
    uint64_t written = 0;
    bool failed = false;
    std::string failure;
};

Encoding encoding;

// A PNG: the queued slot of the earliest pair. A video: the next frame's slot
// once it is queued. Called with the lock held.
Slot* nextQueuedSlot()
{
    Slot* earliest = nullptr;
    for (Slot& slot : encoding.slots) {
        if (slot.state != SlotState::queued) continue;
        if (encoding.output->video && slot.index != encoding.nextToEncode) continue;
        if (earliest == nullptr || slot.index < earliest->index) earliest = &slot;
    }
    return earliest;
}

void encodeSlot(Slot& slot)
{
    if (encoding.output->video) {
        slot.encodedWell = encodeMosaic(*encoding.output, slot.frame, slot.png, slot.error) &&
                           writeVideoFrame(*encoding.output, slot.png, slot.error);
        return;
    }
    slot.encodedWell = encodePng(slot.frame, slot.png, slot.error);
}

// An encoder thread: takes queued slots until stopped.
void encodeQueued()
{
    std::unique_lock<std::mutex> held(encoding.lock);
    while (!encoding.stopping) {
        Slot* slot = nextQueuedSlot();
        if (slot == nullptr) {
            encoding.changed.wait(held);
            continue;
        }
        slot->state = SlotState::encoding;
        held.unlock();
        encodeSlot(*slot);
        held.lock();
        slot->state = SlotState::encoded;
        if (encoding.output->video) ++encoding.nextToEncode;
        encoding.changed.notify_all();
    }
}

void fail(const std::string& error)
{
    encoding.failed = true;
    encoding.failure = error;
}

// Writes the encoded pairs that are next in order and frees their slots;
// false once a pair failed.
bool writeReady()
{
    while (!encoding.failed && encoding.written < encoding.queued) {
        Slot& next = encoding.slots[encoding.written % encoding.slots.size()];
        {
            std::lock_guard<std::mutex> held(encoding.lock);
            if (next.state != SlotState::encoded) break;
        }
        std::string error;
        if (!next.encodedWell)
            fail(next.error);
        else if (!encoding.output->video &&
                 !writePngFile(*encoding.output, next.index, next.dataSetNumber, next.png, error))
            fail(error);
        if (encoding.failed) break;
        {
            std::lock_guard<std::mutex> held(encoding.lock);
            next.state = SlotState::free;
        }
        ++encoding.written;
    }
    return !encoding.failed;
}

// Waits until the pairs up to `count` are written, writing them as they come.
bool waitUntilWritten(uint64_t count)
{
    while (writeReady() && encoding.written < count) {
        Slot& next = encoding.slots[encoding.written % encoding.slots.size()];
        std::unique_lock<std::mutex> held(encoding.lock);
        encoding.changed.wait(held, [&next] { return next.state == SlotState::encoded; });
    }
    return !encoding.failed;
}

void stopEncoders()
{
    {
        std::lock_guard<std::mutex> held(encoding.lock);
        encoding.stopping = true;
    }
    encoding.changed.notify_all();
    for (std::thread& encoder : encoding.encoders) encoder.join();
    encoding.encoders.clear();
}

}  // namespace

void startEncoding(MosaicOutput& output, int threads)
{
    encoding.output = &output;
    encoding.onCallersThread = threads <= 1;
    encoding.nextToEncode = 0;
    encoding.stopping = false;
    encoding.queued = 0;
    encoding.written = 0;
    encoding.failed = false;
    encoding.failure.clear();
    encoding.slots.resize(encoding.onCallersThread ? 1 : static_cast<size_t>(2 * threads));
    if (encoding.onCallersThread) return;
    const int encoders = output.video ? 1 : threads;
    for (int k = 0; k < encoders; ++k) encoding.encoders.emplace_back(encodeQueued);
}

bool queueMosaic(const cv::Mat& mosaic, uint64_t index, uint8_t dataSetNumber, std::string& error)
{
    if (encoding.onCallersThread) {
        // One slot, encoded and written at once.
        Slot& slot = encoding.slots.front();
        slot.index = index;
        slot.dataSetNumber = dataSetNumber;
        if (!encoding.output->video) {
            if (!encodePng(mosaic, slot.png, error) ||
                !writePngFile(*encoding.output, index, dataSetNumber, slot.png, error)) {
                fail(error);
                return false;
            }
        } else if (!encodeMosaic(*encoding.output, mosaic, slot.png, error) ||
                   !writeVideoFrame(*encoding.output, slot.png, error)) {
            fail(error);
            return false;
        }
        ++encoding.queued;
        ++encoding.written;
        return true;
    }
    // The slot's last pair must be written before it takes this one.
    const uint64_t slotCount = encoding.slots.size();
    if (!waitUntilWritten(encoding.queued >= slotCount ? encoding.queued - slotCount + 1 : 0)) {
        error = encoding.failure;
        return false;
    }
    Slot& slot = encoding.slots[encoding.queued % slotCount];
    mosaic.copyTo(slot.frame);
    {
        std::lock_guard<std::mutex> held(encoding.lock);
        slot.index = index;
        slot.dataSetNumber = dataSetNumber;
        slot.state = SlotState::queued;
    }
    encoding.changed.notify_all();
    ++encoding.queued;
    if (!writeReady()) {
        error = encoding.failure;
        return false;
    }
    return true;
}

uint64_t mosaicsWritten() { return encoding.written; }

bool finishEncoding(std::string& error)
{
    if (!encoding.onCallersThread) {
        waitUntilWritten(encoding.queued);
        stopEncoders();
    }
    if (encoding.failed) error = encoding.failure;
    return !encoding.failed;
}
