// Sections: replies, the endpoints, review (pairs by number, kept stretches,
// clips), the routing table, connections (accept, the request head, the
// answer, the waits for a newer pair, the stream, the close), the network
// thread's upkeep, start and stop.
//
// Threads: one network thread runs every socket (Asio, waiting on all of
// them at once), so a connection costs no thread of its own, least of all
// while its head is still coming. The endpoints run on serverThreads
// workers (a PNG encode takes tens of milliseconds) and hand their reply
// back to the network thread, which alone touches connections and the
// guard's pending heads. A /frame.jpg?after=I waits on the network thread,
// not on a worker; a clip export runs on an export thread of its own, so
// both workers stay free while it lasts.
#include "tools/web/web_server.hpp"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <list>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tools/common/command_line.hpp"
#include "tools/render/mosaic_output.hpp"
#include "tools/web/json_text.hpp"
#include "tools/web/measure_endpoints.hpp"
#include "tools/web/mosaic_layout.hpp"
#include "tools/web/web_assets.hpp"
#include "tools/web/web_state.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {

ListenAddress servedAddress;  // written before the network thread starts
ReviewLimits reviewLimits;    // the same

constexpr const char* kStreamBoundary = "fanviewframe";
// A body is never read: a declared length beyond this gets 413 at once.
constexpr uint64_t kMaxRequestBodyBytes = 65536;
// After an answer the server stops sending and reads what the client still
// sends for up to this long, so the client reads the answer before the
// close instead of a reset. At most kMaxLingering at once; the rest close.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr int kMaxLingering = 64;
// The network thread's upkeep: stream repeats and the refusal log line.
constexpr auto kUpkeepInterval = std::chrono::milliseconds(250);
// After a failed accept with no pending head to drop, the next try.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// /frame.jpg?after=I waits this long for a newer pair, then answers with the newest.
constexpr auto kNewerPairWait = std::chrono::seconds(2);

// --- Replies -------------------------------------------------------------

struct HeaderField {
    std::string name;
    std::string value;
};

// A whole answer, built by a worker, written by the network thread.
struct Reply {
    int status = 200;
    std::string contentType;  // empty: no Content-Type
    std::string body;
    std::vector<HeaderField> extra;
    bool stream = false;  // /stream.mjpg: the multipart stream instead of a body
    // /frame.jpg?after=I: the network thread waits for a pair newer than
    // `after` (or kNewerPairWait), then a worker answers with the newest.
    bool waitForNewer = false;
    uint64_t after = 0;
    // A long export: run on the export thread instead of a worker.
    std::function<Reply()> exportJob = nullptr;
    // A kept stretch or a clip: the body is this file, sent from disk in
    // pieces (a long capture's stretch may not fit in memory). Its name is
    // already gone; the descriptor closes with the last copy of the reply.
    std::shared_ptr<http::file_body::value_type> file = nullptr;
};

// The reply whose body is the temporary file at `path`, which is removed
// here whatever happens: once opened, the open descriptor keeps its bytes.
Reply fileReply(const std::string& path, const char* contentType, const std::string& fileName)
{
    auto file = std::make_shared<http::file_body::value_type>();
    beast::error_code error;
    file->open(path.c_str(), beast::file_mode::read, error);
    ::unlink(path.c_str());
    if (error) return Reply{500, "text/plain", "Cannot read back " + path + ": " + error.message() + "\n", {}};
    Reply reply{200, contentType, "", {{"Content-Disposition", "attachment; filename=\"" + fileName + "\""}}};
    reply.file = std::move(file);
    return reply;
}

// What the endpoints see of a request: copies, so the connection may go.
struct Request {
    WebState* web = nullptr;  // the program's values (web_state.hpp), which outlive the server
    std::string method;
    std::string path;   // the target up to '?', as sent (not decoded)
    std::string query;  // after '?'
    std::string host, origin;
    bool hasHost = false, hasOrigin = false;
};

Reply textReply(int status, std::string text, const char* contentType = "text/plain", std::vector<HeaderField> extra = {})
{
    return Reply{status, contentType, std::move(text), std::move(extra)};
}

Reply refuseMethod(const char* allowed)
{
    return textReply(405, "Method not allowed.\n", "text/plain", {{"Allow", allowed}});
}

// The Date header; gmtime_r, since the workers format dates at once.
std::string httpDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);  // the C locale's names
    return text;
}

// Every answer: no caching of live figures, no sniffing, never in a frame,
// one request per connection.
template <class Body>
void setCommonHeaders(http::response<Body>& response, int status, const std::string& contentType)
{
    response.version(11);
    response.result(static_cast<unsigned>(status));
    response.set(http::field::date, httpDate());
    if (!contentType.empty()) response.set(http::field::content_type, contentType);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.keep_alive(false);
}

