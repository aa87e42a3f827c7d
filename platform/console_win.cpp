#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

void prepareConsole()
{
    // Binary mode: a "\r\n" the program prints stays "\r\n" (text mode would
    // make it "\r\r\n"), and "\n" stays "\n", so both streams carry the same
    // bytes as on Linux.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The C library here treats line buffering as full buffering; unbuffered,
    // each printf still goes out in one write.
    setvbuf(stdout, nullptr, _IONBF, 0);
}
