// The page and the figures beside it: the page's own files (compiled in),
// /status and /layout.json.
#include <cstring>

#include "tools/web/json_text.hpp"
#include "tools/web/mosaic_layout.hpp"
#include "tools/web/request_rules.hpp"
#include "tools/web/web_assets.hpp"
#include "tools/web/web_endpoints.hpp"
#include "tools/web/web_state.hpp"

namespace {

// The page runs only its own script, and only from here. Its pictures are
// fetched from here and shown as blob: URLs (the player knows each one's pair).
// Only the page itself may frame it: the overview of several sensors holds
// one sensor's page in each frame; another site's page may not.
Reply serveAsset(const WebAsset& asset)
{
    return textReply(200, std::string(reinterpret_cast<const char*>(asset.bytes), asset.size), asset.contentType,
                     {{"Content-Security-Policy",
                       "default-src 'self'; img-src 'self' blob:; style-src 'self' 'unsafe-inline'; "
                       "frame-ancestors 'self'"}});
}

// Browsers ask for it on their own; no icon, and no error in their console.
Reply serveNoIcon(const Request&) { return textReply(204, "", ""); }

nlohmann::json sensorFigures(WebState& web, ServedSensor& sensor)
{
    return sensorStatusDocument(sensor.status, sensor.source, linkCounts(sensor.receiver), web.settings);
}

// One sensor's figures with the server's (one sensor, or sensor=NAME); with
// several and none named, each sensor's under its name. With --sensor the
// senders no sensor names are counted too.
Reply serveStatus(WebState& web, const Request& request)
{
    nlohmann::json status = serverStatusDocument(web.guard);
    if (web.sensors.size() == 1 || !queryValues(request.query, "sensor").empty()) {
        Reply refusal;
        ServedSensor* sensor = requestedSensor(web, request, refusal);
        if (sensor == nullptr) return refusal;
        status.update(sensorFigures(web, *sensor));
        status["sensor"] = sensor->name;
    } else {
        nlohmann::json sensors = nlohmann::json::object();
        for (const std::unique_ptr<ServedSensor>& sensor : web.sensors)
            sensors[sensor->name] = sensorFigures(web, *sensor);
        status["sensors"] = std::move(sensors);
    }
    if (!web.settings.sensors.empty()) status["unknownSources"] = unknownSendersJson(unknownSenderCounts(web.unknownSenders));
    status["run"] = web.run;
    return jsonReply(jsonText(status));
}

// [{"name":..., "source": "A.B.C.D" or null (every sender), "camera": ...}]
Reply serveSensors(const WebState& web)
{
    nlohmann::json sensors = nlohmann::json::array();
    for (const std::unique_ptr<ServedSensor>& sensor : web.sensors)
        sensors.push_back({{"name", sensor->name},
                           {"source", sensor->address.empty() ? nlohmann::json() : nlohmann::json(sensor->address)},
                           {"camera", sensor->cameraOn}});
    return jsonReply(jsonText(sensors));
}

}  // namespace

void registerStatusEndpoints(Endpoints& endpoints, WebState& web)
{
    size_t count = 0;
    const WebAsset* assets = webAssets(count);
    for (const WebAsset* asset = assets; asset != assets + count; ++asset)
        endpoints.push_back({"GET", asset->path, "",
                             std::strcmp(asset->path, "/") == 0 ? "the mosaic, the link's health, a calibration run" : "",
                             [asset](const Request&) { return serveAsset(*asset); }});
    endpoints.push_back({"GET", "/status", "",
                         "the status figures as JSON (several sensors, no sensor=NAME: each under its name)",
                         [&web](const Request& request) { return serveStatus(web, request); }});
    endpoints.push_back({"GET", "/sensors.json", "", "the sensors served, with the addresses they send from",
                         [&web](const Request&) { return serveSensors(web); }});
    endpoints.push_back({"GET", "/layout.json", "", "where the fans lie in the mosaic, for overlays",
                         perSensor(web, [](ServedSensor& sensor, const Request&) {
                             return jsonReply(mosaicLayoutJson(sensor.cameraOn));
                         })});
    endpoints.push_back({"GET", "/favicon.ico", "", "no icon (204), so browsers log no error", serveNoIcon});
}
