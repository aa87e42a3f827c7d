// The capture index on a 1 GB capture: indexing against a plain libpcap pass
// over the same file (every record read, nothing else), the index's bytes per
// pair, the resident memory of a process holding it, and the ways of fetching
// a pair back.
//
//     capture_index_bench [--bytes N] [--keep FILE]
//
// Writes the capture (64 x 1000 pairs at 30 pairs/s, through CaptureWriter)
// into a temporary file and deletes it after. Prints one JSON object per
// figure, one a line (bench/report.py reads them). The runs take turns
// (plain, index, twice) and each keeps its faster, so the page cache and a
// burst of other work weigh on neither side alone.
//
// Sections: the command line and the figures; the capture written; the two
// passes (plain, index); the fetches; main.
#include <pcap/pcap.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "intake/packet.hpp"
#include "tools/common/command_line.hpp"
#include "tools/traffic/capture_file.hpp"
#include "tools/traffic/capture_index.hpp"

namespace {

constexpr uint16_t kBeams = 64;
constexpr uint16_t kSamples = 1000;
constexpr int64_t kPairPeriodNs = 33'333'333;  // 30 pairs/s
constexpr int kFetches = 3000;
constexpr int kRounds = 2;

constexpr const char* kSummary =
    "The capture index on a capture written for it: indexing against a plain libpcap pass over the same\n"
    "file, the index's bytes per pair, the resident memory holding it, and the ways of fetching a pair back.\n"
    "Prints one JSON object per figure, one a line.";
constexpr const char* kExitStatuses =
    "  0  every figure printed\n"
    "  1  the capture could not be written, indexed or read back\n";

struct BenchOptions {
    uint64_t bytes = uint64_t{1} << 30;  // of the capture written
    std::string keep;                   // empty: a temporary file, deleted after
};

void describeCommandLine(CLI::App& app, BenchOptions& options)
{
    prepareToolCommandLine(app, kSummary, kExitStatuses);
    app.add_option("--bytes", options.bytes, "the capture's size in bytes (default 1 GiB)")
        ->type_name("N")
        ->check(wholeNumberIn(1, UINT64_MAX, "a whole number of bytes, at least 1"));
    app.add_option("--keep", options.keep, "write the capture to FILE and keep it (default: a temporary file)")
        ->type_name("FILE");
}

// One figure, one line. Ordered: the fields print in the order given.
void printFigure(const nlohmann::ordered_json& figure)
{
    std::cout << figure.dump() << std::endl;
}

// `value` rounded to `decimals` places, as the figures are read.
double rounded(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// VmRSS of this process, kB.
long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

bool writeCapture(const std::string& path, uint64_t bytes, uint64_t& pairs)
{
    CaptureWriter writer;
    std::string error;
    if (!openCaptureWriter(writer, path, error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    std::vector<uint8_t> datagram(kPacketHeaderSize + size_t{kBeams} * kSamples);
    PacketHeader header;
    header.beamCount = kBeams;
    header.sampleCount = kSamples;
    header.halfAngleDeg = 65.0f;
    uint64_t written = 24;
    int64_t timeNs = 1'765'000'000'000'000'000;
    for (pairs = 0; written < bytes; ++pairs) {
        header.dataSetNumber = static_cast<uint8_t>(pairs);
        std::memset(datagram.data() + kPacketHeaderSize, static_cast<int>(pairs * 37), datagram.size() - kPacketHeaderSize);
        for (uint8_t position = 0; position < 2; ++position) {
            header.pairPosition = position;
            header.targetSample = static_cast<uint16_t>((pairs + position) % kSamples);
            encodeHeader(header, datagram.data());
            if (!writeDatagram(writer, timeNs + position * 1'000'000, datagram.data(), datagram.size())) return false;
            written += 16 + 42 + datagram.size();  // record header, Ethernet/IPv4/UDP, payload
        }
        timeNs += kPairPeriodNs;
    }
    return closeCaptureWriter(writer);
}

// Every record read through libpcap, nothing else. Returns seconds.
double plainPass(const std::string& path, uint64_t& records)
{
    const auto start = std::chrono::steady_clock::now();
    char message[PCAP_ERRBUF_SIZE];
    pcap_t* handle = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, message);
    if (handle == nullptr) std::exit(1);
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    records = 0;
    while (pcap_next_ex(handle, &header, &bytes) == 1) ++records;
    pcap_close(handle);
    return seconds(start);
}

double indexPass(const std::string& path, std::vector<IndexedPair>& pairs)
{
    const auto start = std::chrono::steady_clock::now();
    CaptureIndexer indexer;
    std::string error;
    if (!openCaptureIndexer(indexer, path, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    pairs.clear();
    extendCaptureIndex(indexer, wallClockNs(), pairs, nullptr);
    closeCaptureIndexer(indexer);
    return seconds(start);
}

std::vector<uint64_t> randomNumbers(size_t pairs)
{
    std::mt19937_64 random(11);
    std::vector<uint64_t> numbers(kFetches);
    for (uint64_t& number : numbers) number = random() % pairs;
    return numbers;
}

SensorTraffic openReader(const std::string& path, size_t bufferBytes)
{
    SensorTraffic reader;
    std::string error;
    if (!openPairReader(reader, path, error)) std::exit(1);
    if (bufferBytes > 0) std::setvbuf(pcap_file(reader.capture.handle), nullptr, _IOFBF, bufferBytes);
    return reader;
}

void fetchOrDie(SensorTraffic& reader, const IndexedPair& entry, SensorDatagram& first, SensorDatagram& second)
{
    std::string error;
    if (!readIndexedPair(reader, entry, first, second, error)) {
        std::fprintf(stderr, "fetch failed: %s\n", error.c_str());
        std::exit(1);
    }
}

void printFetch(const char* method, int threads, double elapsed)
{
    printFigure({{"figure", "fetch"},
                 {"method", method},
                 {"threads", threads},
                 {"fetches", kFetches},
                 {"us_per_fetch", rounded(elapsed * 1e6 / kFetches, 1)}});
}

// One handle per thread, or one shared by all under a lock.
double fetchOnThreads(const std::string& path, const std::vector<IndexedPair>& pairs, int threads, bool shared)
{
    const std::vector<uint64_t> numbers = randomNumbers(pairs.size());
    std::vector<SensorTraffic> readers;
    for (int i = 0; i < (shared ? 1 : threads); ++i) readers.push_back(openReader(path, 0));
    std::mutex lock;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            SensorDatagram first, second;
            SensorTraffic& reader = readers[shared ? 0 : static_cast<size_t>(t)];
            for (size_t i = static_cast<size_t>(t); i < numbers.size(); i += static_cast<size_t>(threads)) {
                std::unique_lock<std::mutex> guard(lock, std::defer_lock);
                if (shared) guard.lock();
                fetchOrDie(reader, pairs[numbers[i]], first, second);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    const double elapsed = seconds(start);
    for (SensorTraffic& reader : readers) closeSensorTraffic(reader);
    return elapsed;
}

void compareFetches(const std::string& path, const std::vector<IndexedPair>& pairs)
{
    const std::vector<uint64_t> numbers = randomNumbers(pairs.size());
    SensorDatagram first, second;
    for (size_t buffer : {size_t{0}, size_t{1} << 17}) {
        SensorTraffic reader = openReader(path, buffer);
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t number : numbers) fetchOrDie(reader, pairs[number], first, second);
        printFetch(buffer == 0 ? "one handle, seek and read on" : "one handle with a 128 KB stdio buffer", 1,
                   seconds(start));
        closeSensorTraffic(reader);
    }
    {
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t number : numbers) {
            SensorTraffic reader = openReader(path, 0);
            fetchOrDie(reader, pairs[number], first, second);
            closeSensorTraffic(reader);
        }
        printFetch("a handle opened for each fetch", 1, seconds(start));
    }
    printFetch("one handle shared under a lock", 2, fetchOnThreads(path, pairs, 2, true));
    printFetch("a handle per thread", 2, fetchOnThreads(path, pairs, 2, false));
}

}  // namespace

// A new file in the system's temporary folder; empty when none can be made.
std::string temporaryFile()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "fanview-index-bench-XXXXXX").string();
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) return "";
    close(descriptor);
    return pattern;
}

