// Fuzz target: what fanview-web --capture does to a file it is handed. The
// input is the file's bytes (any pcap or pcapng, or none), so a finding is a
// file that can be handed to fanview-web as it is.
//
// The file is written in three pieces, as a capture still being recorded
// grows: the index is opened on the first piece (or, when that is no capture
// yet, on the whole file, as a server started later would), with the two
// fetch readers, and extended after each piece; every pair it gains is
// fetched back at once, by the reader its number falls to. The cuts are
// anywhere past the pcap file header, taken from a hash of the input, so
// they fall inside records, between fragments and between a pair's packets.
//
// Besides the sanitizers, a broken promise aborts with a message:
//   - an index that opens names a file its readers open too; a refusal
//     names the file;
//   - every pair indexed is fetched back, the datagrams those the index
//     read (the headers it kept, the times) and a complete pair under the
//     viewer's rules on the whole datagrams, not only their headers;
//   - the index grown piece by piece is the index of the whole file read
//     at once (the same pairs in the same places, the same counts), and a
//     look with no growth finds nothing new;
//   - every pair is fetched again, last first, as a review stepping back
//     does.
//
// The file lives in a folder of the process's own in the system's temporary
// folder, removed at exit.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_target.hpp"
#include "tools/traffic/capture_index.hpp"

