#include "tools/web/send_timing.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/clock.hpp"

namespace {

std::mutex logLock;
std::FILE* logFile = nullptr;
std::atomic<bool> logOn{false};  // looked at without the lock on every frame

}  // namespace

bool openSendTimingLog(const std::string& path)
{
    std::lock_guard<std::mutex> lock(logLock);
    logFile = std::fopen(path.c_str(), "w");
    if (logFile == nullptr) return false;
    std::fprintf(logFile, "# ticks per second %.17g\n", readTickFrequency());
    logOn.store(true);
    return true;
}

bool sendTimingOn() { return logOn.load(); }

void noteEncodeTime(uint64_t sequence, int64_t ticks)
{
    if (!logOn.load()) return;
    std::lock_guard<std::mutex> lock(logLock);
    if (logFile != nullptr)
        std::fprintf(logFile, "encode %llu %lld\n", static_cast<unsigned long long>(sequence),
                     static_cast<long long>(ticks));
}

void noteFrameSent(uint64_t sequence, uint8_t dataSetNumber, int64_t arrivalTicks)
{
    if (!logOn.load()) return;
    const int64_t sent = readTickCount();
    std::lock_guard<std::mutex> lock(logLock);
    if (logFile != nullptr)
        std::fprintf(logFile, "sent %llu %d %lld %lld\n", static_cast<unsigned long long>(sequence),
                     static_cast<int>(dataSetNumber), static_cast<long long>(arrivalTicks),
                     static_cast<long long>(sent));
}

void closeSendTimingLog()
{
    std::lock_guard<std::mutex> lock(logLock);
    logOn.store(false);
    if (logFile != nullptr) std::fclose(logFile);
    logFile = nullptr;
}
