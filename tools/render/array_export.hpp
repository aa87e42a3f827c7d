// fanview-render's HDF5 output: every pair of a capture, or a stretch of
// them, as raw arrays (tools/render/pair_arrays.hpp). One pass over the file,
// on the calling thread; written under a temporary name beside OUT and
// renamed at the end, so OUT is never left half written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct ArrayExportRequest {
    const char* tool = "";  // names the program in messages
    std::string path;       // the capture
    std::string out;        // the .h5 file
    std::optional<uint64_t> from, to;  // the stretch; none: from the first or to the last pair
    bool compress = true;
    uint32_t onlySource = 0;  // --source, network byte order; 0: every sender's datagrams
};

// Exports and prints the summary; returns the exit status: 0 when written,
// 1 (with a message) when the capture cannot be read, holds no pairs in
// the stretch, or OUT cannot be written.
int exportCaptureArrays(const ArrayExportRequest& request);
