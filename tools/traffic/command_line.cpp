/*
 * Parses the words and numbers of a tool's command line and formats byte counts. The parsers write
 * their result only on success, so a caller's default survives a refused value.
 */
#include "tools/traffic/command_line.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

// `path` must come in empty, as a filled one makes the first file word look like a second. A lone
// "-" is taken as a file word.
bool parseToolCommandLine(int argc, char** argv, const char* usage, std::string& path, const ToolOption& option)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << usage;
            std::exit(0);
        } else if (arg.size() > 1 && arg[0] == '-') {
            if (!option(arg, i + 1 < argc ? argv[i + 1] : nullptr, i)) return false;
        } else if (path.empty()) {
            path = arg;
        } else {
            return false;
        }
    }
    return !path.empty();
}

bool parseNumber(const char* text, double low, double high, double& value)
{
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text, &end);
    // The finite check is needed because NaN passes both range comparisons.
    if (errno != 0 || *end != '\0' || !std::isfinite(parsed) || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

bool parseCount(const char* text, uint64_t low, uint64_t high, uint64_t& value)
{
    // strtoull skips leading blanks and accepts a minus sign, turning "-1" into the largest value;
    // requiring a digit first rules that out.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

bool progressOnTerminal() { return isatty(STDERR_FILENO) == 1; }

std::string formatBytes(uint64_t bytes)
{
    // Units change at 10,000 and 10,000,000: 9999 gives "9999 bytes", 12,345 gives "12.3 kB".
    char text[32];
    if (bytes < 10'000) std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else if (bytes < 10'000'000) std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
    else std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}
