// JSON and time as fanview-web writes them, for every answer that has
// them. No state; includes no other file of tools/web.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

// A JSON number, or null when `value` is not finite (JSON has no NaN or
// infinity).
nlohmann::json jsonNumber(double value);
// The same for a float, written as the shortest decimal that reads back as
// it: 65.3f is 65.3, not 65.30000305175781.
nlohmann::json jsonNumber(float value);

// A time in nanoseconds since 1970 as UTC ISO 8601 with milliseconds:
// "2026-12-16T01:02:03.456Z" (the status, /frame.jpg's X-Time).
std::string utcTimeText(int64_t timeNs);

// `document` as the server sends it: compact, strings escaped, bytes that are
// not UTF-8 replaced.
std::string jsonText(const nlohmann::json& document);
