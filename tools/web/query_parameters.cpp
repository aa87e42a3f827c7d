#include "tools/web/query_parameters.hpp"

#include <charconv>
#include <cmath>

#include "tools/web/request_rules.hpp"

namespace {

bool allDigits(const std::string& word)
{
    for (char c : word)
        if (c < '0' || c > '9') return false;
    return !word.empty();
}

}  // namespace

Reply badParameter(const std::string& name, const std::string& expected)
{
    return textReply(400, "Bad " + name + ": " + expected + " is expected.\n");
}

Reply reversedStretch() { return textReply(400, "Bad stretch: from is after to.\n"); }

bool readWholeParameter(const std::string& query, const char* name, const char* expected,
                        std::optional<uint64_t>& value, Reply& refusal)
{
    std::string word;
    if (!queryValue(query, name, word)) return true;
    uint64_t parsed = 0;
    const char* end = word.data() + word.size();
    const std::from_chars_result read = std::from_chars(word.data(), end, parsed);
    if (!allDigits(word) || read.ec != std::errc() || read.ptr != end) {
        refusal = badParameter(name, expected);
        return false;
    }
    value = parsed;
    return true;
}

bool readPairNumber(const std::string& query, const char* name, std::optional<uint64_t>& number, Reply& refusal)
{
    return readWholeParameter(query, name, kPairNumberExpected, number, refusal);
}

bool readRealParameter(const std::string& query, const char* name, const std::string& expected,
                       std::optional<double>& value, Reply& refusal)
{
    std::string word;
    if (!queryValue(query, name, word)) return true;
    double parsed = 0.0;
    const char* end = word.data() + word.size();
    // from_chars: no blanks, no '+', no hexadecimal, the C locale's point;
    // out of range is refused, not turned into infinity.
    const std::from_chars_result read = std::from_chars(word.data(), end, parsed);
    if (word.empty() || read.ec != std::errc() || read.ptr != end || !std::isfinite(parsed)) {
        refusal = badParameter(name, expected);
        return false;
    }
    value = parsed;
    return true;
}

bool readStretch(const std::string& query, Stretch& stretch, Reply& refusal)
{
    if (!readPairNumber(query, "from", stretch.from, refusal) || !readPairNumber(query, "to", stretch.to, refusal))
        return false;
    if (stretch.from && stretch.to && *stretch.from > *stretch.to) {
        refusal = reversedStretch();
        return false;
    }
    return true;
}
