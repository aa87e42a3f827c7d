#include "tools/render/encoding_pipeline.hpp"

#include <functional>

#include "display/camera_panel.hpp"

namespace {

using Slot = EncodingSlot;
using SlotState = EncodingSlotState;

// The queued slot of the earliest pair. Called with the lock held.
Slot* nextQueuedSlot(EncodingPipeline& encoding)
{
    Slot* earliest = nullptr;
    for (Slot& slot : encoding.slots) {
        if (slot.state != SlotState::queued) continue;
        // Compares indexes, not places, because the ring wraps: with four slots, slot 0 may hold
        // pair 4 while slot 3 still waits with pair 3, the one that has to be written sooner.
        if (earliest == nullptr || slot.index < earliest->index) earliest = &slot;
    }
    return earliest;
}

// `composer` made on its thread's first pair, with the pipeline's colours.
Composer& pipelineComposer(const EncodingPipeline& encoding, std::unique_ptr<Composer>& composer)
{
    if (!composer) {
        composer = std::make_unique<Composer>();
        warmUpComposer(*composer);
        setComposerColours(*composer, encoding.colours);
    }
    return *composer;
}

// Reads the output's kind only: the caller alone writes to it. A pair is
// composed first, on `composer` (the encoding thread's own, made on its
// first pair).
void encodeSlot(const EncodingPipeline& encoding, Slot& slot, std::unique_ptr<Composer>& composer)
{
    if (!slot.composeFirst) {
        slot.encodedWell = encodeMosaic(*encoding.output, slot.frame, slot.encoded, slot.error);
        return;
    }
    composePairAfter(pipelineComposer(encoding, composer), slot.geometryBefore, *slot.pair, blackPanel);
    slot.encodedWell = encodeMosaic(*encoding.output, composer->mosaic, slot.encoded, slot.error);
}

// An encoder thread: takes queued slots until stopped.
void encodeQueued(EncodingPipeline& encoding)
{
    std::unique_ptr<Composer> composer;
    std::unique_lock<std::mutex> held(encoding.lock);
    while (!encoding.stopping) {
        Slot* slot = nextQueuedSlot(encoding);
        if (slot == nullptr) {
            // The loop looks at the stop flag and the slots again after waking, so a wakeup
            // without work does no harm.
            encoding.changed.wait(held);
            continue;
        }
        // Set under the lock, so that no other encoder takes the same slot. From here until the
        // state is encoded, the slot's contents belong to this thread and need no lock.
        slot->state = SlotState::encoding;
        held.unlock();
        encodeSlot(encoding, *slot, composer);
        held.lock();
        slot->state = SlotState::encoded;
        // The caller's thread and idle encoders wait on the same condition; waking just one could
        // pick an encoder and leave the caller asleep.
        encoding.changed.notify_all();
    }
}

// Called on the caller's thread alone, so it takes no lock. An encoder leaves its error in the
// slot, and writeReady brings it here.
void fail(EncodingPipeline& encoding, const std::string& error)
{
    encoding.failed = true;
    encoding.failure = error;
}

// Writes the encoded pairs that are next in order and frees their slots;
// false once a pair failed.
bool writeReady(EncodingPipeline& encoding)
{
    while (!encoding.failed && encoding.written < encoding.queued) {
        Slot& next = encoding.slots[encoding.written % encoding.slots.size()];
        {
            std::lock_guard<std::mutex> held(encoding.lock);
            // A pair still being encoded holds back later ones that are done, which keeps the
            // output in order. This is not a failure, and the function returns true.
            if (next.state != SlotState::encoded) break;
        }
        std::string error;
        // Encoding and writing errors meet here. The slot is then not freed and written does not
        // advance; as failed stays set, later calls write nothing more.
        if (!next.encodedWell)
            fail(encoding, next.error);
        else if (!writeMosaic(*encoding.output, next.index, next.dataSetNumber, next.encoded, error))
            fail(encoding, error);
        if (encoding.failed) break;
        {
            std::lock_guard<std::mutex> held(encoding.lock);
            // The lock was released during the write, so encoders went on working meanwhile.
            next.state = SlotState::free;
        }
        ++encoding.written;
    }
    return !encoding.failed;
}

// Waits until the pairs up to `count` are written, writing them as they come.
bool waitUntilWritten(EncodingPipeline& encoding, uint64_t count)
{
    // count must not exceed queued: beyond that, the next slot would hold no pair for an encoder
    // to finish, and the wait would not end.
    while (writeReady(encoding) && encoding.written < count) {
        Slot& next = encoding.slots[encoding.written % encoding.slots.size()];
        std::unique_lock<std::mutex> held(encoding.lock);
        encoding.changed.wait(held, [&next] { return next.state == SlotState::encoded; });
    }
    return !encoding.failed;
}

void stopEncoders(EncodingPipeline& encoding)
{
    {
        // Set under the lock, so an encoder cannot miss it between testing the flag and starting
        // to wait. An encoder finishes the slot it is on, but slots still queued are left as they
        // are.
        std::lock_guard<std::mutex> held(encoding.lock);
        encoding.stopping = true;
    }
    encoding.changed.notify_all();
    for (std::thread& encoder : encoding.encoders) encoder.join();
    encoding.encoders.clear();
}

}  // namespace