// --- The endpoints -------------------------------------------------------

// The page runs only its own script, and only from here. Its pictures are
// fetched from here and shown as blob: URLs (the player knows each one's pair).
Reply serveAsset(const WebAsset& asset)
{
    return Reply{200,
                 asset.contentType,
                 std::string(reinterpret_cast<const char*>(asset.bytes), asset.size),
                 {{"Content-Security-Policy",
                   "default-src 'self'; img-src 'self' blob:; style-src 'self' 'unsafe-inline'; "
                   "frame-ancestors 'none'"}}};
}

// Browsers ask for it on their own; no icon, and no error in their console.
Reply serveNoIcon(const Request&) { return Reply{204, "", "", {}}; }

Reply serveStatus(const Request& request)
{
    WebState& web = *request.web;
    return textReply(200, statusJson(web.sensor.status, web.sensor.source, web.guard, web.settings),
                     "application/json");
}

Reply serveLayout(const Request&) { return textReply(200, mosaicLayoutJson(), "application/json"); }

// ?from=N: the points from index N on, so the page fetches only new ones.
size_t firstPointAsked(const std::string& query)
{
    std::string digits;
    if (!queryValue(query, "from", digits) || digits.empty() || digits.size() > 19 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return static_cast<size_t>(std::stoull(digits));
}

Reply serveCalibration(const Request& request)
{
    const size_t from = firstPointAsked(request.query);
    return textReply(200, calibrationRunJson(request.web->sensor.calibration, from), "application/json");
}

Reply serveCalibrationFile(const Request& request)
{
    return textReply(200, calibrationRunFile(request.web->sensor.calibration), "text/csv",
                     {{"Content-Disposition", "attachment; filename=\"calib.csv\""}});
}

// --- Review: pairs by number -----------------------------------------------

enum class NumberParameter { absent, bad, given };

// A pair number in the query: whole decimal digits only (no sign, blank or
// exponent) that fit 64 bits.
NumberParameter numberParameter(const std::string& query, const char* name, uint64_t& value)
{
    std::string word;
    if (!queryValue(query, name, word)) return NumberParameter::absent;
    return readWholeNumber(word, 0, UINT64_MAX, value) ? NumberParameter::given : NumberParameter::bad;
}

Reply badNumber(const char* name)
{
    return textReply(400, std::string("Bad ") + name + ": a whole decimal pair number is expected.\n");
}

Reply lookupRefusal(PairLookup lookup, uint64_t number)
{
    return textReply(404, pairLookupMessage(lookup, number) + "\n");
}

std::string decimal(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// What the page needs to know about the picture it shows.
std::vector<HeaderField> pairHeaders(const PairSource& source, const FramePair& pair)
{
    const PairRange range = availablePairs(source);
    return {{"X-Pair", std::to_string(pair.number)},
            {"X-Data-Set", std::to_string(pair.first.dataSetNumber)},
            {"X-Seconds", decimal(pair.seconds)},
            {"X-Time", utcTimeText(pair.timeNs)},
            {"X-Beam-Count", std::to_string(pair.first.beamCount)},
            {"X-Sample-Count", std::to_string(pair.first.sampleCount)},
            {"X-Half-Angle-Deg", jsonText(jsonNumber(pair.first.halfAngleDeg))},
            {"X-First-Pair", std::to_string(range.first)},
            {"X-Pairs", std::to_string(range.count)}};
}

Reply pictureReply(const PairSource& source, const ReviewPicture& picture, uint64_t number, const char* contentType,
                   std::vector<HeaderField> extra = {})
{
    if (picture.lookup != PairLookup::found) return lookupRefusal(picture.lookup, number);
    if (picture.bytes == nullptr) return textReply(500, "Cannot encode the picture: " + picture.error + "\n");
    std::vector<HeaderField> headers = pairHeaders(source, picture.pair);
    headers.insert(headers.end(), extra.begin(), extra.end());
    return Reply{200, contentType, std::string(picture.bytes->begin(), picture.bytes->end()), std::move(headers)};
}

// The newest pair's picture: the JPEG the stream's clients got when there
// is one (live), not composed again; else composed for review.
Reply serveNewestFrame(WebState& web)
{
    const PairSource& source = web.sensor.source;
    NewestPair newest;
    if (!newestPair(source, newest)) {
        const NoPicture none = noNewestPair(source);
        return textReply(none.status, none.text);
    }
    if (newest.jpeg != nullptr)
        return Reply{200, "image/jpeg", std::string(newest.jpeg->begin(), newest.jpeg->end()),
                     pairHeaders(source, newest.pair)};
    return pictureReply(source, reviewPicture(web.sensor.review, source, newest.number, ReviewFormat::jpeg),
                        newest.number, "image/jpeg");
}

Reply serveFrame(const Request& request)
{
    WebState& web = *request.web;
    const PairSource& source = web.sensor.source;
    uint64_t number = 0;
    switch (numberParameter(request.query, "pair", number)) {
    case NumberParameter::bad: return badNumber("pair");
    case NumberParameter::given:
        return pictureReply(source, reviewPicture(web.sensor.review, source, number, ReviewFormat::jpeg), number,
                            "image/jpeg");
    case NumberParameter::absent: break;
    }
    uint64_t after = 0;
    switch (numberParameter(request.query, "after", after)) {
    case NumberParameter::bad: return badNumber("after");
    case NumberParameter::absent: return serveNewestFrame(web);
    case NumberParameter::given: break;
    }
    NewestPair newest;
    if (newestPair(source, newest) && newest.number > after) return serveNewestFrame(web);
    Reply reply;
    reply.waitForNewer = true;
    reply.after = after;
    return reply;
}

Reply serveSnapshot(const Request& request)
{
    WebState& web = *request.web;
    const PairSource& source = web.sensor.source;
    uint64_t number = 0;
    switch (numberParameter(request.query, "pair", number)) {
    case NumberParameter::bad: return badNumber("pair");
    case NumberParameter::given: {
        const ReviewPicture picture = reviewPicture(web.sensor.review, source, number, ReviewFormat::png);
        const std::string name = pairImageName(number, picture.pair.first.dataSetNumber);
        return pictureReply(source, picture, number, "image/png",
                            {{"Content-Disposition", "inline; filename=\"" + name + "\""}});
    }
    case NumberParameter::absent: break;
    }
    const cv::Mat picture = snapshotMosaic(web.sensor.composition);
    if (picture.empty()) {
        const NoPicture none = noCurrentMosaic(source);
        return textReply(none.status, none.text);
    }
    std::vector<unsigned char> png;
    cv::imencode(".png", picture, png);
    return Reply{200, "image/png", std::string(png.begin(), png.end()), {}};
}

// from and to of a stretch, each by default the first and last pair that can
// be shown. False with the refusal in `refusal`: 400 for words that are not
// pair numbers or from after to.
bool stretchAsked(const Request& request, const PairRange& range, uint64_t& from, uint64_t& to, Reply& refusal)
{
    from = range.first;
    to = range.first + range.count - 1;
    const NumberParameter fromGiven = numberParameter(request.query, "from", from);
    const NumberParameter toGiven = numberParameter(request.query, "to", to);
    if (fromGiven == NumberParameter::bad) refusal = badNumber("from");
    else if (toGiven == NumberParameter::bad) refusal = badNumber("to");
    else if (range.count == 0 && (fromGiven == NumberParameter::absent || toGiven == NumberParameter::absent))
        refusal = textReply(404, "No pairs to give yet.\n");
    else if (from > to) refusal = textReply(400, "Bad stretch: from is after to.\n");
    else return true;
    return false;
}

// 404 for a stretch that reaches past what can be shown.
bool stretchAvailable(const PairSource& source, const PairRange& range, uint64_t from, uint64_t to, Reply& refusal)
{
    if (from < range.first)
        refusal = lookupRefusal(lookUpOutside(source, range, from), from);
    else if (to - range.first >= range.count)
        refusal = lookupRefusal(lookUpOutside(source, range, to), to);
    else return true;
    return false;
}

std::string stretchName(const char* stem, uint64_t from, uint64_t to, const char* extension)
{
    return std::string(stem) + "-" + std::to_string(from) + "-" + std::to_string(to) + extension;
}

// What an export wrote, or why it wrote nothing.
struct ExportOutcome {
    std::string path;  // the temporary file, when written
    std::string error;
    PairLookup lookup = PairLookup::found;
    uint64_t missing = 0;  // the pair that could not be fetched
};

Reply exportReply(bool written, const ExportOutcome& outcome, const char* failure, const char* contentType,
                  const std::string& fileName)
{
    if (written) return fileReply(outcome.path, contentType, fileName);
    if (outcome.lookup != PairLookup::found) return lookupRefusal(outcome.lookup, outcome.missing);
    return textReply(500, failure + outcome.error + "\n");
}

Reply serveKeep(const Request& request)
{
    WebState* web = request.web;
    const PairRange range = availablePairs(web->sensor.source);
    uint64_t from = 0;
    uint64_t to = 0;
    Reply refusal;
    if (!stretchAsked(request, range, from, to, refusal) ||
        !stretchAvailable(web->sensor.source, range, from, to, refusal))
        return refusal;
    // Writing a long stretch takes a while: on the export thread, so the
    // workers stay free for the pictures and the status.
    Reply reply;
    reply.exportJob = [web, from, to] {
        ExportOutcome kept;
        const bool written = keepPairs(web->sensor.source, from, to, kept.path, kept.lookup, kept.missing, kept.error);
        return exportReply(written, kept, "Cannot keep the pairs: ", "application/vnd.tcpdump.pcap",
                           stretchName("fanview-pairs", from, to, ".pcap"));
    };
    return reply;
}

int exportThreads()
{
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
}

Reply serveClip(const Request& request)
{
    WebState* web = request.web;
    const PairRange range = availablePairs(web->sensor.source);
    uint64_t from = 0;
    uint64_t to = 0;
    Reply refusal;
    if (!stretchAsked(request, range, from, to, refusal)) return refusal;
    if (to - from >= reviewLimits.clipPairs)
        return textReply(400, "Too long: a clip holds at most " + std::to_string(reviewLimits.clipPairs) +
                                  " pairs (--clip-pairs); this one would hold " +
                                  (to - from == UINT64_MAX ? std::string("more") : std::to_string(to - from + 1)) +
                                  ".\n");
    if (!stretchAvailable(web->sensor.source, range, from, to, refusal)) return refusal;
    if (!claimClipExport(web->sensor.review))
        return textReply(503, "Another clip is being exported; try again when it is done.\n");
    Reply reply;
    reply.exportJob = [web, from, to] {
        ExportOutcome clip;
        const bool written = exportClip(web->sensor.source, from, to, exportThreads(), clip.path, clip.lookup,
                                        clip.missing, clip.error);
        releaseClipExport(web->sensor.review);
        return exportReply(written, clip, "Cannot export the clip: ", "video/x-msvideo",
                           stretchName("fanview-pairs", from, to, ".avi"));
    };
    return reply;
}

// The network thread sends the stream itself (sendNextPart below).
Reply serveStream(const Request&)
{
    Reply reply;
    reply.stream = true;
    return reply;
}

Reply changeCalibrationRun(const Request& request, void (*change)(CalibrationRun&))
{
    if (!requestFromServedPage(servedAddress, request.hasHost ? request.host.c_str() : nullptr,
                               request.hasOrigin ? request.origin.c_str() : nullptr))
        return textReply(403, "Refused: the calibration controls answer only their own page.\n");
    change(request.web->sensor.calibration);
    return serveCalibration(request);
}

// The measuring endpoints answer from the query and the pairs (measure_endpoints.hpp).
template <MeasureAnswer (*answerQuery)(const PairSource&, const WebSettings&, const std::string&)>
Reply serveMeasure(const Request& request)
{
    MeasureAnswer answer = answerQuery(request.web->sensor.source, request.web->settings, request.query);
    Reply reply{answer.status, std::move(answer.contentType), std::move(answer.body), {}};
    for (auto& [name, value] : answer.headers) reply.extra.push_back({name, std::move(value)});
    return reply;
}

Reply startRun(const Request& request) { return changeCalibrationRun(request, startCalibrationRun); }
Reply stopRun(const Request& request) { return changeCalibrationRun(request, stopCalibrationRun); }

// --- The routing table ---------------------------------------------------

struct Route {
    const char* method;
    const char* path;
    Reply (*serve)(const Request&);
};

const Route kRoutes[] = {
    {"GET", "/status", serveStatus},
    {"GET", "/favicon.ico", serveNoIcon},
    {"GET", "/layout.json", serveLayout},
    {"GET", "/calibration", serveCalibration},
    {"GET", "/calib.csv", serveCalibrationFile},
    {"GET", "/snapshot.png", serveSnapshot},
    {"GET", "/frame.jpg", serveFrame},
    {"GET", "/keep.pcap", serveKeep},
    {"GET", "/clip.avi", serveClip},
    {"GET", "/stream.mjpg", serveStream},
    {"GET", "/probe", serveMeasure<answerProbe>},
    {"GET", "/profile.json", serveMeasure<answerProfile>},
    {"GET", "/track.json", serveMeasure<answerTrackJson>},
    {"GET", "/track.csv", serveMeasure<answerTrackCsv>},
    {"POST", "/calibration/start", startRun},
    {"POST", "/calibration/stop", stopRun},
};

// Workers.
Reply route(const Request& request)
{
    const WebAsset* asset = findWebAsset(request.path.c_str());
    if (asset != nullptr) return request.method == "GET" ? serveAsset(*asset) : refuseMethod("GET");
    for (const Route& r : kRoutes) {
        if (request.path != r.path) continue;
        if (request.method != r.method) return refuseMethod(r.method);
        return r.serve(request);
    }
    return textReply(404, "Not found.\n");
}

// --- Connections ---------------------------------------------------------

// One client connection, owned by the handlers of its pending operations;
// the network thread's lists hold it only while it is a pending head or a
// stream.
struct Connection {
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}

    beast::tcp_stream stream;
    std::string address;  // the client's, as the guard counts it
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;  // the head only; bodies are never read
    bool pending = false;                           // counted in the guard's pending heads
    std::list<std::weak_ptr<Connection>>::iterator pendingEntry;
    bool inProgress = false;  // counted against maxClients
    http::response<http::string_body> answer;
    http::response<http::file_body> fileAnswer;  // a reply with a file
    std::unique_ptr<http::response_serializer<http::file_body>> fileWriter;
    // The stream: its head, and the part being written.
    http::response<http::empty_body> streamHead;
    std::unique_ptr<http::response_serializer<http::empty_body>> streamHeadWriter;
    bool streaming = false;
    bool writing = false;
    uint64_t sentSequence = 0;
    SteadyClock::time_point lastPartTime;
    StreamFrame sending;  // holds the JPEG while its write is under way
    char partHead[192];
    size_t partHeadLength = 0;
    char drain[1024];
};
using ConnectionPtr = std::shared_ptr<Connection>;

// A /frame.jpg?after=I waiting for a pair newer than I.
struct NewerPairWaiter {
    ConnectionPtr conn;
    uint64_t after = 0;
    SteadyClock::time_point deadline;
};

// The server: built by startWebServer, written by the network thread only.
struct Server {
    explicit Server(WebState& web) : web(web), workers(static_cast<size_t>(std::max(web.settings.serverThreads, 1))) {}

    WebState& web;  // main's
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer upkeep{io};
    asio::steady_timer acceptRetry{io};
    asio::thread_pool workers;
    // Clip exports (one at a time) run here, so both workers stay free for
    // the status and the pictures while one runs.
    asio::thread_pool exporter{1};
    std::thread thread;
    bool stopping = false;
    std::list<std::weak_ptr<Connection>> pendingHeads;  // oldest first
    std::list<ConnectionPtr> streams;
    std::list<NewerPairWaiter> waiters;  // /frame.jpg?after=I
    int inProgress = 0;
    int lingering = 0;
};

Server* server = nullptr;

void readHead(const ConnectionPtr& conn);
void answer(const ConnectionPtr& conn, const Reply& reply);
void startStream(const ConnectionPtr& conn);
void closeGently(const ConnectionPtr& conn);
void startAccept();
void answerOnWorker(const ConnectionPtr& conn, std::function<Reply()> build);

void endConnectionHead(Connection& conn)
{
    if (!conn.pending) return;
    conn.pending = false;
    server->pendingHeads.erase(conn.pendingEntry);
    endPendingHead(server->web.guard, conn.address);
}

// Closes the oldest connection still sending its head. False when none is.
bool dropOldestPendingHead()
{
    while (!server->pendingHeads.empty()) {
        const ConnectionPtr oldest = server->pendingHeads.front().lock();
        if (oldest == nullptr) {
            server->pendingHeads.pop_front();
            continue;
        }
        endConnectionHead(*oldest);
        beast::error_code ignored;
        oldest->stream.socket().close(ignored);  // its read ends with operation_aborted
        return true;
    }
    return false;
}

void onAccept(const beast::error_code& error, tcp::socket socket)
{
    if (server->stopping) return;
    if (error) {
        // Most often no descriptor left: a pending head gives its own up,
        // else the next try waits, and those already served go on.
        countRefusal(server->web.guard, Refusal::descriptors);
        if (dropOldestPendingHead()) {
            countRefusal(server->web.guard, Refusal::oldestHead);
            startAccept();
        } else {
            server->acceptRetry.expires_after(kAcceptRetry);
            server->acceptRetry.async_wait([](const beast::error_code& e) {
                if (!e && !server->stopping) startAccept();
            });
        }
        return;
    }
    beast::error_code peerError;
    const tcp::endpoint peer = socket.remote_endpoint(peerError);
    std::string address = peerError ? std::string() : peer.address().to_string();
    if (peerError || !admitPendingHead(server->web.guard, address)) {
        beast::error_code ignored;
        socket.close(ignored);  // refused: counted by the guard
        startAccept();
        return;
    }
    const int pendingCap = server->web.guard.limits.pendingHeads;
    if (static_cast<int>(server->pendingHeads.size()) >= pendingCap && dropOldestPendingHead())
        countRefusal(server->web.guard, Refusal::oldestHead);
    const ConnectionPtr conn = std::make_shared<Connection>(std::move(socket));
    conn->address = std::move(address);
    conn->pending = true;
    conn->pendingEntry = server->pendingHeads.insert(server->pendingHeads.end(), conn);
    readHead(conn);
    startAccept();
}

void startAccept() { server->acceptor.async_accept(onAccept); }

// The refusal of a request head Beast could not take.
Reply headRefusal(const beast::error_code& error, const http::request<http::empty_body>& head)
{
    // Beast takes the request line first: no target yet, the line is too long.
    if (error == http::error::header_limit)
        return head.target().empty() ? textReply(414, "Request line too long.\n")
                                     : textReply(431, "Request header fields too large.\n");
    if (error == http::error::body_limit) return textReply(413, "Request body too large.\n");
    return textReply(400, "Bad request.\n");
}

Request requestOf(const http::request<http::empty_body>& head)
{
    Request request;
    request.method = std::string(head.method_string());
    const beast::string_view target = head.target();
    const size_t question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != beast::string_view::npos) request.query = std::string(target.substr(question + 1));
    const auto host = head.find(http::field::host);
    const auto origin = head.find(http::field::origin);
    request.hasHost = host != head.end();
    request.hasOrigin = origin != head.end();
    if (request.hasHost) request.host = std::string(host->value());
    if (request.hasOrigin) request.origin = std::string(origin->value());
    return request;
}

