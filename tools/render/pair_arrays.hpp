// Pairs as raw arrays in an HDF5 file, for analysis in Python, MATLAB and
// Octave (docs/tools.md shows the layout):
//   /pairs                          one row per pair: its number, both
//                                   packets' capture times and header fields
//   /images/BEAMSxSAMPLES/first     (pairs, beams, samples) uint8, beam-major
//   /images/BEAMSxSAMPLES/second    as the sensor sends them, one group per
//   /images/BEAMSxSAMPLES/pair      geometry; `pair` numbers each row
// Dimension scales name the axes (pair, beam, sample). Chunks hold one pair
// each (/pairs and the pair numbers: kRowsPerChunk rows), deflated at level 1
// unless `compress` is off.
//
// Through the HDF5 library's C API. One thread writes a file; rows are kept
// in memory only until a chunk of them is full, so memory stays flat in the
// number of pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// True when OUT names an HDF5 file (it ends in ".h5", any case).
bool isArrayPath(const std::string& out);

struct PairArraysSettings {
    std::string source;  // the root's "source" attribute: the capture's file name
    bool compress = true;
};

// One complete pair (checkPair), its datagrams as received.
struct ArrayPair {
    uint64_t number = 0;
    int64_t firstTimeNs = 0;  // capture times, nanoseconds since 1970 UTC
    int64_t secondTimeNs = 0;
    const uint8_t* first = nullptr;
    size_t firstLength = 0;
    const uint8_t* second = nullptr;
    size_t secondLength = 0;
};

struct PairArraysFile;  // the library's handles and the rows not yet written (pair_arrays.cpp)

struct PairArrays {
    std::unique_ptr<PairArraysFile> file;
    PairArrays();
    ~PairArrays();  // closes a file still open, without its last rows
};

// Creates the file at `path` (replacing one there), its "version"
// attribute "fanview <version>"; false with `error`.
bool createPairArrays(PairArrays& arrays, const std::string& path, const PairArraysSettings& settings,
                      std::string& error);

// Appends a pair, in the order of their numbers; false with `error`.
bool appendPairArrays(PairArrays& arrays, const ArrayPair& pair, std::string& error);

// Writes the rows still held and closes the file; false with `error` (the
// file is closed either way, and then unfinished).
bool closePairArrays(PairArrays& arrays, std::string& error);
