// fanview-web's command line.
#pragma once

#include <string>

#include "tools/common/command_line.hpp"
#include "tools/web/web_settings.hpp"

// Binds every option of `app` (named fanview-web) to `settings`; --help
// lists the endpoints in `endpointList` (endpointHelpText()).
void bindWebOptions(CLI::App& app, WebSettings& settings, const std::string& endpointList);
