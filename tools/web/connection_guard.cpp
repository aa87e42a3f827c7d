#include "tools/web/connection_guard.hpp"

namespace {

// Both tables are indexed by a Refusal's value, so their order must follow the enum's.
const char* const kRefusalNames[kRefusalKinds] = {"addressHeads", "oldestHead", "headDeadline", "busy",
                                                  "descriptors"};
const char* const kRefusalWords[kRefusalKinds] = {"over their address's cap of pending request heads",
                                                  "oldest pending heads dropped",
                                                  "request heads past their deadline", "answered 503 (busy)",
                                                  "accepts failed (descriptors)"};

}  // namespace

bool admitPendingHead(ConnectionGuard& guard, const std::string& address)
{
    int& pending = guard.pendingByAddress[address];
    if (pending >= guard.limits.headsPerAddress) {
        // The lookup above has just created a zero entry for a new address; with a cap of 0 it is
        // removed again, keeping the map to addresses with heads pending.
        if (pending == 0) guard.pendingByAddress.erase(address);
        countRefusal(guard, Refusal::addressHeads);
        return false;
    }
    ++pending;
    return true;
}

void endPendingHead(ConnectionGuard& guard, const std::string& address)
{
    const auto entry = guard.pendingByAddress.find(address);
    if (entry == guard.pendingByAddress.end()) return;
    if (--entry->second <= 0) guard.pendingByAddress.erase(entry);
}

int pendingHeadsOf(const ConnectionGuard& guard, const std::string& address)
{
    const auto entry = guard.pendingByAddress.find(address);
    return entry == guard.pendingByAddress.end() ? 0 : entry->second;
}

void countRefusal(ConnectionGuard& guard, Refusal kind)
{
    guard.refusals[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed);
}

RefusalCounts refusalCounts(const ConnectionGuard& guard)
{
    RefusalCounts counts;
    for (int i = 0; i < kRefusalKinds; ++i) counts.count[i] = guard.refusals[i].load(std::memory_order_relaxed);
    return counts;
}

std::string refusalLogLine(ConnectionGuard& guard, int64_t nowMs)
{
    // INT64_MIN is tested first because subtracting it from a nowMs of 0 or more would overflow.
    if (guard.lastLogMs != INT64_MIN && nowMs - guard.lastLogMs < kRefusalLogIntervalMs) return "";
    const RefusalCounts now = refusalCounts(guard);
    std::string line;
    for (int i = 0; i < kRefusalKinds; ++i) {
        // With 7 busy refusals now and 4 logged, the line says "3 answered 503 (busy)".
        const uint64_t since = now.count[i] - guard.logged.count[i];
        if (since == 0) continue;
        line += (line.empty() ? "" : ", ") + std::to_string(since) + " " + kRefusalWords[i];
    }
    // lastLogMs stays as it was, so a refusal after a quiet spell is reported at the next call.
    if (line.empty()) return "";
    guard.logged = now;
    guard.lastLogMs = nowMs;
    return "fanview-web: connections refused since the last report: " + line;
}

nlohmann::json refusalsJson(const ConnectionGuard& guard)
{
    const RefusalCounts counts = refusalCounts(guard);
    nlohmann::json refusals = nlohmann::json::object();
    for (int i = 0; i < kRefusalKinds; ++i) refusals[kRefusalNames[i]] = counts.count[i];
    return refusals;
}

void countAnswer(ConnectionGuard& guard, const std::string& path, int status)
{
    if (status >= 400) return;
    std::lock_guard<std::mutex> lock(guard.answeredLock);
    guard.answered[path] += 1;
}

nlohmann::json answeredJson(const ConnectionGuard& guard)
{
    std::lock_guard<std::mutex> lock(guard.answeredLock);
    nlohmann::json answered = nlohmann::json::object();
    for (const auto& [path, count] : guard.answered) answered[path] = count;
    return answered;
}
