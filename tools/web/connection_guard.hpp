// fanview-web's guard against connection floods: the caps and deadlines in
// force, the count of request heads still being read from each client
// address, and the refusals, counted for /status and summed up in a log line
// at most once every kRefusalLogIntervalMs. Beside them the requests
// answered, by path, for /status: what a cache in front of the server
// saved it.
//
// Threads: the limits are set at the guard's making; the pending heads,
// the counts and the log line are written by the server's network thread
// only; the refusal counts are read by any thread, the answered counts
// under their lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

struct GuardLimits {
    int maxClients = 32;               // requests answered and streams at once; one more gets 503
    int headsPerAddress = 16;          // connections of one address still sending their request head
    int pendingHeads = 256;            // the same over every address; the oldest goes for a new one
    int headDeadlineMs = 5000;         // from accept to the end of the request head
    int writeTimeoutMs = 5000;         // longest a client may take to take one write
};

// Why a connection was refused or cut off.
enum class Refusal {
    addressHeads,  // its address had headsPerAddress heads pending: closed at accept
    oldestHead,    // pendingHeads reached: the oldest pending head closed for a newcomer
    headDeadline,  // its head did not end within headDeadlineMs
    busy,          // maxClients in progress: answered 503
    descriptors,   // accept failed, most often for want of descriptors
};
constexpr int kRefusalKinds = 5;

struct RefusalCounts {
    uint64_t count[kRefusalKinds] = {};
    uint64_t of(Refusal kind) const { return count[static_cast<int>(kind)]; }
};

constexpr int kRefusalLogIntervalMs = 5000;

struct ConnectionGuard {
    explicit ConnectionGuard(const GuardLimits& limits) : limits(limits) {}

    const GuardLimits limits;  // at its making
    // Network thread.
    std::unordered_map<std::string, int> pendingByAddress;  // only addresses with heads pending
    std::atomic<uint64_t> refusals[kRefusalKinds] = {};     // read by any thread; relaxed: counts, ordering nothing
    RefusalCounts logged;                                   // the counts as of the last log line
    int64_t lastLogMs = INT64_MIN;                          // none yet
    // Requests answered with a status below 400, by path: only the served
    // paths (an unknown one gets 404), so the map stays small.
    mutable std::mutex answeredLock;
    std::map<std::string, uint64_t> answered;  // network thread writes, any thread reads
};

// Network thread: true, and the head counted, when `address` may open one
// more pending head; false, and the refusal counted, when it is at its cap.
bool admitPendingHead(ConnectionGuard& guard, const std::string& address);
// Network thread: the head of a connection admitted above ended (complete,
// cut off or closed).
void endPendingHead(ConnectionGuard& guard, const std::string& address);
int pendingHeadsOf(const ConnectionGuard& guard, const std::string& address);

// Network thread.
void countRefusal(ConnectionGuard& guard, Refusal kind);
// Any thread.
RefusalCounts refusalCounts(const ConnectionGuard& guard);

// Network thread: the log line due at `nowMs` (any steady clock in ms),
// or empty. A line sums the refusals since the last one, and comes at most
// once every kRefusalLogIntervalMs.
std::string refusalLogLine(ConnectionGuard& guard, int64_t nowMs);

// Network thread: a request for `path` was answered with `status` (a
// stream: when it starts).
void countAnswer(ConnectionGuard& guard, const std::string& path, int status);

// The /status member "answered": {"/pair.bin": N, ...}.
nlohmann::json answeredJson(const ConnectionGuard& guard);

// The /status member "refusals": {"addressHeads": N, ...}.
nlohmann::json refusalsJson(const ConnectionGuard& guard);