void onHead(const ConnectionPtr& conn, const beast::error_code& error)
{
    endConnectionHead(*conn);
    if (server->stopping) return;
    if (error) {
        if (error == beast::error::timeout) {
            countRefusal(server->web.guard, Refusal::headDeadline);
            return;  // Beast closed the socket
        }
        const bool malformed = error.category() == http::make_error_code(http::error::bad_target).category() &&
                               error != http::error::end_of_stream && error != http::error::partial_message;
        if (malformed) answer(conn, headRefusal(error, conn->parser.get()));
        return;  // the client went, or the connection was dropped for a newer one
    }
    const http::request<http::empty_body>& head = conn->parser.get();
    if (head.version() != 10 && head.version() != 11) {
        answer(conn, textReply(505, "HTTP version not supported.\n"));
        return;
    }
    if (server->inProgress >= server->web.guard.limits.maxClients) {
        countRefusal(server->web.guard, Refusal::busy);
        answer(conn, textReply(503, "Too many clients; try again later.\n"));
        return;
    }
    ++server->inProgress;
    conn->inProgress = true;
    Request request = requestOf(head);
    request.web = &server->web;
    answerOnWorker(conn, [request = std::move(request)] { return route(request); });
}

// Network thread: every waiter whose newer pair came or whose time is up
// gets the newest frame, built on a worker.
void answerWaiters()
{
    const SteadyClock::time_point now = SteadyClock::now();
    for (auto waiter = server->waiters.begin(); waiter != server->waiters.end();) {
        NewestPair newest;
        const bool newer = newestPair(server->web.sensor.source, newest) && newest.number > waiter->after;
        if (!newer && now < waiter->deadline) {
            ++waiter;
            continue;
        }
        answerOnWorker(waiter->conn, [web = &server->web] { return serveNewestFrame(*web); });
        waiter = server->waiters.erase(waiter);
    }
}

