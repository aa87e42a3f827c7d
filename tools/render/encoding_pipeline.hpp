// Rendered mosaics encoded on other threads. The caller queues the pairs in
// order, or mosaics it composed itself; encoder threads compose each queued
// pair alone after the geometry in force before it (composePairAfter, the
// same picture as composing the run in order) in the pipeline's colours,
// and turn the pictures into PNG files or a video's JPEG frames several at
// a time, while the caller writes them in the pairs' order
// (tools/render/mosaic_output.hpp): each picture is encoded alone, so the
// output is the same whatever the number of threads.
//
// An EncodingPipeline is a value the program creates, starts, feeds and
// finishes; several may run at once (an export beside other work). All its
// calls come from one thread, the caller's; only the composing and encoding
// run on its own threads, each with a composer of its own. The copies keep
// their storage from pair to pair; at most 2 x threads wait at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "display/frame_composition.hpp"
#include "intake/packet.hpp"
#include "tools/render/mosaic_output.hpp"

// free: the caller's, to fill. queued: waits for an encoder. encoding: an
// encoder's. encoded: the caller's again, to write and free.
enum class EncodingSlotState { free, queued, encoding, encoded };

struct EncodingSlot {
    // A pair to compose, or a mosaic the caller composed.
    bool composeFirst = false;
    std::unique_ptr<PacketPair> pair;  // a copy; taken on first use, kept
    FanGeometry geometryBefore;
    cv::Mat frame;  // the mosaic's copy; storage kept
    uint64_t index = 0;
    uint8_t dataSetNumber = 0;
    EncodingSlotState state = EncodingSlotState::free;
    std::vector<uint8_t> encoded;  // a PNG file or a JPEG frame; storage kept
    bool encodedWell = false;
    std::string error;  // when not encodedWell
};

// Written only by the functions below.
struct EncodingPipeline {
    // The colours pairs are composed with (a palette through a window);
    // the caller sets them before startEncoding, the encoders only read them.
    ColourTable colours = jetColours();
    MosaicOutput* output = nullptr;
    bool onCallersThread = true;
    std::vector<EncodingSlot> slots;  // pair k in slot k % size
    std::vector<std::thread> encoders;
    std::mutex lock;                  // guards the slots' states and stopping
    std::condition_variable changed;  // a slot changed state, or stopping was set
    bool stopping = false;
    // The caller's alone.
    uint64_t queued = 0;
    uint64_t written = 0;
    bool failed = false;
    std::string failure;
    std::unique_ptr<Composer> callersComposer;  // threads 1: pairs are composed on the caller's thread

    EncodingPipeline() = default;
    EncodingPipeline(const EncodingPipeline&) = delete;
    EncodingPipeline& operator=(const EncodingPipeline&) = delete;
    ~EncodingPipeline();  // stops encoders a failure left running
};

// Starts the encoders for `output`, which stays open until finishEncoding.
// threads 1 encodes on the caller's thread, as the tool did on one core.
void startEncoding(EncodingPipeline& pipeline, MosaicOutput& output, int threads);

// Queues `mosaic` as the pair rendered as number `index` (counted from 0 in
// the order of the calls), waiting while every copy is taken, and writes
// the files that are ready. False once a file could not be encoded or
// written (with `error`): nothing after it is written.
bool queueMosaic(EncodingPipeline& pipeline, const cv::Mat& mosaic, uint64_t index, uint8_t dataSetNumber,
                 std::string& error);

// Queues the pair rendered as number `index`, to be composed after
// `geometryBefore` (the geometry in force before it; all zero before the
// first pair) with a black camera panel, then encoded; otherwise as
// queueMosaic. The pair is copied: the caller may reuse it at once.
bool queuePair(EncodingPipeline& pipeline, const PacketPair& pair, const FanGeometry& geometryBefore, uint64_t index,
               std::string& error);

// Pairs written so far, in order (the progress bar).
uint64_t mosaicsWritten(const EncodingPipeline& pipeline);

// Waits until every queued mosaic is written (or a write failed), then stops
// the encoders. False as for queueMosaic.
bool finishEncoding(EncodingPipeline& pipeline, std::string& error);
