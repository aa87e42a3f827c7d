#include <cstdio>

#include "app/driver.hpp"

// Arguments are ignored: every setting is built in.
int main()
{
    // Status lines reach a pipe or a file as they are printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return runViewer();
}