void startEncoding(EncodingPipeline& encoding, MosaicOutput& output, int threads)
{
    encoding.output = &output;
    encoding.onCallersThread = threads <= 1;
    encoding.stopping = false;
    encoding.queued = 0;
    encoding.written = 0;
    encoding.failed = false;
    encoding.failure.clear();
    // Two slots a thread let one pair wait while another is encoded: 4 threads get 8 slots. The
    // size is settled before the threads start, because they hold pointers into the slots.
    encoding.slots.resize(encoding.onCallersThread ? 1 : static_cast<size_t>(2 * threads));
    if (encoding.onCallersThread) return;
    // The threads work on this very object, so it must stay in place until they are joined.
    for (int k = 0; k < threads; ++k) encoding.encoders.emplace_back(encodeQueued, std::ref(encoding));
}

namespace {

// threads 1: one slot, encoded and written at once.
bool encodeAndWriteHere(EncodingPipeline& encoding, const cv::Mat& mosaic, uint64_t index, uint8_t dataSetNumber,
                        std::string& error)
{
    // Lends its buffer for the encoded bytes, reused from call to call. The mosaic is encoded
    // straight from the caller's image, without a copy.
    Slot& slot = encoding.slots.front();
    slot.index = index;
    slot.dataSetNumber = dataSetNumber;
    if (!encodeMosaic(*encoding.output, mosaic, slot.encoded, error) ||
        !writeMosaic(*encoding.output, index, dataSetNumber, slot.encoded, error)) {
        fail(encoding, error);
        return false;
    }
    ++encoding.queued;
    ++encoding.written;
    return true;
}

// The slot of the next pair, once its last pair is written; null after a failure.
Slot* nextFreeSlot(EncodingPipeline& encoding, std::string& error)
{
    const uint64_t slotCount = encoding.slots.size();
    // The slot was last used slotCount pairs ago, so that pair must be written first. With 8 slots
    // and 10 pairs queued, 3 must be written, which frees slot 2, the one that 10 % 8 selects.
    // While the ring is not yet full the count is 0 and nothing is waited for.
    if (!waitUntilWritten(encoding, encoding.queued >= slotCount ? encoding.queued - slotCount + 1 : 0)) {
        error = encoding.failure;
        return nullptr;
    }
    return &encoding.slots[encoding.queued % slotCount];
}

// Hands the filled slot to the encoders, then writes what is ready.
bool queueSlot(EncodingPipeline& encoding, Slot& slot, uint64_t index, uint8_t dataSetNumber, std::string& error)
{
    {
        std::lock_guard<std::mutex> held(encoding.lock);
        slot.index = index;
        slot.dataSetNumber = dataSetNumber;
        // This state hands the slot over: encoders pass by a slot that is not queued, so its
        // contents could be filled without the lock before this.
        slot.state = SlotState::queued;
    }
    encoding.changed.notify_all();
    // Counted before writeReady, which looks no further than queued and could otherwise not write
    // this pair yet.
    ++encoding.queued;
    if (!writeReady(encoding)) {
        error = encoding.failure;
        return false;
    }
    return true;
}

}  // namespace

bool queueMosaic(EncodingPipeline& encoding, const cv::Mat& mosaic, uint64_t index, uint8_t dataSetNumber,
                 std::string& error)
{
    if (encoding.onCallersThread) return encodeAndWriteHere(encoding, mosaic, index, dataSetNumber, error);
    Slot* slot = nextFreeSlot(encoding, error);
    if (slot == nullptr) return false;
    slot->composeFirst = false;
    // Copied because encoding goes on after the return, when the caller may draw the next mosaic
    // into the same image.
    mosaic.copyTo(slot->frame);
    return queueSlot(encoding, *slot, index, dataSetNumber, error);
}

bool queuePair(EncodingPipeline& encoding, const PacketPair& pair, const FanGeometry& geometryBefore, uint64_t index,
               std::string& error)
{
    const uint8_t dataSetNumber = headerOf(pair.first).dataSetNumber;
    if (encoding.onCallersThread) {
        composePairAfter(pipelineComposer(encoding, encoding.callersComposer), geometryBefore, pair, blackPanel);
        return encodeAndWriteHere(encoding, encoding.callersComposer->mosaic, index, dataSetNumber, error);
    }
    Slot* slot = nextFreeSlot(encoding, error);
    if (slot == nullptr) return false;
    slot->composeFirst = true;
    if (!slot->pair) slot->pair = std::make_unique<PacketPair>();
    *slot->pair = pair;
    slot->geometryBefore = geometryBefore;
    return queueSlot(encoding, *slot, index, dataSetNumber, error);
}

uint64_t mosaicsWritten(const EncodingPipeline& encoding) { return encoding.written; }

bool finishEncoding(EncodingPipeline& encoding, std::string& error)
{
    if (!encoding.onCallersThread) {
        // The result is not tested here, because the encoders must be stopped after a failure too;
        // the failure is reported below.
        waitUntilWritten(encoding, encoding.queued);
        stopEncoders(encoding);
    }
    if (encoding.failed) error = encoding.failure;
    return !encoding.failed;
}

EncodingPipeline::~EncodingPipeline()
{
    // For a pipeline dropped without finishEncoding: destroying a thread that was not joined ends
    // the program. Pairs not yet written are given up. After finishEncoding the list is empty and
    // nothing is left to do.
    if (!encoders.empty()) stopEncoders(*this);
}
