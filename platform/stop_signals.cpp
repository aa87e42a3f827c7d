#include "platform/stop_signals.hpp"

#include <atomic>
#include <csignal>
#include <utility>
#include <pthread.h>

namespace {

// Set by the handler, on whichever thread takes the signal, and read by
// another: a lock-free atomic is safe in both places.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set inside a signal handler");

void onStopSignal(int) { stopRequested.store(true, std::memory_order_relaxed); }

}  // namespace

void installStopSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stopSignalReceived() { return stopRequested.load(std::memory_order_relaxed); }

std::thread startThreadWithoutStopSignals(std::function<void()> body)
{
    // The new thread inherits the mask in force when it is created.
    sigset_t stopSignals, previous;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}
