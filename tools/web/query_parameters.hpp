// fanview-web's one reader of query parameters ("pair=12&from=3"), decoded
// by uriparser (request_rules.hpp's queryValue), and its refusals: every
// endpoint answers the same fault with the same 400 text, "Bad NAME: WHAT
// is expected." A parameter the query does not name is left unset; one it
// names with a word that is not what is expected is refused. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "display/colour_tables.hpp"
#include "tools/web/web_answer.hpp"

// What a refusal says is expected.
constexpr const char* kPairNumberExpected = "a whole decimal pair number";
constexpr const char* kWholeNumberExpected = "a whole decimal number";

// 400 "Bad NAME: EXPECTED is expected.\n"; also for a parameter that must
// be given and is not.
Reply badParameter(const std::string& name, const std::string& expected);
// 400 for a stretch whose from comes after its to.
Reply reversedStretch();

// Whole decimal digits only (no sign, blank or exponent) that fit 64 bits:
// pair numbers, beams, points. `expected` goes into the refusal.
bool readWholeParameter(const std::string& query, const char* name, const char* expected,
                        std::optional<uint64_t>& value, Reply& refusal);
// The same for pair numbers.
bool readPairNumber(const std::string& query, const char* name, std::optional<uint64_t>& number, Reply& refusal);
// A finite decimal number ("12.5", "-3", "1e2"); no blanks, no "nan".
bool readRealParameter(const std::string& query, const char* name, const std::string& expected,
                       std::optional<double>& value, Reply& refusal);

// from=I&to=J, pair numbers, each optional. Refused: a word that is not a
// pair number, or from after to when both are given.
struct Stretch {
    std::optional<uint64_t> from, to;
};
bool readStretch(const std::string& query, Stretch& stretch, Reply& refusal);

// palette=NAME&low=L&high=H, each optional (defaults: jet, 0, 255).
// Refused: a palette not in kPaletteNames, a low or high that is not a
// whole number from 0 to 255, low not below high, and any of the three
// named twice.
bool readColourChoice(const std::string& query, ColourChoice& choice, Reply& refusal);
