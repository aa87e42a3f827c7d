/*
 * Picks the unit from the byte count, so 9,999 prints as "9999 bytes", 12,345 as "12.3 kB" and
 * 12,345,678 as "12.3 MB".
 */
#include "tools/traffic/progress_text.hpp"

#include <cstdio>
#include <unistd.h>

bool progressOnTerminal() { return isatty(STDERR_FILENO) == 1; }

std::string formatBytes(uint64_t bytes)
{
    char text[32];
    if (bytes < 10'000) std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else if (bytes < 10'000'000) std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
    else std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}
