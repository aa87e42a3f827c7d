// Standard output and error as the programs need them on every platform:
// status lines reach a pipe or a file as they are printed, with the bytes
// printed ("\r\n" stays "\r\n"). Call first in main.
#pragma once

void prepareConsole();
