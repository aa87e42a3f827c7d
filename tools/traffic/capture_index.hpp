// A capture's pairs by number, found once by reading the file through
// libpcap and fetched back by seeking to them, never by replaying the file
// from its start. Pairs are formed and numbered as fanview-render forms them
// (capture_pairing.hpp); the geometry in force before each pair follows the
// composer's rule (followGeometry, display/frame_composition.hpp).
//
// A file still being written is followed: indexing stops at the end of what
// is readable (a record cut short included) and goes on from there once the
// file has grown. If it stops inside a record and the file does not grow for
// `quietNs`, the capture was cut short.
//
// Sections: the index; indexing and following growth; fetching a pair back.
//
// Thread: a CaptureIndexer belongs to one thread; IndexedPair values are
// plain copies. A reader for fetches (openPairReader) serves one fetch at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/fan_canvas.hpp"
#include "intake/packet.hpp"
#include "tools/traffic/capture_pairing.hpp"
#include "tools/traffic/sensor_traffic.hpp"

// One pair, without its images: 104 bytes (kIndexedPairBytes).
struct IndexedPair {
    DatagramPlace firstPlace;   // where each datagram is read again
    DatagramPlace secondPlace;
    int64_t firstTimeNs = 0;    // capture times, nanoseconds since 1970 UTC
    int64_t secondTimeNs = 0;
    PacketHeader first;
    PacketHeader second;
    FanGeometry geometryBefore;  // the composer's geometry before this pair
};

constexpr size_t kIndexedPairBytes = sizeof(IndexedPair);

constexpr int64_t kCutShortAfterNs = 5'000'000'000;  // an incomplete last record this long without growth

// Progress of a long first indexing on standard error:
// "Indexing FILE: 41% (123456 pairs)", only once it has taken a second.
struct IndexProgress {
    bool shown = false;         // false: say nothing
    int64_t startedNs = 0;      // steady clock
    int64_t lastDrawnNs = 0;
    bool drawn = false;
    bool terminal = false;
};

// The reader that builds the index. Owned by one thread.
struct CaptureIndexer {
    std::string path;
    SensorTraffic traffic;  // following (sensor_traffic.hpp)
    CapturePairing pairing;
    std::unique_ptr<PacketPair> pair;  // the pair rules' buffers (128 KB)
    SensorDatagram datagram;
    IndexedPair opened;     // the first packet taken, waiting for its second
    FanGeometry geometry;   // the composer's geometry after the last pair
    uint64_t pairsIndexed = 0;
    // Growth, in wall-clock time (the file's modification time counts).
    int64_t quietNs = kCutShortAfterNs;
    int64_t sizeSeen = -1;     // bytes
    int64_t grewAtNs = 0;      // when the file last changed size (or its modification time at open)
    bool incomplete = false;   // the readable part ends inside a record
    bool cutShort = false;
};

// Opens the file and checks it is a capture of a link type read here. On
// failure `error` names the file and says why. `onlySource` (network byte
// order; 0: every sender) indexes one sender's pairs only; a fetch reader
// needs no such filter, as each datagram's place is its own.
bool openCaptureIndexer(CaptureIndexer& indexer, const std::string& path, std::string& error,
                        uint32_t onlySource = 0);

void closeCaptureIndexer(CaptureIndexer& indexer);

// Reads on to the end of what the file holds now and appends its new pairs
// to `pairs`, numbered on from the ones before. `nowNs` is the wall clock
// (CLOCK_REALTIME), for the cut-short rule. `progress` may be null.
void extendCaptureIndex(CaptureIndexer& indexer, int64_t nowNs, std::vector<IndexedPair>& pairs,
                        IndexProgress* progress);

// The file grew within the last quietNs (or its readable part ends inside a record that may yet complete).
bool captureGrowing(const CaptureIndexer& indexer, int64_t nowNs);

// Fetching: a reader of its own on the same file.
bool openPairReader(SensorTraffic& reader, const std::string& path, std::string& error);

// Reads pair `entry` back into `first` and `second` (the datagrams as
// captured); false with `error` when the file no longer holds it there.
bool readIndexedPair(SensorTraffic& reader, const IndexedPair& entry, SensorDatagram& first, SensorDatagram& second,
                     std::string& error);

// Nanoseconds on the wall clock (CLOCK_REALTIME).
int64_t wallClockNs();
