#include "tools/web/connection_guard.hpp"

#include <atomic>
#include <unordered_map>

namespace {

const char* const kRefusalNames[kRefusalKinds] = {"addressHeads", "oldestHead", "headDeadline", "busy",
                                                  "descriptors"};
const char* const kRefusalWords[kRefusalKinds] = {"over their address's cap of pending request heads",
                                                  "oldest pending heads dropped",
                                                  "request heads past their deadline", "answered 503 (busy)",
                                                  "accepts failed (descriptors)"};

GuardLimits limits;
std::unordered_map<std::string, int> pendingByAddress;  // only addresses with heads pending
std::atomic<uint64_t> refusals[kRefusalKinds];
RefusalCounts logged;          // the counts as of the last log line
int64_t lastLogMs = INT64_MIN;  // none yet

}  // namespace

void resetConnectionGuard(const GuardLimits& newLimits)
{
    limits = newLimits;
    pendingByAddress.clear();
    for (std::atomic<uint64_t>& count : refusals) count = 0;
    logged = RefusalCounts{};
    lastLogMs = INT64_MIN;
}

const GuardLimits& guardLimits() { return limits; }

bool admitPendingHead(const std::string& address)
{
    int& pending = pendingByAddress[address];
    if (pending >= limits.headsPerAddress) {
        if (pending == 0) pendingByAddress.erase(address);
        countRefusal(Refusal::addressHeads);
        return false;
    }
    ++pending;
    return true;
}

void endPendingHead(const std::string& address)
{
    const auto entry = pendingByAddress.find(address);
    if (entry == pendingByAddress.end()) return;
    if (--entry->second <= 0) pendingByAddress.erase(entry);
}

int pendingHeadsOf(const std::string& address)
{
    const auto entry = pendingByAddress.find(address);
    return entry == pendingByAddress.end() ? 0 : entry->second;
}

void countRefusal(Refusal kind) { refusals[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed); }

RefusalCounts refusalCounts()
{
    RefusalCounts counts;
    for (int i = 0; i < kRefusalKinds; ++i) counts.count[i] = refusals[i].load(std::memory_order_relaxed);
    return counts;
}

std::string refusalLogLine(int64_t nowMs)
{
    if (lastLogMs != INT64_MIN && nowMs - lastLogMs < kRefusalLogIntervalMs) return "";
    const RefusalCounts now = refusalCounts();
    std::string line;
    for (int i = 0; i < kRefusalKinds; ++i) {
        const uint64_t since = now.count[i] - logged.count[i];
        if (since == 0) continue;
        line += (line.empty() ? "" : ", ") + std::to_string(since) + " " + kRefusalWords[i];
    }
    if (line.empty()) return "";
    logged = now;
    lastLogMs = nowMs;
    return "fanview-web: connections refused since the last report: " + line;
}

nlohmann::json refusalsJson()
{
    const RefusalCounts counts = refusalCounts();
    nlohmann::json refusals = nlohmann::json::object();
    for (int i = 0; i < kRefusalKinds; ++i) refusals[kRefusalNames[i]] = counts.count[i];
    return refusals;
}
