// The group's datagrams from senders no sensor is named for: a stray
// replay on another computer, a head nobody configured. They are paired
// with nothing; this watch counts them per sender's address so that the
// operator can be told who is on the group.
//
// Its own socket, joined for every sender but the named ones (the system
// keeps those out), and its own thread: a flood from a stranger fills this
// socket's buffer, never a sensor's.
//
// Threads: main opens, starts, stops and closes; the watch's thread counts;
// any thread reads the counts (a copy under the lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/udp_socket.hpp"

// Senders counted one by one; any more are counted together (a flood of
// forged addresses cannot grow the table without bound).
constexpr size_t kMostSendersCounted = 64;

struct SenderCount {
    uint64_t datagrams = 0;
    int64_t lastTicks = 0;  // readTickCount() at the last one
};

struct UnknownSenders {
    SocketHandle socket = kNoSocket;  // main, before the thread starts
    std::atomic<bool> watching{false};
    std::thread thread;
    mutable std::mutex lock;
    std::map<uint32_t, SenderCount> senders;  // by address, network byte order; under `lock`
    SenderCount others;                       // past kMostSendersCounted; under `lock`
};

// Joins the group for every sender but `named` (IPv4 literals). False after
// the failing step's perror line.
bool openUnknownSenders(UnknownSenders& watch, const std::vector<std::string>& named);

// Drops what queued so far and starts counting.
void startUnknownSenders(UnknownSenders& watch);

// Ends the thread (within one receive time-out) and closes the socket.
void stopUnknownSenders(UnknownSenders& watch);
// Only asks the thread to end, so that it ends together with the receivers.
void askUnknownSendersToStop(UnknownSenders& watch);

// One datagram of `source` (network byte order) at `ticks`: the watch's
// thread, and tests.
void countUnknownSender(UnknownSenders& watch, uint32_t source, int64_t ticks);

struct UnknownSenderCounts {
    std::map<uint32_t, SenderCount> senders;
    SenderCount others;
};
UnknownSenderCounts unknownSenderCounts(const UnknownSenders& watch);
