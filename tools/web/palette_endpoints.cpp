// The palettes the page colours pairs with: /palettes.json, each as the
// 256 colours the server composes with, so page and server agree to the bit.
#include <cstdint>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "display/colour_tables.hpp"
#include "tools/web/web_endpoints.hpp"
#include "tools/web/web_state.hpp"

namespace {

// The same for the program's life: a cache may keep it for a year.
constexpr const char* kImmutable = "public, max-age=31536000, immutable";

// {"default": "jet", "palettes": {"jet": [[r, g, b] x 256], ...}}, RGB:
// the tables hold the image library's BGR.
std::string palettesJson()
{
    nlohmann::ordered_json palettes = nlohmann::ordered_json::object();
    for (const char* name : kPaletteNames) {
        const ColourTable& table = *findPalette(name);
        nlohmann::ordered_json colours = nlohmann::ordered_json::array();
        for (int v = 0; v < 256; ++v) colours.push_back({table[3 * v + 2], table[3 * v + 1], table[3 * v]});
        palettes[name] = std::move(colours);
    }
    return nlohmann::ordered_json{{"default", kDefaultPalette}, {"palettes", std::move(palettes)}}.dump();
}

// The program's version and the body's FNV-1a hash: the palettes come from
// the image library, which may change under the same version.
std::string entityTag(const std::string& body)
{
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char byte : body) hash = (hash ^ byte) * 1099511628211ull;
    char text[80];
    std::snprintf(text, sizeof text, "\"palettes-%s-%016llx\"", FANVIEW_VERSION, static_cast<unsigned long long>(hash));
    return text;
}

Reply servePalettes(const std::string& body, const std::string& tag)
{
    return textReply(200, body, "application/json", {{"Cache-Control", kImmutable}, {"ETag", tag}});
}

}  // namespace

void registerPaletteEndpoints(Endpoints& endpoints, WebState&)
{
    // Made once, at registration, before any request.
    const std::string body = palettesJson();
    const std::string tag = entityTag(body);
    endpoints.push_back({"GET", "/palettes.json", "",
                         "the palettes /snapshot.png and the page colour with, 256 RGB colours each",
                         [body, tag](const Request&) { return servePalettes(body, tag); }});
}