// Builds a reply with `build` on a worker (an export's on the export
// thread), then sends it from the network thread.
void answerOnWorker(const ConnectionPtr& conn, std::function<Reply()> build)
{
    asio::post(server->workers, [conn, build = std::move(build)] {
        Reply reply = build();
        if (reply.exportJob) {
            asio::post(server->exporter, [conn, job = std::move(reply.exportJob)] {
                Reply exported = job();
                asio::post(server->io, [conn, exported = std::move(exported)] {
                    if (!server->stopping) answer(conn, exported);
                });
            });
            return;
        }
        asio::post(server->io, [conn, reply = std::move(reply)] {
            if (server->stopping) return;
            if (reply.stream) {
                startStream(conn);
            } else if (reply.waitForNewer) {
                server->waiters.push_back({conn, reply.after, SteadyClock::now() + kNewerPairWait});
                answerWaiters();  // a pair may have come since the worker looked
            } else {
                answer(conn, reply);
            }
        });
    });
}

void readHead(const ConnectionPtr& conn)
{
    conn->parser.header_limit(kMaxRequestHeadBytes);
    conn->parser.body_limit(kMaxRequestBodyBytes);
    // From accept, for the whole head.
    conn->stream.expires_after(std::chrono::milliseconds(server->web.guard.limits.headDeadlineMs));
    http::async_read_header(conn->stream, conn->buffer, conn->parser,
                            [conn](const beast::error_code& error, size_t) { onHead(conn, error); });
}

