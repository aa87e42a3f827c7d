// Tick clock of the image library: a signed 64-bit count that never decreases.
#pragma once

#include <cstdint>

int64_t readTickCount();
double readTickFrequency();  // ticks per second
