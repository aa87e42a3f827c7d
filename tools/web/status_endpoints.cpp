// The page and the figures beside it: the page's own files (compiled in),
// /status and /layout.json.
#include <cstring>

#include "tools/web/json_text.hpp"
#include "tools/web/mosaic_layout.hpp"
#include "tools/web/web_assets.hpp"
#include "tools/web/web_endpoints.hpp"
#include "tools/web/web_state.hpp"

namespace {

// The page runs only its own script, and only from here. Its pictures are
// fetched from here and shown as blob: URLs (the player knows each one's pair).
Reply serveAsset(const WebAsset& asset)
{
    return textReply(200, std::string(reinterpret_cast<const char*>(asset.bytes), asset.size), asset.contentType,
                     {{"Content-Security-Policy",
                       "default-src 'self'; img-src 'self' blob:; style-src 'self' 'unsafe-inline'; "
                       "frame-ancestors 'none'"}});
}

// Browsers ask for it on their own; no icon, and no error in their console.
Reply serveNoIcon(const Request&) { return textReply(204, "", ""); }

}  // namespace

void registerStatusEndpoints(Endpoints& endpoints, WebState& web)
{
    size_t count = 0;
    const WebAsset* assets = webAssets(count);
    for (const WebAsset* asset = assets; asset != assets + count; ++asset)
        endpoints.push_back({"GET", asset->path, "",
                             std::strcmp(asset->path, "/") == 0 ? "the mosaic, the link's health, a calibration run" : "",
                             [asset](const Request&) { return serveAsset(*asset); }});
    endpoints.push_back({"GET", "/status", "", "the status figures as JSON", [&web](const Request&) {
                             nlohmann::json status =
                                 statusDocument(web.sensor.status, web.sensor.source, web.guard, web.settings);
                             status["run"] = web.run;
                             return jsonReply(jsonText(status));
                         }});
    const bool cameraOn = web.settings.cameraDevice >= 0;  // set once at the start
    endpoints.push_back({"GET", "/layout.json", "", "where the fans lie in the mosaic, for overlays",
                         [cameraOn](const Request&) { return jsonReply(mosaicLayoutJson(cameraOn)); }});
    endpoints.push_back({"GET", "/favicon.ico", "", "no icon (204), so browsers log no error", serveNoIcon});
}