void finishRequest(Connection& conn)
{
    if (!conn.inProgress) return;
    conn.inProgress = false;
    --server->inProgress;
}

// A file goes out piece by piece, each piece under the write timeout: the
// timeout bounds a client that stops taking data, not a big file's length.
void writeFilePiece(const ConnectionPtr& conn)
{
    conn->stream.expires_after(std::chrono::milliseconds(server->web.guard.limits.writeTimeoutMs));
    http::async_write_some(conn->stream, *conn->fileWriter, [conn](const beast::error_code& error, size_t) {
        if (error || server->stopping) return finishRequest(*conn);
        if (!conn->fileWriter->is_done()) return writeFilePiece(conn);
        finishRequest(*conn);
        closeGently(conn);
    });
}

void answerWithFile(const ConnectionPtr& conn, const Reply& reply)
{
    http::response<http::file_body>& response = conn->fileAnswer;
    setCommonHeaders(response, reply.status, reply.contentType);
    for (const HeaderField& field : reply.extra) response.set(field.name, field.value);
    response.body() = std::move(*reply.file);
    response.prepare_payload();
    conn->fileWriter = std::make_unique<http::response_serializer<http::file_body>>(response);
    writeFilePiece(conn);
}

void answer(const ConnectionPtr& conn, const Reply& reply)
{
    if (reply.file != nullptr) return answerWithFile(conn, reply);
    http::response<http::string_body>& response = conn->answer;
    setCommonHeaders(response, reply.status, reply.contentType);
    for (const HeaderField& field : reply.extra) response.set(field.name, field.value);
    response.body() = reply.body;
    response.content_length(reply.body.size());
    conn->stream.expires_after(std::chrono::milliseconds(server->web.guard.limits.writeTimeoutMs));
    http::async_write(conn->stream, response, [conn](const beast::error_code& error, size_t) {
        finishRequest(*conn);
        if (!error && !server->stopping) closeGently(conn);
    });
}

