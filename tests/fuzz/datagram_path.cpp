// Fuzz target: the whole path a datagram from the sensor's network takes
// through the viewer, with the viewer's own code and no window or socket.
//
// The input is an arbitrary sequence of records, each a 2-byte little-endian
// length L followed by
//   L <= 65507       a datagram of the next L bytes (fewer when the input
//                    ends first); 65507 is the largest UDP payload over IPv4
//   L == 65534       no datagram: the display loop misses its next look at
//                    the ring, so pairs pile up and the receiver meets a full
//                    ring
//   any other L      no datagram: a failed receive (time-out)
//
// The datagrams go through the receiver's passes (receivePair: header, pair
// rules, the log lines for dropped packets, publishPair into the ring).
// After every pass the display loop takes at most one published pair and
// runs its steps without a window: buildMosaic (geometry check, table
// rebuild, resampling, colouring, markers, layout), with the black camera
// panel, and logCalibrationPoint with the calibration log running.
//
// Every input starts from the program's start state (empty ring with zeroed
// buffers, geometry all zero, a new calibration run that ends with the
// input), so a run depends on its input alone. State carries across the
// datagrams of one input: the ring slots and their old bytes, the geometry
// in force, the calibration sums.
//
// A table rebuild costs 320,000 square roots and arcsines, so an input shows
// at most kMaxPairsShown pairs and the records after that are not read. The
// state a pair meets depends only on the pair before it (geometry, previous
// sampleCount) and on the three ring slots, so a handful of pairs reaches
// every state a longer stream does.
//
// "calib.csv" is written into the working directory: run the fuzzer from a
// scratch directory (scripts/fuzz does).
//
// Besides the sanitizers, every shown pair is checked against what the
// viewer promises, its mosaic against the one the image library's calls
// give (tests/support/library_mosaic); a broken promise aborts with a message. The bytes of a
// packet buffer past the received length are poisoned for AddressSanitizer,
// so reading them is a finding too.
#include "tests/fuzz/fuzz_target.hpp"

#include <sanitizer/asan_interface.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <streambuf>
#include <string>

#include <opencv2/core.hpp>

#include "display/camera_panel.hpp"
#include "display/fan_tables.hpp"
#include "display/frame_composition.hpp"
#include "intake/pair_ring.hpp"
#include "intake/receiver.hpp"
#include "outputs/calibration_log.hpp"
#include "tests/support/library_mosaic.hpp"

namespace {

constexpr uint16_t kDisplayMissesALook = 65534;
constexpr int kMaxPairsShown = 6;

// The unread part of the current input.
const uint8_t* inputNext = nullptr;
const uint8_t* inputEnd = nullptr;

int looksToMiss = 0;  // display looks still to be skipped
int pairsShown = 0;

// What the last input did, for the corpus replay.
struct DatagramRunTotals {
    int receiverPasses = 0;
    int pairsShown = 0;
    uint64_t tableBuilds = 0;
};
DatagramRunTotals totals;

// Packet buffers whose tail is poisoned; unpoisoned before anything else
// writes into the ring.
std::set<PacketBuffer*> poisonedBuffers;

// The receiver's log lines go nowhere: they are not what is tested, and
// writing them would only slow the fuzzer down.
struct DiscardingBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};
DiscardingBuffer discardingBuffer;

std::streambuf* savedClogBuffer = nullptr;

[[noreturn]] void brokenPromise(const char* what)
{
    std::fprintf(stderr, "datagram path: %s\n", what);
    std::abort();
}

// A lone byte at the end is no record.
bool inputExhausted() { return inputEnd - inputNext < 2; }

uint16_t readRecordLength()
{
    const uint16_t length = static_cast<uint16_t>(inputNext[0] | (inputNext[1] << 8));
    inputNext += 2;
    return length;
}

// `length` bytes received into `packet`; the rest of its buffer keeps the
// old bytes, which nobody may read.
void receiveInto(PacketBuffer& packet, const uint8_t* bytes, size_t length)
{
    ASAN_UNPOISON_MEMORY_REGION(packet.bytes, kPacketCapacity);
    if (length > 0) std::memcpy(packet.bytes, bytes, length);
    packet.length = static_cast<int32_t>(length);
    ASAN_POISON_MEMORY_REGION(packet.bytes + length, kPacketCapacity - length);
    poisonedBuffers.insert(&packet);
}

