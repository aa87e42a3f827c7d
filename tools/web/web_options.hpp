// fanview-web's command line.
#pragma once

#include <string>

#include "tools/common/command_line.hpp"
#include "tools/web/web_settings.hpp"

// Binds every option of `app` (named fanview-web) to `settings`; --help
// lists the endpoints in `endpointList` (endpointHelpText()).
void bindWebOptions(CLI::App& app, WebSettings& settings, const std::string& endpointList);

// The longest sensor name, and the most sensors one server tells apart.
constexpr size_t kLongestSensorName = 32;
constexpr size_t kMostSensors = 16;

// Letters, digits, '-' and '_', 1 to kLongestSensorName of them.
bool isSensorName(const std::string& name);

// "NAME=ADDRESS"; false (and `sensor` untouched) for anything else.
bool parseSensorSetting(const std::string& word, SensorSetting& sensor);

// Why the --sensor options cannot be served together (a name or an address
// given twice, too many), or empty when they can.
std::string checkSensorSettings(const WebSettings& settings);
