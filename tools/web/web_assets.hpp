// The page's files, compiled in at build time: nothing is read from disk
// when a request names a path.
#pragma once

#include <cstddef>

struct WebAsset {
    const char* path;         // as requested: "/", "/app.js", ...
    const char* contentType;  // without charset
    const unsigned char* bytes;
    size_t size;
};

// The asset served at exactly `path`, or nullptr.
const WebAsset* findWebAsset(const char* path);
