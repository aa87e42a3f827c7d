/*
 * Turns the words of a query into optional numbers, or into a finished 400 reply. The readers
 * share one template and one contract: false means the refusal is filled in, true means the value
 * was read or the query does not name it. A caller that needs the parameter must therefore test
 * the value as well.
 */
#include "tools/web/query_parameters.hpp"

#include <charconv>
#include <cmath>

#include "tools/web/request_rules.hpp"

namespace {

// Parameter `name` as a Number, when the query names it: from_chars reads
// the whole word, with no blank, sign ('-' for unsigned), '+' or
// hexadecimal, in the C locale, and refuses what is out of range.
template <class Number>
bool readNumber(const std::string& query, const char* name, const std::string& expected,
                std::optional<Number>& value, Reply& refusal)
{
    std::string word;
    // Not named is no fault: value keeps what the caller put in it.
    if (!queryValue(query, name, word)) return true;
    Number parsed{};
    const char* end = word.data() + word.size();
    const std::from_chars_result read = std::from_chars(word.data(), end, parsed);
    // "12x" parses as 12 but stops before the end, so it is refused; 18446744073709551616 is one
    // too large for 64 bits and fails by its error code.
    if (read.ec != std::errc() || read.ptr != end || word.empty()) {
        refusal = badParameter(name, expected);
        return false;
    }
    value = parsed;
    return true;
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
    return readNumber(query, name, expected, value, refusal);
}

bool readPairNumber(const std::string& query, const char* name, std::optional<uint64_t>& number, Reply& refusal)
{
    return readNumber(query, name, kPairNumberExpected, number, refusal);
}

bool readRealParameter(const std::string& query, const char* name, const std::string& expected,
                       std::optional<double>& value, Reply& refusal)
{
    if (!readNumber(query, name, expected, value, refusal)) return false;
    if (!value || std::isfinite(*value)) return true;  // from_chars takes "nan" and "inf"
    // The parsed value is already stored, so it is taken back before refusing.
    value.reset();
    refusal = badParameter(name, expected);
    return false;
}

bool readStretch(const std::string& query, Stretch& stretch, Reply& refusal)
{
    if (!readPairNumber(query, "from", stretch.from, refusal) || !readPairNumber(query, "to", stretch.to, refusal))
        return false;
    // Equal bounds pass and mean a single pair.
    if (stretch.from && stretch.to && *stretch.from > *stretch.to) {
        refusal = reversedStretch();
        return false;
    }
    return true;
}
