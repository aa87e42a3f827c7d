// fanview-web's endpoints: each feature registers its own from its file,
// one line each, with the one-line summary `--help` and the docs' table
// (docs/browser.md) show. The request handler the transport calls routes
// by exact path. To add an endpoint: write the function that answers it,
// add its line to its feature's register function, and document it in
// docs/browser.md's table (a test holds `--help`, the routing and the
// table together).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/web/web_answer.hpp"

struct Endpoint {
    const char* method;      // "GET" or "POST"
    std::string path;        // exactly as requested: "/frame.jpg"
    std::string parameters;  // after the path in --help: "?pair=I"
    std::string summary;     // one line for --help; empty: not listed (the page's own files)
    RequestHandler serve;    // worker threads
};

using Endpoints = std::vector<Endpoint>;

// Workers: the endpoint's answer, 405 (with Allow) for a method it does not
// take, 404 for a path none has.
Reply routeRequest(const Endpoints& endpoints, const Request& request);

// The listed endpoints, a line each ("  /frame.jpg?pair=I   pair I's mosaic
// ..."), summaries wrapped to the terminal's 80 columns.
std::string endpointHelp(const Endpoints& endpoints);

struct WebState;      // web_state.hpp
struct ServedSensor;  // web_state.hpp

// A handler of one sensor's: perSensor gives it the sensor the request
// names (sensor=NAME, or the only one), or answers the refusal itself.
using SensorHandler = std::function<Reply(ServedSensor& sensor, const Request& request)>;
RequestHandler perSensor(WebState& web, SensorHandler serve);

// The features, each in its own file. Their handlers keep a reference to
// `web`, which must outlive the server.
void registerStatusEndpoints(Endpoints& endpoints, WebState& web);       // the page, /status, /layout.json
void registerStreamEndpoints(Endpoints& endpoints, WebState& web);       // /stream.mjpg
void registerReviewEndpoints(Endpoints& endpoints, WebState& web);       // pairs by number, stretches
void registerPairEndpoints(Endpoints& endpoints, WebState& web);         // the pairs themselves, for the page
void registerMeasureEndpoints(Endpoints& endpoints, WebState& web);      // measure_endpoints.hpp
void registerCalibrationEndpoints(Endpoints& endpoints, WebState& web);  // the page's calibration run
void registerPaletteEndpoints(Endpoints& endpoints, WebState& web);      // /palettes.json

// Every feature's, in the order --help lists them.
Endpoints everyEndpoint(WebState& web);

// The listed endpoints for --help, from registrations on values of their
// own (before the command line is read, the program's values are not built).
std::string endpointHelpText();