namespace {

namespace fs = std::filesystem;

constexpr size_t kPcapFileHeaderBytes = 24;
constexpr size_t kFetchReaders = 2;  // as fanview-web opens them (capture_source.cpp)

fs::path scratchFolder;
std::string capturePath;

struct CaptureRunTotals {
    int pieces = 0;
    size_t pairs = 0;
    size_t fetches = 0;
    bool opened = false;
};
CaptureRunTotals totals;

[[noreturn]] void brokenPromise(const std::string& what)
{
    std::fprintf(stderr, "capture path: %s\n", what.c_str());
    std::abort();
}

void removeScratchFolder()
{
    std::error_code ignored;
    fs::remove_all(scratchFolder, ignored);
}

// Writes `bytes` at the end of the capture (from its start when `fresh`).
void writeCapture(const uint8_t* bytes, size_t length, bool fresh)
{
    std::FILE* file = std::fopen(capturePath.c_str(), fresh ? "wb" : "ab");
    if (file == nullptr) brokenPromise("cannot write " + capturePath);
    const bool written = length == 0 || std::fwrite(bytes, 1, length, file) == length;
    if (std::fclose(file) != 0 || !written) brokenPromise("cannot write " + capturePath);
}

uint64_t fnv1a(const uint8_t* data, size_t size)
{
    uint64_t hash = 0xcbf29ce484222325u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3u;
    return hash;
}

// Where the file's pieces end: two cuts past the file header, then its end.
std::vector<size_t> pieceEnds(const uint8_t* data, size_t size)
{
    if (size <= kPcapFileHeaderBytes) return {size};
    const uint64_t hash = fnv1a(data, size);
    const size_t first = kPcapFileHeaderBytes + static_cast<size_t>(hash % (size - kPcapFileHeaderBytes + 1));
    const size_t second = first + static_cast<size_t>((hash >> 32) % (size - first + 1));
    return {first, second, size};
}

// The 19 header bytes as sent: headers compared byte for byte (a NaN angle included).
std::vector<uint8_t> headerBytes(const PacketHeader& header)
{
    std::vector<uint8_t> bytes(kPacketHeaderSize);
    encodeHeader(header, bytes.data());
    return bytes;
}

bool sameGeometry(const FanGeometry& a, const FanGeometry& b)
{
    return a.sampleCount == b.sampleCount && a.beamCount == b.beamCount &&
           std::memcmp(&a.halfAngleDeg, &b.halfAngleDeg, sizeof a.halfAngleDeg) == 0;
}

bool samePlace(const DatagramPlace& a, const DatagramPlace& b) { return a.from == b.from && a.at == b.at; }

bool sameEntry(const IndexedPair& a, const IndexedPair& b)
{
    return samePlace(a.firstPlace, b.firstPlace) && samePlace(a.secondPlace, b.secondPlace) &&
           a.firstTimeNs == b.firstTimeNs && a.secondTimeNs == b.secondTimeNs &&
           headerBytes(a.first) == headerBytes(b.first) && headerBytes(a.second) == headerBytes(b.second) &&
           sameGeometry(a.geometryBefore, b.geometryBefore);
}

bool sameCounts(const PairingCounts& a, const PairingCounts& b)
{
    return a.steps.complete == b.steps.complete && a.steps.skippedForSync == b.steps.skippedForSync &&
           a.steps.mismatched == b.steps.mismatched && a.steps.imageBlockTooLarge == b.steps.imageBlockTooLarge &&
           a.timedOut == b.timedOut && a.unpairedAtEnd == b.unpairedAtEnd;
}

// A datagram fetched back holds the header the index kept for it.
void checkHeader(const SensorDatagram& datagram, const PacketHeader& indexed, uint64_t number, const char* which)
{
    PacketHeader fetched;
    if (!decodeHeader(datagram.bytes.data(), datagram.bytes.size(), fetched) ||
        headerBytes(fetched) != headerBytes(indexed))
        brokenPromise("pair " + std::to_string(number) + ": the " + which +
                      " datagram fetched back is not the one indexed");
}

// Fetches pair `number` as a server worker does, and checks it.
void fetchPair(SensorTraffic& reader, const std::vector<IndexedPair>& pairs, uint64_t number)
{
    SensorDatagram first;
    SensorDatagram second;
    std::string error;
    const IndexedPair& entry = pairs[number];
    if (!readIndexedPair(reader, entry, first, second, error))
        brokenPromise("pair " + std::to_string(number) + " of " + std::to_string(pairs.size()) +
                      " indexed cannot be fetched: " + error);
    checkHeader(first, entry.first, number, "first");
    checkHeader(second, entry.second, number, "second");
    // As a receive would hold them: at most a packet buffer's bytes.
    const size_t firstLength = std::min(first.bytes.size(), static_cast<size_t>(kPacketCapacity));
    const size_t secondLength = std::min(second.bytes.size(), static_cast<size_t>(kPacketCapacity));
    if (checkPair(first.bytes.data(), firstLength, second.bytes.data(), secondLength) != PairCheck::complete)
        brokenPromise("pair " + std::to_string(number) + " indexed breaks the pair rules on its whole datagrams");
    ++totals.fetches;
}

// The index of the whole file read at once.
void indexWholeFile(std::vector<IndexedPair>& pairs, PairingCounts& counts)
{
    CaptureIndexer indexer;
    std::string error;
    if (!openCaptureIndexer(indexer, capturePath, error))
        brokenPromise("the whole file does not open, though its first pieces did: " + error);
    extendCaptureIndex(indexer, wallClockNs(), pairs, nullptr);
    counts = countsIfEndedNow(indexer.pairing);
    closeCaptureIndexer(indexer);
}

void runCapture(const uint8_t* data, size_t size)
{
    const std::vector<size_t> ends = pieceEnds(data, size);
    size_t piece = 0;
    writeCapture(data, ends[0], true);
    CaptureIndexer indexer;
    std::string error;
    // Not a capture yet: a server started once the whole file is there.
    while (!openCaptureIndexer(indexer, capturePath, error)) {
        if (error.find(capturePath) == std::string::npos) brokenPromise("a refusal that does not name the file: " + error);
        if (++piece == ends.size()) return;
        writeCapture(data + ends[piece - 1], ends[piece] - ends[piece - 1], false);
        error.clear();
    }
    totals.opened = true;
    SensorTraffic readers[kFetchReaders];
    for (SensorTraffic& reader : readers)
        if (!openPairReader(reader, capturePath, error)) brokenPromise("a fetch reader does not open: " + error);

    std::vector<IndexedPair> pairs;
    for (;;) {
        const size_t before = pairs.size();
        extendCaptureIndex(indexer, wallClockNs(), pairs, nullptr);
        ++totals.pieces;
        for (uint64_t number = before; number < pairs.size(); ++number)
            fetchPair(readers[number % kFetchReaders], pairs, number);
        if (++piece == ends.size()) break;
        writeCapture(data + ends[piece - 1], ends[piece] - ends[piece - 1], false);
    }
    const size_t grown = pairs.size();
    extendCaptureIndex(indexer, wallClockNs(), pairs, nullptr);
    if (pairs.size() != grown) brokenPromise("a look with no growth found new pairs");
    const PairingCounts counts = countsIfEndedNow(indexer.pairing);
    totals.pairs = pairs.size();

    std::vector<IndexedPair> whole;
    PairingCounts wholeCounts;
    indexWholeFile(whole, wholeCounts);
    if (whole.size() != pairs.size())
        brokenPromise("grown piece by piece the index holds " + std::to_string(pairs.size()) +
                      " pairs, read at once " + std::to_string(whole.size()));
    for (size_t number = 0; number < pairs.size(); ++number)
        if (!sameEntry(pairs[number], whole[number]))
            brokenPromise("pair " + std::to_string(number) + " differs between the index grown and read at once");
    if (!sameCounts(counts, wholeCounts)) brokenPromise("the pairing counts differ between the index grown and read at once");

    for (uint64_t number = pairs.size(); number-- > 0;) fetchPair(readers[0], pairs, number);

    for (SensorTraffic& reader : readers) closeSensorTraffic(reader);
    closeCaptureIndexer(indexer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    scratchFolder = fs::temp_directory_path() / ("fanview-capture-fuzz-" + std::to_string(getpid()));
    fs::create_directories(scratchFolder);
    capturePath = (scratchFolder / "capture.pcap").string();
    std::atexit(removeScratchFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    totals = CaptureRunTotals{};
    runCapture(data, size);
    return 0;
}

std::string lastRunSummary()
{
    if (!totals.opened) return "not a capture";
    return std::to_string(totals.pairs) + " pairs indexed in " + std::to_string(totals.pieces) + " looks, " +
           std::to_string(totals.fetches) + " fetches";
}
