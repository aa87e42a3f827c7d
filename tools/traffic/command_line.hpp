// Small helpers for the companion tools' command lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Takes one option word `arg`; when the option has a value it reads `value`
// (null at the end of the line) and steps `i` past it. False refuses it.
using ToolOption = std::function<bool(const std::string& arg, const char* value, int& i)>;

// A companion tool's command line: "--help" or "-h" prints `usage` and exits 0,
// other words starting with '-' go to `option`, and the one other word is the
// file `path`. False when a word is refused or there is not exactly one file.
bool parseToolCommandLine(int argc, char** argv, const char* usage, std::string& path, const ToolOption& option);

// The number in `text` when it is a finite number within [low, high].
bool parseNumber(const char* text, double low, double high, double& value);
bool parseCount(const char* text, uint64_t low, uint64_t high, uint64_t& value);

// True when standard error is a terminal: progress lines then overwrite
// themselves instead of scrolling.
bool progressOnTerminal();

// A byte count for people: "12.3 MB".
std::string formatBytes(uint64_t bytes);
