#include "tools/web/web_endpoints.hpp"

#include <algorithm>

#include "tools/web/web_state.hpp"

namespace {

constexpr size_t kHelpWidth = 79;

// "GET" or "GET, POST": the methods `path` takes.
std::string methodsOf(const Endpoints& endpoints, const std::string& path)
{
    std::string methods;
    for (const Endpoint& endpoint : endpoints)
        if (endpoint.path == path) methods += (methods.empty() ? "" : ", ") + std::string(endpoint.method);
    return methods;
}

// GET goes unmentioned; another method follows in brackets, as in "/path (POST)".
std::string usageOf(const Endpoint& endpoint)
{
    const std::string method = endpoint.method == std::string("GET") ? "" : std::string(" (") + endpoint.method + ")";
    return endpoint.path + endpoint.parameters + method;
}

}  // namespace

Reply routeRequest(const Endpoints& endpoints, const Request& request)
{
    bool pathKnown = false;
    for (const Endpoint& endpoint : endpoints) {
        if (endpoint.path != request.path) continue;
        if (request.method == endpoint.method) return endpoint.serve(request);
        // The scan goes on after a wrong method, since the same path may be listed again with
        // another one.
        pathKnown = true;
    }
    if (pathKnown)
        return textReply(405, "Method not allowed.\n", "text/plain", {{"Allow", methodsOf(endpoints, request.path)}});
    return textReply(404, "Not found.\n");
}

std::string endpointHelp(const Endpoints& endpoints)
{
    size_t column = 0;
    for (const Endpoint& endpoint : endpoints)
        if (!endpoint.summary.empty()) column = std::max(column, usageOf(endpoint).size());
    // A longest usage of 20 characters puts the summaries at column 24, so the resize below only
    // ever pads.
    column += 4;  // two blanks before, two after
    std::string help;
    for (const Endpoint& endpoint : endpoints) {
        if (endpoint.summary.empty()) continue;
        std::string line = "  " + usageOf(endpoint);
        line.resize(column, ' ');
        // Word by word; a word that does not fit starts the next line, at the column.
        size_t at = 0;
        bool first = true;
        while (at < endpoint.summary.size()) {
            size_t end = endpoint.summary.find(' ', at);
            if (end == std::string::npos) end = endpoint.summary.size();
            const std::string word = endpoint.summary.substr(at, end - at);
            // The 1 is the blank before the word: at 70 characters a word of 8 still fits (79),
            // one of 9 wraps. The first word is never wrapped, which would leave a line with no
            // summary text.
            if (!first && line.size() + 1 + word.size() > kHelpWidth) {
                help += line + "\n";
                line = std::string(column, ' ') + word;
            } else {
                line += (first ? "" : " ") + word;
            }
            first = false;
            at = end + 1;
        }
        help += line + "\n";
    }
    return help;
}

RequestHandler perSensor(WebState& web, SensorHandler serve)
{
    return [&web, serve = std::move(serve)](const Request& request) {
        Reply refusal;
        ServedSensor* sensor = requestedSensor(web, request, refusal);
        return sensor == nullptr ? refusal : serve(*sensor, request);
    };
}

Endpoints everyEndpoint(WebState& web)
{
    Endpoints endpoints;
    registerStatusEndpoints(endpoints, web);
    registerStreamEndpoints(endpoints, web);
    registerReviewEndpoints(endpoints, web);
    registerPairEndpoints(endpoints, web);
    registerMeasureEndpoints(endpoints, web);
    registerCalibrationEndpoints(endpoints, web);
    registerPaletteEndpoints(endpoints, web);
    return endpoints;
}

std::string endpointHelpText()
{
    const WebSettings defaults;
    // The handlers refer to this local state, which is fine as none is called and only the text
    // outlives the function.
    WebState unused(defaults);
    return endpointHelp(everyEndpoint(unused));
}