// Stops sending and reads what still comes until the client closes or
// kLingerTime passes; then the socket closes with the connection.
void drainUntilClosed(const ConnectionPtr& conn)
{
    conn->stream.async_read_some(asio::buffer(conn->drain), [conn](const beast::error_code& error, size_t) {
        if (!error && !server->stopping) return drainUntilClosed(conn);
        --server->lingering;
    });
}

void closeGently(const ConnectionPtr& conn)
{
    beast::error_code ignored;
    conn->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (server->lingering >= kMaxLingering) return;
    ++server->lingering;
    conn->stream.expires_after(kLingerTime);
    drainUntilClosed(conn);
}

// --- The stream ----------------------------------------------------------

void endStream(const ConnectionPtr& conn)
{
    if (conn->streaming) {
        conn->streaming = false;
        server->streams.remove(conn);
        noteStreamClients(server->web.sensor.status, static_cast<int>(server->streams.size()));
    }
    finishRequest(*conn);
    beast::error_code ignored;
    conn->stream.socket().close(ignored);
}

// Sends the latest frame if it is newer than the last one sent, or the same
// again when `repeat`. One write at a time: a slow client skips frames.
void sendNextPart(const ConnectionPtr& conn, bool repeat = false)
{
    if (!conn->streaming || conn->writing) return;
    StreamFrame frame = waitForStreamFrame(server->web.sensor.stream, conn->sentSequence, std::chrono::milliseconds(0));
    if (frame.jpeg == nullptr || (frame.sequence <= conn->sentSequence && !repeat)) return;
    conn->partHeadLength = static_cast<size_t>(std::snprintf(
        conn->partHead, sizeof conn->partHead,
        "--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %zu\r\nX-Frame-Sequence: %llu\r\n\r\n", kStreamBoundary,
        frame.jpeg->size(), static_cast<unsigned long long>(frame.sequence)));
    conn->sending = std::move(frame);
    conn->writing = true;
    conn->lastPartTime = SteadyClock::now();
    const std::vector<asio::const_buffer> part = {asio::buffer(conn->partHead, conn->partHeadLength),
                                                  asio::buffer(*conn->sending.jpeg), asio::buffer("\r\n", 2)};
    conn->stream.expires_after(std::chrono::milliseconds(server->web.guard.limits.writeTimeoutMs));
    asio::async_write(conn->stream, part, [conn](const beast::error_code& error, size_t) {
        conn->writing = false;
        if (error || server->stopping) return endStream(conn);
        noteFrameSent(server->web.timing, conn->sending.sequence, conn->sending.dataSetNumber,
                      conn->sending.arrivalTicks);
        conn->sentSequence = conn->sending.sequence;
        conn->sending = StreamFrame{};
        sendNextPart(conn);
    });
}

