// fanview-web's command line.
#pragma once

#include <string>

#include "tools/common/command_line.hpp"
#include "tools/web/request_rules.hpp"

struct WebOptions {
    ListenAddress listen;        // --listen HOST:PORT
    int cameraDevice = -1;       // --camera N; -1: black camera panel
    std::string timingLogPath;   // --timing-log FILE; empty: off
};

// Binds every option of `app` (named fanview-web) to `options`.
void bindWebOptions(CLI::App& app, WebOptions& options);
