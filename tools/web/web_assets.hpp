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

// Every asset, `count` of them: each is served at exactly its path.
const WebAsset* webAssets(size_t& count);
