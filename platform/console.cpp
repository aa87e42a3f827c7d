/*
 * Line-buffers stdout; setvbuf has to precede any output on it.
 */
#include "platform/console.hpp"

#include <cstdio>

void prepareConsole() { setvbuf(stdout, nullptr, _IOLBF, 0); }
