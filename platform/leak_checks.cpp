#include "platform/leak_checks.hpp"

// Without AddressSanitizer there is nothing to pause.
void pauseLeakChecks() {}
void resumeLeakChecks() {}
