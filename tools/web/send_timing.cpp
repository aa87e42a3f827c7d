/*
 * Writes benchmark lines to a log file guarded by one lock, behind an atomic flag that spares the
 * lock while logging is off.
 */
#include "tools/web/send_timing.hpp"

#include "platform/clock.hpp"

bool openSendTimingLog(SendTiming& timing, const std::string& path)
{
    std::lock_guard<std::mutex> lock(timing.lock);
    timing.file = std::fopen(path.c_str(), "w");
    if (timing.file == nullptr) return false;
    std::fprintf(timing.file, "# ticks per second %.17g\n", readTickFrequency());
    // Raised last, once the file is open and its first line written.
    timing.on.store(true);
    return true;
}

void noteEncodeTime(SendTiming& timing, uint64_t sequence, int64_t ticks)
{
    if (!timing.on.load()) return;
    std::lock_guard<std::mutex> lock(timing.lock);
    // Checked again under the lock, as the log may have been closed since the flag was read.
    if (timing.file != nullptr)
        std::fprintf(timing.file, "encode %llu %lld\n", static_cast<unsigned long long>(sequence),
                     static_cast<long long>(ticks));
}

void noteFrameSent(SendTiming& timing, uint64_t sequence, uint8_t dataSetNumber, int64_t arrivalTicks)
{
    if (!timing.on.load()) return;
    // Read before taking the lock, so a wait for another writer does not count as sending time.
    const int64_t sent = readTickCount();
    std::lock_guard<std::mutex> lock(timing.lock);
    if (timing.file != nullptr)
        std::fprintf(timing.file, "sent %llu %d %lld %lld\n", static_cast<unsigned long long>(sequence),
                     static_cast<int>(dataSetNumber), static_cast<long long>(arrivalTicks),
                     static_cast<long long>(sent));
}

void closeSendTimingLog(SendTiming& timing)
{
    std::lock_guard<std::mutex> lock(timing.lock);
    timing.on.store(false);
    if (timing.file != nullptr) std::fclose(timing.file);
    // Null makes a late note write nothing and a second close harmless.
    timing.file = nullptr;
}
