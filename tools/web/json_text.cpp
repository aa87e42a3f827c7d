/*
 * Turns numbers, times and whole documents into the text forms that JSON answers carry.
 */
#include "tools/web/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

nlohmann::json jsonNumber(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(); }

nlohmann::json jsonNumber(float value)
{
    if (!std::isfinite(value)) return nlohmann::json();
    char text[32];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    // The float's shortest text is parsed back as a double, because the JSON library would
    // otherwise print the widened float with its extra digits.
    double shortest = value;
    std::from_chars(text, written.ptr, shortest);
    return shortest;
}

std::string utcTimeText(int64_t timeNs)
{
    // Whole milliseconds, rounded down also before 1970.
    const int64_t milliseconds = timeNs / 1000000 - (timeNs % 1000000 < 0 ? 1 : 0);
    // Division truncates toward zero, hence the correction: -1 ns gives millisecond -1 and second
    // -1, leaving 999 ms, so 1969-12-31T23:59:59.999Z.
    const int64_t seconds = milliseconds / 1000 - (milliseconds % 1000 < 0 ? 1 : 0);
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(milliseconds - seconds * 1000));
    return text;
}

std::string jsonText(const nlohmann::json& document)
{
    // The library's default handler would throw on invalid UTF-8.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
