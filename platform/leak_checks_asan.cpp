/*
 * LeakSanitizer counts pauses per thread: resume on the pausing thread.
 */
#include "platform/leak_checks.hpp"

#include <sanitizer/lsan_interface.h>

void pauseLeakChecks() { __lsan_disable(); }
void resumeLeakChecks() { __lsan_enable(); }
