// The newest pairs' envelopes as gzip codes them, each coded once: every
// page at the live edge asks for the same pair at the same moment, and
// coding it for each of them would cost the server a page's worth of zlib
// per pair.
//
// Threads: server workers. The lock is held while one pair is coded, so
// the pages asking for it at once wait for that one coding; no other lock
// is taken under it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Pairs kept coded: at about 100 KB each, a few seconds of pairs.
constexpr size_t kCodedPairsKept = 64;

struct CodedPair {
    uint64_t number = 0;
    std::shared_ptr<const std::string> coded;  // null: zlib could not
};

struct CodedPairs {
    std::mutex lock;
    std::deque<CodedPair> kept;  // newest last
};

// Pair `number`'s envelope as gzip codes it: kept, or made by `envelope`,
// coded and kept. Null when zlib cannot: the answer then goes uncoded.
// Numbers name one pair for the program's life (one run).
std::shared_ptr<const std::string> codedPair(CodedPairs& pairs, uint64_t number,
                                             const std::function<std::string()>& envelope);
