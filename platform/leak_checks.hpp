// LeakSanitizer's view of a call that leaks inside system libraries (the
// camera probe): paused around it in builds with AddressSanitizer, nothing
// otherwise. CMake picks the file.
#pragma once

void pauseLeakChecks();
void resumeLeakChecks();