void startStream(const ConnectionPtr& conn)
{
    if (frameStreamClosed(server->web.sensor.stream)) return endStream(conn);
    conn->streaming = true;
    server->streams.push_back(conn);
    noteStreamClients(server->web.sensor.status, static_cast<int>(server->streams.size()));
    setCommonHeaders(conn->streamHead, 200, std::string("multipart/x-mixed-replace; boundary=") + kStreamBoundary);
    conn->streamHeadWriter = std::make_unique<http::response_serializer<http::empty_body>>(conn->streamHead);
    conn->writing = true;
    conn->lastPartTime = SteadyClock::now();
    conn->stream.expires_after(std::chrono::milliseconds(server->web.guard.limits.writeTimeoutMs));
    http::async_write_header(conn->stream, *conn->streamHeadWriter, [conn](const beast::error_code& error, size_t) {
        conn->writing = false;
        if (error || server->stopping) return endStream(conn);
        sendNextPart(conn);
    });
}

// Network thread, woken by the composition thread for every new frame and
// for the close.
void wakeStreams()
{
    if (frameStreamClosed(server->web.sensor.stream)) {
        const std::list<ConnectionPtr> streams = server->streams;
        for (const ConnectionPtr& conn : streams) endStream(conn);
        return;
    }
    for (const ConnectionPtr& conn : server->streams) sendNextPart(conn);
    answerWaiters();
}