int main(int argc, char** argv)
{
    CLI::App app("", "capture_index_bench");
    BenchOptions options;
    describeCommandLine(app, options);
    const int status = answerToolCommandLine(app, argc, argv);
    if (status >= 0) return status;

    const uint64_t bytes = options.bytes;
    const std::string path = options.keep.empty() ? temporaryFile() : options.keep;
    if (path.empty()) {
        std::perror("capture_index_bench: cannot make a temporary file");
        return 1;
    }
    uint64_t pairsWritten = 0;
    if (!writeCapture(path, bytes, pairsWritten)) return 1;

    double plainBest = 1e30, indexBest = 1e30;
    uint64_t records = 0;
    std::vector<IndexedPair> pairs;
    for (int round = 0; round < kRounds; ++round) {
        plainBest = std::min(plainBest, plainPass(path, records));
        indexBest = std::min(indexBest, indexPass(path, pairs));
    }
    const double megabytes = static_cast<double>(bytes) / 1e6;
    printFigure({{"figure", "indexing"},
                 {"bytes", bytes},
                 {"records", records},
                 {"pairs", pairs.size()},
                 {"plain_s", rounded(plainBest, 3)},
                 {"index_s", rounded(indexBest, 3)},
                 {"plain_mb_s", rounded(megabytes / plainBest, 0)},
                 {"index_mb_s", rounded(megabytes / indexBest, 0)},
                 {"ratio", rounded(plainBest / indexBest, 2)}});

    // Resident memory: before the index, then holding it with a fetch
    // handle per server worker open, as fanview-web --capture does.
    pairs.clear();
    pairs.shrink_to_fit();
    const long before = residentKb();
    indexPass(path, pairs);
    SensorTraffic a = openReader(path, 0), b = openReader(path, 0);
    SensorDatagram first, second;
    fetchOrDie(a, pairs.back(), first, second);
    fetchOrDie(b, pairs.front(), first, second);
    const long holding = residentKb();
    closeSensorTraffic(a);
    closeSensorTraffic(b);
    printFigure({{"figure", "memory"},
                 {"pairs", pairs.size()},
                 {"bytes_per_pair", sizeof(IndexedPair)},
                 {"index_bytes", pairs.capacity() * sizeof(IndexedPair)},
                 {"rss_before_kb", before},
                 {"rss_holding_kb", holding},
                 {"file_mb", rounded(megabytes, 0)}});

    compareFetches(path, pairs);
    if (options.keep.empty()) std::remove(path.c_str());
    return 0;
}
