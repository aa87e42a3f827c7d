#include "tools/traffic/capture_index.hpp"

#include <pcap/pcap.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "display/frame_composition.hpp"
#include "tools/traffic/progress_text.hpp"

static_assert(sizeof(IndexedPair) == 104, "the index's bytes per pair are stated in capture_index.hpp");

namespace {

constexpr int64_t kProgressAfterNs = 1'000'000'000;
constexpr int64_t kTerminalRedrawNs = 100'000'000;
constexpr int64_t kLineEveryNs = 2'000'000'000;  // standard error not a terminal: a line this often
// Spares a clock read per datagram; the count is of datagrams, not of raw capture records.
constexpr uint64_t kRecordsBetweenClockReads = 256;

// Steady time for progress intervals only, so that setting the system clock cannot upset them. It
// must not be mixed with the wall-clock `nowNs` of the growth rule.
int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The file's size and modification time; false when it cannot be asked.
bool fileState(const std::string& path, int64_t& size, int64_t& modifiedNs)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return false;
    size = status.st_size;
    modifiedNs = static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    return true;
}

// Stays silent for the first second, then limits the redraw rate. The `last` call skips the rate
// limit and ends the terminal line.
void drawProgress(IndexProgress& progress, const CaptureIndexer& indexer, bool last)
{
    const int64_t now = steadyNs();
    if (!progress.shown || now - progress.startedNs < kProgressAfterNs) return;
    if (!last && progress.drawn && now - progress.lastDrawnNs < (progress.terminal ? kTerminalRedrawNs : kLineEveryNs))
        return;
    const int64_t offset = last ? indexer.sizeSeen : ftello(pcap_file(indexer.traffic.capture.handle));
    // The file may have grown past `sizeSeen` during the pass: offset 1200 of 1000 gives 120,
    // which is printed as 100.
    const int percent = indexer.sizeSeen > 0 ? static_cast<int>(offset * 100 / indexer.sizeSeen) : 100;
    std::fprintf(stderr, "%sIndexing %s: %d%% (%llu pairs)%s", progress.terminal ? "\r" : "", indexer.path.c_str(),
                 percent > 100 ? 100 : percent, static_cast<unsigned long long>(indexer.pairsIndexed),
                 progress.terminal && !last ? "" : "\n");
    progress.drawn = true;
    progress.lastDrawnNs = now;
}

// The pair rules on one datagram; a complete pair goes into the index with
// the geometry in force before it, which it then changes as the composer would.
void indexDatagram(CaptureIndexer& indexer, std::vector<IndexedPair>& pairs)
{
    const SensorDatagram& datagram = indexer.datagram;
    const PairStep step = pairDatagramHeader(indexer.pairing, *indexer.pair, datagram);
    if (step == PairStep::opened) {
        // Kept in the indexer until the second datagram arrives; a newly opened pair overwrites
        // it.
        indexer.opened.firstPlace = datagram.place;
        indexer.opened.firstTimeNs = datagram.timeNs;
        return;
    }
    if (step != PairStep::complete) return;
    IndexedPair entry = indexer.opened;
    entry.secondTimeNs = datagram.timeNs;
    entry.secondPlace = datagram.place;
    entry.first = headerOf(indexer.pair->first);
    entry.second = headerOf(indexer.pair->second);
    // Copied before followGeometry runs, or the entry would carry the geometry its own first
    // packet brings.
    entry.geometryBefore = indexer.geometry;
    followGeometry(indexer.geometry, entry.first);
    pairs.push_back(entry);
    ++indexer.pairsIndexed;
}

// After reading to the end of what is readable: did the file grow, and does
// its readable part end inside a record that has stopped growing?
void watchGrowth(CaptureIndexer& indexer, int64_t nowNs)
{
    int64_t size = 0;
    int64_t modifiedNs = 0;
    // When the file cannot be asked, the earlier verdict stands.
    if (!fileState(indexer.path, size, modifiedNs)) return;
    if (indexer.sizeSeen < 0) {
        indexer.grewAtNs = modifiedNs;
    } else if (size != indexer.sizeSeen) {
        // Any change of size restarts the quiet period, measured from when it was noticed.
        indexer.grewAtNs = nowNs;
    }
    indexer.sizeSeen = size;
    // Bytes remain beyond the point where reading stopped, so the last record is not complete.
    indexer.incomplete = indexer.traffic.stopOffset >= 0 && indexer.traffic.stopOffset < size;
    // With the default 5 s, a file last seen growing at 100 s counts as cut short from 105 s. This
    // is worked out afresh on each pass, so later growth takes it back.
    indexer.cutShort = indexer.incomplete && nowNs - indexer.grewAtNs >= indexer.quietNs;
}

}  // namespace

