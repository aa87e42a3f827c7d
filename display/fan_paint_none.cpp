// Processors without AVX2: only the plain painter in fan_runs.cpp.
#include "display/fan_paint.hpp"

#include <cstdlib>

bool vectorPaintBuilt() { return false; }

void paintRunsVector(const FanPaintJob&) { std::abort(); }  // paintFans never selects it here
