#include "tools/web/web_state.hpp"

#include "tools/web/query_parameters.hpp"
#include "tools/web/request_rules.hpp"
#include "tools/web/web_options.hpp"

ServedSensors sensorsOf(const WebSettings& settings)
{
    ServedSensors sensors;
    for (const SensorSetting& sensor : settings.sensors)
        sensors.push_back(std::make_unique<ServedSensor>(settings, sensor.name, sensor.address));
    if (sensors.empty())
        sensors.push_back(std::make_unique<ServedSensor>(settings, kDefaultSensorName, settings.captureSource));
    // One device, one thread to read it: its picture goes into the first
    // sensor's mosaics, the others' camera panel stays black.
    sensors.front()->cameraOn = settings.cameraDevice >= 0;
    return sensors;
}

std::string inWords(const std::vector<std::string>& words)
{
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i + 1 == words.size() ? " and " : ", ";
        text += words[i];
    }
    return text;
}

std::string sensorNames(const WebState& web)
{
    std::vector<std::string> names;
    for (const std::unique_ptr<ServedSensor>& sensor : web.sensors) names.push_back(sensor->name);
    return inWords(names);
}

ServedSensor* requestedSensor(WebState& web, const Request& request, Reply& refusal)
{
    const std::vector<std::string> named = queryValues(request.query, "sensor");
    if (named.empty()) {
        if (web.sensors.size() == 1) return web.sensors.front().get();
        refusal = textReply(400, "Name a sensor: sensor=NAME, one of " + sensorNames(web) + ".\n");
        return nullptr;
    }
    if (named.size() > 1 || !isSensorName(named.front())) {
        refusal = badParameter("sensor", "one sensor's name (letters, digits, - and _)");
        return nullptr;
    }
    for (const std::unique_ptr<ServedSensor>& sensor : web.sensors)
        if (sensor->name == named.front()) return sensor.get();
    refusal = textReply(404, "No sensor " + named.front() + ": the sensors are " + sensorNames(web) + ".\n");
    return nullptr;
}
