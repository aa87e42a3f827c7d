// Console control events ask the viewer to stop: Ctrl+C, Ctrl+Break and the
// console's close button. The handler runs on a thread of its own that the
// system starts; it only sets the flag the display loop looks at.
#include "platform/stop_signals.hpp"

#include <windows.h>

#include <atomic>
#include <utility>

namespace {

// Set on the handler's thread, read on another.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set inside a control handler");

BOOL WINAPI onConsoleControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        stopRequested.store(true, std::memory_order_relaxed);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        // The system ends the process once this handler returns, and in any
        // case a few seconds after the close: wait here so that the orderly
        // shutdown can run meanwhile. The process ends when main returns.
        stopRequested.store(true, std::memory_order_relaxed);
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;  // log-off and system shutdown: the default handling
    }
}

}  // namespace

void installStopSignalHandlers() { SetConsoleCtrlHandler(onConsoleControl, TRUE); }

bool stopSignalReceived() { return stopRequested.load(std::memory_order_relaxed); }

// Console control events come on a thread of their own, never on this one.
std::thread startThreadWithoutStopSignals(std::function<void()> body) { return std::thread(std::move(body)); }
