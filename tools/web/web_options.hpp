// fanview-web's command line.
#pragma once

#include <string>

#include "tools/web/connection_guard.hpp"
#include "tools/web/request_rules.hpp"

struct WebOptions {
    ListenAddress listen;        // --listen HOST:PORT
    int cameraDevice = -1;       // --camera N; -1: black camera panel
    std::string timingLogPath;   // --timing-log FILE; empty: off
    GuardLimits limits;          // --max-clients, --heads-per-address, --pending-heads, --head-deadline, --write-timeout
};

enum class WebCommand { run, help, refused };

// run: `options` filled; help: the usage was asked for; refused: `error`
// says which word and why.
WebCommand parseWebOptions(int argc, char** argv, WebOptions& options, std::string& error);

extern const char* const kWebUsage;
