/*
 * Puts a lookup's outcome into a sentence without a line end, which callers add.
 */
#include "tools/web/pair_types.hpp"

std::string pairLookupMessage(PairLookup lookup, uint64_t number)
{
    const std::string pair = "Pair " + std::to_string(number);
    switch (lookup) {
    case PairLookup::found: return pair + " is here.";
    case PairLookup::goneFromHistory: return pair + " is gone from the history.";
    case PairLookup::notYetReceived: return pair + " has not been received yet.";
    case PairLookup::beyondCapture: return pair + " is beyond the capture.";
    }
    // Reached only by a value that is none of the enumerators.
    return pair + " cannot be shown.";
}
