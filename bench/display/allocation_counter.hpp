// Heap allocations of the whole process, counted by standing in for malloc
// and its relatives (operator new allocates through malloc). Linked only into
// benchmark programs, never into the viewer or a sanitizer build.
#pragma once

#include <cstddef>

struct AllocationCount {
    size_t calls = 0;
    size_t bytes = 0;
};

// Totals since the program started, over every thread (the image library's
// worker threads included).
AllocationCount allocationsSoFar();
