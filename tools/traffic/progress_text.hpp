// Progress lines of the companion tools that read or write capture files.
#pragma once

#include <cstdint>
#include <string>

// True when standard error is a terminal: progress lines then overwrite
// themselves instead of scrolling.
bool progressOnTerminal();

// A byte count for people: "12.3 MB".
std::string formatBytes(uint64_t bytes);
