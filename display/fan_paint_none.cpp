// Processors without AVX2: only the plain painter in fan_runs.cpp.
#include "display/fan_paint.hpp"

#include <cstdlib>

bool vectorPaintBuilt() { return false; }

// Never called here: paintFans never selects the vector painter.
void paintRunsVector(const FanPaintJob&) { std::abort(); }
void interleaveBlocks(const uint8_t*, const uint8_t*, size_t, uint8_t*) { std::abort(); }
