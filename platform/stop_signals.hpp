// Ctrl+C (SIGINT) and SIGTERM ask the program to stop. The handler only sets
// a flag; the display loop (or a tool's loop) looks at it and runs the
// orderly shutdown.
#pragma once

#include <functional>
#include <thread>

void installStopSignalHandlers();

// True once a stop was asked for. Any thread may ask.
bool stopSignalReceived();

// Starts `body` on a new thread that never takes a stop signal, so that it
// reaches the thread that looks at the flag and never interrupts a receive.
std::thread startThreadWithoutStopSignals(std::function<void()> body);
