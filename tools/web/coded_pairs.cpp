#include "tools/web/coded_pairs.hpp"

#include <algorithm>

#include "tools/web/gzip_coding.hpp"

std::shared_ptr<const std::string> codedPair(CodedPairs& pairs, uint64_t number,
                                             const std::function<std::string()>& envelope)
{
    std::lock_guard<std::mutex> hold(pairs.lock);
    const auto kept = std::find_if(pairs.kept.begin(), pairs.kept.end(),
                                   [number](const CodedPair& pair) { return pair.number == number; });
    if (kept != pairs.kept.end()) return kept->coded;
    std::string coded;
    if (!gzipBytes(envelope(), coded)) return nullptr;  // not kept: the next asker tries again
    if (pairs.kept.size() == kCodedPairsKept) pairs.kept.pop_front();
    pairs.kept.push_back({number, std::make_shared<const std::string>(std::move(coded))});
    return pairs.kept.back().coded;
}