bool openCaptureIndexer(CaptureIndexer& indexer, const std::string& path, std::string& error, uint32_t onlySource)
{
    indexer.path = path;
    indexer.traffic.following = true;
    indexer.traffic.onlySource = onlySource;
    // libpcap would say "truncated dump file; tried to read 4 file header bytes".
    int64_t size = -1;
    int64_t modifiedNs = 0;
    if (fileState(path, size, modifiedNs) && size == 0) {
        error = "cannot read " + path + " as a capture: the file is empty";
        return false;
    }
    if (!openSensorTraffic(indexer.traffic, path, error)) {
        error = "cannot read " + path + " as a capture: " + error;
        return false;
    }
    if (!isSupportedLinkType(indexer.traffic.capture.linkType)) {
        error = path + " holds " + linkTypeName(indexer.traffic.capture.linkType) +
                " frames; readable are Ethernet, Linux cooked (v1 and v2), raw IPv4 and loopback";
        closeSensorTraffic(indexer.traffic);
        return false;
    }
    indexer.pair = std::make_unique<PacketPair>();
    fileState(path, indexer.sizeSeen, modifiedNs);
    indexer.grewAtNs = modifiedNs;
    return true;
}

void closeCaptureIndexer(CaptureIndexer& indexer)
{
    closeSensorTraffic(indexer.traffic);
    indexer.pair.reset();
}

void extendCaptureIndex(CaptureIndexer& indexer, int64_t nowNs, std::vector<IndexedPair>& pairs,
                        IndexProgress* progress)
{
    // A reader that reached the end in an earlier pass must be resumed first; if that fails, this
    // pass adds nothing.
    if (indexer.traffic.stopOffset >= 0 && !resumeSensorTraffic(indexer.traffic)) return;
    if (progress != nullptr && progress->startedNs == 0) {
        progress->startedNs = steadyNs();
        progress->terminal = progressOnTerminal();
    }
    uint64_t datagrams = 0;
    while (nextSensorDatagram(indexer.traffic, indexer.datagram)) {
        indexDatagram(indexer, pairs);
        if (progress != nullptr && ++datagrams % kRecordsBetweenClockReads == 0) drawProgress(*progress, indexer, false);
    }
    // Runs before the final progress line, which takes its offset and total from the refreshed
    // `sizeSeen`.
    watchGrowth(indexer, nowNs);
    if (progress != nullptr && progress->drawn) drawProgress(*progress, indexer, true);
}

bool captureGrowing(const CaptureIndexer& indexer, int64_t nowNs)
{
    // `cutShort` dates from the last extendCaptureIndex, while the quiet period is measured
    // against the caller's `nowNs`.
    return !indexer.cutShort && nowNs - indexer.grewAtNs < indexer.quietNs;
}

bool openPairReader(SensorTraffic& reader, const std::string& path, std::string& error)
{
    reader.following = true;  // datagrams carry the record that completed them
    return openSensorTraffic(reader, path, error);
}

namespace {

// From the record of its first fragment, datagrams until the one `place.at` completes.
bool readDatagramAt(SensorTraffic& reader, const DatagramPlace& place, SensorDatagram& datagram)
{
    if (!seekSensorTraffic(reader, place.from)) return false;
    while (nextSensorDatagram(reader, datagram)) {
        if (datagram.place.at == place.at) return true;
        // Datagrams complete in file order, so once past the place the wanted one cannot follow.
        if (datagram.place.at > place.at) return false;
    }
    return false;
}

}  // namespace

bool readIndexedPair(SensorTraffic& reader, const IndexedPair& entry, SensorDatagram& first, SensorDatagram& second,
                     std::string& error)
{
    // Each datagram gets its own seek, since others may lie between the two. Comparing the capture
    // times catches a file whose contents were replaced but still yield datagrams at the same
    // places.
    if (!readDatagramAt(reader, entry.firstPlace, first) || !readDatagramAt(reader, entry.secondPlace, second) ||
        first.timeNs != entry.firstTimeNs || second.timeNs != entry.secondTimeNs) {
        error = reader.damage.empty() ? "the capture no longer holds the pair where it was indexed" : reader.damage;
        return false;
    }
    return true;
}

// Shares its epoch with file modification times, so the two can be subtracted.
int64_t wallClockNs()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