// The receiver's packet source: the next datagram of the input. Like a
// failed receive on the socket, a time-out record or the end of the input
// leaves the length at 0 and returns false.
bool receiveFromInput(PacketBuffer& packet)
{
    while (!inputExhausted()) {
        const uint16_t length = readRecordLength();
        if (length == kDisplayMissesALook) {
            ++looksToMiss;
            continue;
        }
        if (length > kMaxUdpPayload) break;
        const size_t available = static_cast<size_t>(inputEnd - inputNext);
        const size_t taken = length < available ? length : available;
        receiveInto(packet, inputNext, taken);
        inputNext += taken;
        return true;
    }
    receiveInto(packet, nullptr, 0);
    return false;
}

bool sameGeometry(const FanGeometry& geometry, const PacketHeader& header)
{
    return geometry.sampleCount == header.sampleCount && geometry.beamCount == header.beamCount &&
           geometry.halfAngleDeg == header.halfAngleDeg;
}

// The same frames made by the image library's calls, for comparison.
LibraryFrame libraryFrame;

// One display pass on the pair at readIndex, in the display loop's order,
// without the window, the recorder (it only writes the mosaic) and the
// status line.
void showPair()
{
    PacketPair& pair = *waitForPair();
    if (checkPair(pair) != PairCheck::complete) brokenPromise("the ring handed out a pair that breaks the pair rules");
    const PacketHeader first = headerOf(pair.first);
    const Composer& viewer = viewerComposer();
    const FanGeometry& fanGeometry = viewer.tables.geometry;
    const cv::Mat& mosaic = viewer.mosaic;
    const bool changes = !sameGeometry(fanGeometry, first);
    const uint64_t builds = viewerComposer().tables.buildCount;

    buildMosaic(pair, blackPanel);

    if (viewerComposer().tables.buildCount != builds + (changes ? 1 : 0))
        brokenPromise("the tables were not rebuilt exactly when the geometry changed");
    if (fanGeometry.sampleCount != first.sampleCount || fanGeometry.beamCount != first.beamCount ||
        !(fanGeometry.halfAngleDeg == first.halfAngleDeg ||
          (std::isnan(fanGeometry.halfAngleDeg) && std::isnan(first.halfAngleDeg))))
        brokenPromise("the geometry in force is not the first packet's");
    if (mosaic.rows != kMosaicRows || mosaic.cols != kMosaicCols || mosaic.type() != CV_8UC3)
        brokenPromise("the mosaic is not 800 x 1200, 8-bit, three channels");
    if (cv::norm(mosaic, composeWithLibrary(pair, blackPanel, viewer, libraryFrame), cv::NORM_INF) != 0.0)
        brokenPromise("the mosaic is not the one the image library's calls give");

    logCalibrationPoint(first.targetSample, first.targetValue);
    ++pairsShown;
    if (calibrationSums().pointCount != static_cast<uint32_t>(pairsShown))
        brokenPromise("a shown pair was not logged");
    releasePair();
}

bool pairWaiting() { return ringReadIndex() != ringWriteIndex(); }

void startInput(const uint8_t* data, size_t size)
{
    inputNext = data;
    inputEnd = data + size;
    looksToMiss = 0;
    pairsShown = 0;
    totals = DatagramRunTotals{};
    totals.tableBuilds = viewerComposer().tables.buildCount;
    for (PacketBuffer* buffer : poisonedBuffers) ASAN_UNPOISON_MEMORY_REGION(buffer->bytes, kPacketCapacity);
    poisonedBuffers.clear();
    resetPairRing();
    resetReceiver();
    resetFrameComposition();
    resetCalibrationLog();
    toggleCalibrationLog();  // starts a run: truncates the last input's calib.csv
}

// Runs before the static buffer above is destroyed.
void restoreClogAtExit() { std::clog.rdbuf(savedClogBuffer); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    savedClogBuffer = std::clog.rdbuf(&discardingBuffer);
    std::atexit(restoreClogAtExit);
    cv::setNumThreads(0);  // one thread: runs depend on the input alone
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    startInput(data, size);
    while (!inputExhausted() && pairsShown < kMaxPairsShown) {
        receivePair(receiveFromInput);
        ++totals.receiverPasses;
        if (looksToMiss > 0) {
            --looksToMiss;
            continue;
        }
        if (pairWaiting()) showPair();
    }
    // The display loop catches up with what was published before the input ended.
    while (pairWaiting() && pairsShown < kMaxPairsShown) showPair();
    finishCalibrationLog();  // the fit and the curve line, from whatever was logged
    totals.pairsShown = pairsShown;
    totals.tableBuilds = viewerComposer().tables.buildCount - totals.tableBuilds;
    return 0;
}

std::string lastRunSummary()
{
    return std::to_string(totals.receiverPasses) + " receiver passes, " + std::to_string(totals.pairsShown) +
           " pairs shown, " + std::to_string(totals.tableBuilds) + " table builds";
}
