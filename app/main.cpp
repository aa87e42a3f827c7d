#include "app/driver.hpp"
#include "platform/console.hpp"

// Arguments are ignored: every setting is built in.
int main()
{
    prepareConsole();  // status lines reach a pipe as printed, "\r\n" and all
    return runViewer();
}
