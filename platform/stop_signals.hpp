// Ctrl+C (SIGINT) and SIGTERM ask the viewer to stop. The handler only sets a
// flag; the display loop looks at it and runs the orderly shutdown.
#pragma once

#include <thread>

void installStopSignalHandlers();
bool stopSignalReceived();
// Forgets a received stop signal (tests).
void clearStopSignal();

// Starts `body` on a new thread that never takes SIGINT or SIGTERM, so that a
// stop signal reaches the display thread and never interrupts a receive.
std::thread startThreadWithoutStopSignals(void (*body)());
