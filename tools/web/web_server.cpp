// Sections: responses, the endpoints, the routing table, start and stop.
#include "tools/web/web_server.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <vector>

#include <civetweb.h>
#include <opencv2/imgcodecs.hpp>

#include "tools/web/calibration_run.hpp"
#include "tools/web/frame_stream.hpp"
#include "tools/web/send_timing.hpp"
#include "tools/web/web_assets.hpp"
#include "tools/web/web_status.hpp"

namespace {

mg_context* server = nullptr;
ListenAddress served;
std::atomic<int> requestsInProgress{0};
std::atomic<int> streamClients{0};

constexpr const char* kStreamBoundary = "fanviewframe";

// --- Responses -----------------------------------------------------------

// The Date header, formatted here with gmtime_r: CivetWeb formats its own
// with gmtime, whose one shared buffer two workers would write at once.
std::string httpDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);  // the C locale's names
    return text;
}

// Every answer: no caching of live figures, no sniffing, never in a frame.
void startResponse(mg_connection* conn, int status, const char* contentType)
{
    mg_response_header_start(conn, status);
    mg_response_header_add(conn, "Date", httpDate().c_str(), -1);  // copied by CivetWeb
    if (contentType != nullptr) mg_response_header_add(conn, "Content-Type", contentType, -1);
    mg_response_header_add(conn, "Cache-Control", "no-store", -1);
    mg_response_header_add(conn, "X-Content-Type-Options", "nosniff", -1);
    mg_response_header_add(conn, "X-Frame-Options", "DENY", -1);
}

struct HeaderField {
    const char* name;
    const char* value;
};

// A whole answer with its length: the common headers, `extra`, the body.
int respond(mg_connection* conn, int status, const char* contentType, const void* body, size_t size,
            std::initializer_list<HeaderField> extra = {})
{
    startResponse(conn, status, contentType);
    for (const HeaderField& field : extra) mg_response_header_add(conn, field.name, field.value, -1);
    mg_response_header_add(conn, "Content-Length", std::to_string(size).c_str(), -1);
    mg_response_header_send(conn);
    if (size > 0) mg_write(conn, body, size);
    return status;
}

int respondText(mg_connection* conn, int status, const std::string& text, const char* contentType = "text/plain",
                std::initializer_list<HeaderField> extra = {})
{
    return respond(conn, status, contentType, text.data(), text.size(), extra);
}

int refuseMethod(mg_connection* conn, const char* allowed)
{
    return respondText(conn, 405, "Method not allowed.\n", "text/plain", {{"Allow", allowed}});
}

// --- The endpoints -------------------------------------------------------

// The page runs only its own script, and only from here.
int serveAsset(mg_connection* conn, const WebAsset& asset)
{
    return respond(conn, 200, asset.contentType, asset.bytes, asset.size,
                   {{"Content-Security-Policy",
                     "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'"}});
}

// Browsers ask for it on their own; no icon, and no error in their console.
int serveNoIcon(mg_connection* conn) { return respond(conn, 204, nullptr, nullptr, 0); }

int serveStatus(mg_connection* conn) { return respondText(conn, 200, statusJson(), "application/json"); }

// ?from=N: the points from index N on, so the page fetches only new ones.
size_t firstPointAsked(const mg_request_info* request)
{
    if (request->query_string == nullptr) return 0;
    char text[24];
    if (mg_get_var(request->query_string, std::strlen(request->query_string), "from", text, sizeof text) <= 0)
        return 0;
    char* end = nullptr;
    const unsigned long long from = std::strtoull(text, &end, 10);
    return *end == '\0' && text[0] >= '0' && text[0] <= '9' ? static_cast<size_t>(from) : 0;
}

int serveCalibration(mg_connection* conn)
{
    const size_t from = firstPointAsked(mg_get_request_info(conn));
    const std::string json = calibrationRunJson(from);
    return respondText(conn, 200, json, "application/json");
}

int serveCalibrationFile(mg_connection* conn)
{
    return respondText(conn, 200, calibrationRunFile(), "text/csv",
                       {{"Content-Disposition", "attachment; filename=\"calib.csv\""}});
}

int serveSnapshot(mg_connection* conn)
{
    const cv::Mat picture = snapshotMosaic();
    if (picture.empty()) return respondText(conn, 503, "No mosaic yet: no pair has arrived.\n");
    std::vector<unsigned char> png;
    cv::imencode(".png", picture, png);
    return respond(conn, 200, "image/png", png.data(), png.size());
}

// One part of the multipart stream; false when the client is gone or stalled
// past the write time-out.
bool sendStreamPart(mg_connection* conn, const StreamFrame& frame)
{
    char head[192];
    const int headLength = std::snprintf(head, sizeof head,
                                         "--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %zu\r\n"
                                         "X-Frame-Sequence: %llu\r\n\r\n",
                                         kStreamBoundary, frame.jpeg->size(),
                                         static_cast<unsigned long long>(frame.sequence));
    if (mg_write(conn, head, static_cast<size_t>(headLength)) <= 0) return false;
    if (mg_write(conn, frame.jpeg->data(), frame.jpeg->size()) <= 0) return false;
    if (mg_write(conn, "\r\n", 2) <= 0) return false;
    noteFrameSent(frame.sequence, frame.dataSetNumber, frame.arrivalTicks);
    return true;
}

