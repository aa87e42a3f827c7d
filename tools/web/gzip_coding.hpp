// The gzip content coding of answers (zlib), for the clients whose
// Accept-Encoding allows it. No state; any thread.
#pragma once

#include <string>

// zlib's levels 1-9: 1 is the quickest, and the pairs' speckle gains
// little from more.
constexpr int kGzipLevel = 1;

// `bytes` as one gzip member (RFC 1952), as a browser's Content-Encoding:
// gzip or DecompressionStream("gzip") reads it back. False when zlib
// cannot (no memory): the answer then goes uncoded.
bool gzipBytes(const std::string& bytes, std::string& coded, int level = kGzipLevel);
