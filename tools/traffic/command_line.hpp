// Small helpers for the companion tools' command lines.
#pragma once

#include <cstdint>
#include <string>

// The number in `text` when it is a finite number within [low, high].
bool parseNumber(const char* text, double low, double high, double& value);
bool parseCount(const char* text, uint64_t low, uint64_t high, uint64_t& value);

// True when standard error is a terminal: progress lines then overwrite
// themselves instead of scrolling.
bool progressOnTerminal();

// A byte count for people: "12.3 MB".
std::string formatBytes(uint64_t bytes);