// Composition thread (frame_stream.hpp).
void onStreamFrame()
{
    if (server != nullptr) asio::post(server->io, wakeStreams);
}

// --- Upkeep --------------------------------------------------------------

// Every kUpkeepInterval: the last frame again to a stream client that got
// none for kStreamRepeatMs (so a client that left is noticed), and the
// refusal log line when one is due.
void upkeep()
{
    const SteadyClock::time_point now = SteadyClock::now();
    for (const ConnectionPtr& conn : server->streams)
        if (now - conn->lastPartTime >= std::chrono::milliseconds(kStreamRepeatMs)) sendNextPart(conn, true);
    answerWaiters();  // their time-outs, and a capture's new pairs
    const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::string line = refusalLogLine(server->web.guard, nowMs);
    if (!line.empty()) std::clog << line << std::endl;
    server->upkeep.expires_after(kUpkeepInterval);
    server->upkeep.async_wait([](const beast::error_code& error) {
        if (!error && !server->stopping) upkeep();
    });
}

}  // namespace

// --- Start and stop ------------------------------------------------------

bool startWebServer(WebState& web, std::string& error)
{
    const ListenAddress& address = web.settings.listen;
    servedAddress = address;
    reviewLimits = web.settings.review;
    server = new Server(web);
    beast::error_code failure;
    const asio::ip::address host = asio::ip::make_address(address.host, failure);
    const tcp::endpoint endpoint(host, address.port);
    if (!failure) server->acceptor.open(endpoint.protocol(), failure);
    if (!failure) server->acceptor.set_option(asio::socket_base::reuse_address(true), failure);
    if (!failure) server->acceptor.bind(endpoint, failure);
    if (!failure) server->acceptor.listen(asio::socket_base::max_listen_connections, failure);
    if (failure) {
        error = failure.message();
        delete server;
        server = nullptr;
        return false;
    }
    setStreamFrameListener(web.sensor.stream, onStreamFrame);
    startAccept();
    upkeep();
    server->thread = std::thread([] { server->io.run(); });
    return true;
}

void stopWebServer()
{
    if (server == nullptr) return;
    closeFrameStream(server->web.sensor.stream);  // wakes the network thread, which ends the streams' answers
    asio::post(server->io, [] {
        wakeStreams();
        server->stopping = true;
        beast::error_code ignored;
        server->acceptor.close(ignored);
        server->upkeep.cancel();
        server->acceptRetry.cancel();
        server->io.stop();
    });
    server->thread.join();
    server->workers.join();  // a reply they post now is never run
    server->exporter.join();
    setStreamFrameListener(server->web.sensor.stream, nullptr);
    server->streams.clear();
    server->waiters.clear();
    server->pendingHeads.clear();
    delete server;  // the handlers left hold the last connections, closed here
    server = nullptr;
}