// Sends the latest mosaic whenever a newer one is published, the last one
// again after kStreamRepeatMs without one, until the client goes or the
// stream closes. Holds only a reference to the frame it sends.
int serveStream(mg_connection* conn)
{
    noteStreamClients(++streamClients);
    startResponse(conn, 200, (std::string("multipart/x-mixed-replace; boundary=") + kStreamBoundary).c_str());
    mg_response_header_send(conn);
    uint64_t sentSequence = 0;
    for (;;) {
        const StreamFrame frame = waitForStreamFrame(sentSequence, std::chrono::milliseconds(kStreamRepeatMs));
        if (frameStreamClosed()) break;
        if (frame.jpeg == nullptr) continue;
        if (!sendStreamPart(conn, frame)) break;
        sentSequence = frame.sequence;
    }
    noteStreamClients(--streamClients);
    return 200;
}

int changeCalibrationRun(mg_connection* conn, void (*change)())
{
    if (!requestFromServedPage(served, mg_get_header(conn, "Host"), mg_get_header(conn, "Origin")))
        return respondText(conn, 403, "Refused: the calibration controls answer only their own page.\n");
    change();
    return serveCalibration(conn);
}

int startRun(mg_connection* conn) { return changeCalibrationRun(conn, startCalibrationRun); }
int stopRun(mg_connection* conn) { return changeCalibrationRun(conn, stopCalibrationRun); }

// --- The routing table ---------------------------------------------------

struct Route {
    const char* method;
    const char* path;
    int (*serve)(mg_connection*);
};

const Route kRoutes[] = {
    {"GET", "/status", serveStatus},
    {"GET", "/favicon.ico", serveNoIcon},
    {"GET", "/calibration", serveCalibration},
    {"GET", "/calib.csv", serveCalibrationFile},
    {"GET", "/snapshot.png", serveSnapshot},
    {"GET", "/stream.mjpg", serveStream},
    {"POST", "/calibration/start", startRun},
    {"POST", "/calibration/stop", stopRun},
};

int route(mg_connection* conn)
{
    const mg_request_info* request = mg_get_request_info(conn);
    const char* path = request->local_uri_raw != nullptr ? request->local_uri_raw : "";
    const bool get = std::strcmp(request->request_method, "GET") == 0;
    const WebAsset* asset = findWebAsset(path);
    if (asset != nullptr) return get ? serveAsset(conn, *asset) : refuseMethod(conn, "GET");
    for (const Route& r : kRoutes) {
        if (std::strcmp(r.path, path) != 0) continue;
        if (std::strcmp(r.method, request->request_method) != 0) return refuseMethod(conn, r.method);
        return r.serve(conn);
    }
    return respondText(conn, 404, "Not found.\n");
}

// Every request passes here: beyond kMaxClients at once it gets 503.
int beginRequest(mg_connection* conn)
{
    const int status = ++requestsInProgress > kMaxClients
                           ? respondText(conn, 503, "Too many clients; try again later.\n")
                           : route(conn);
    --requestsInProgress;
    return status;
}

// CivetWeb's own messages (time-outs, malformed requests) are not the
// operator's business.
int quietLog(const mg_connection*, const char*) { return 1; }

}  // namespace

// --- Start and stop ------------------------------------------------------

bool startWebServer(const ListenAddress& address, std::string& error)
{
    served = address;
    mg_init_library(0);
    const std::string ports = address.host + ":" + std::to_string(address.port);
    const std::string threads = std::to_string(kMaxClients + kRefusalThreads);
    const std::string timeout = std::to_string(kRequestTimeoutMs);
    const std::string headBytes = std::to_string(kMaxRequestHeadBytes);
    // No document_root: nothing on disk is served.
    const char* options[] = {"listening_ports", ports.c_str(), "num_threads", threads.c_str(),
                             "request_timeout_ms", timeout.c_str(), "max_request_size", headBytes.c_str(),
                             "enable_keep_alive", "no", "access_control_allow_origin", "",
                             "access_control_allow_methods", "", "access_control_allow_headers", "", nullptr};
    mg_callbacks callbacks{};
    callbacks.begin_request = beginRequest;
    callbacks.log_message = quietLog;
    mg_init_data init{};
    init.callbacks = &callbacks;
    init.configuration_options = options;
    char errorText[256] = "";
    unsigned errorCode = 0;
    mg_error_data errorData{};
    errorData.code = &errorCode;
    errorData.text = errorText;
    errorData.text_buffer_size = sizeof errorText;
    server = mg_start2(&init, &errorData);
    if (server == nullptr) {
        error = errorText[0] != '\0' ? errorText : "the server did not start";
        mg_exit_library();
        return false;
    }
    return true;
}

void stopWebServer()
{
    if (server == nullptr) return;
    closeFrameStream();
    mg_stop(server);
    server = nullptr;
    mg_exit_library();
}
