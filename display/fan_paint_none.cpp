// Builds without the vector painter (not x86-64, or FANVIEW_VECTOR_PAINTER
// off): only the plain painter of fan_paint_plain.cpp.
#include "display/fan_paint.hpp"

#include <cstdlib>

bool vectorPaintBuilt() { return false; }

// Never called here: paintFans never selects the vector painter.
void paintRunsVector(const FanPaintJob&) { std::abort(); }
void interleaveBlocks(const uint8_t*, const uint8_t*, size_t, uint8_t*) { std::abort(); }
