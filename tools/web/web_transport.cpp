// Sections: the server's state and its connections, common headers,
// replies made ready, the answer (a body, a file in pieces, the close),
// connections (accept, the request head), building on a worker or the
// export thread, watching an idle connection, waits for news, streams, the
// network thread's upkeep, start and stop. Threads: web_transport.hpp.
#include "tools/web/web_transport.hpp"

#include <charconv>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <list>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

// --- The server's state and its connections --------------------------------

namespace {

constexpr const char* kStreamBoundary = "fanviewframe";
// A body is never read: a declared length beyond this gets 413 at once.
constexpr uint64_t kMaxRequestBodyBytes = 65536;
// After an answer the server stops sending and reads what the client still
// sends for up to this long, so the client reads the answer before the
// close instead of a reset. At most kMaxLingering at once; the rest close.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr int kMaxLingering = 64;
// The network thread's upkeep: stream repeats, waits' deadlines, a
// capture's new pairs and the refusal log line.
constexpr auto kUpkeepInterval = std::chrono::milliseconds(250);
// After a failed accept with no pending head to drop, the next try.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

struct Connection;
using ConnectionPtr = std::shared_ptr<Connection>;

// A connection whose answer waits for news.
struct Waiter {
    ConnectionPtr conn;
    std::function<bool()> ready;
    std::function<Reply()> build;
    SteadyClock::time_point deadline;
};

// A reply on the thread that built it, with its file open.
struct ReadyReply {
    Reply reply;
    std::shared_ptr<http::file_body::value_type> file;  // kind file
};

}  // namespace

// Built by startWebServer; every field but the pools and the handler is the
// network thread's alone once it runs.
struct WebServerState {
    WebServerState(ConnectionGuard& guard, int threads, RequestHandler handler)
        : guard(guard), workers(static_cast<size_t>(threads)), handle(std::move(handler))
    {
    }

    ConnectionGuard& guard;  // main's; its pending heads are the network thread's

    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer upkeep{io};
    asio::steady_timer acceptRetry{io};
    asio::thread_pool workers;
    // Long jobs (exports) run here one at a time, so the workers stay free
    // for the status and the pictures while one runs.
    asio::thread_pool exporter{1};
    std::thread thread;
    const RequestHandler handle;  // called by the workers
    ListenAddress served;         // written before the network thread starts
    bool stopping = false;
    std::list<std::weak_ptr<Connection>> pendingHeads;  // oldest first
    std::list<ConnectionPtr> streams;
    std::list<Waiter> waiters;
    int inProgress = 0;  // requests answered and streams watched, against maxClients
    int lingering = 0;
};

namespace {

// One client connection, owned by the handlers of its pending operations;
// the server's lists hold it only while it is a pending head, a wait or a
// stream. Network thread only.
struct Connection {
    Connection(WebServerState& owner, tcp::socket socket) : server(owner), stream(std::move(socket)) {}

    WebServerState& server;
    beast::tcp_stream stream;
    std::string address;  // the client's, as the guard counts it
    std::string path;     // the request's, once its head is read: answers are counted by it
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;  // the head only; bodies are never read
    bool pending = false;                           // counted in the guard's pending heads
    std::list<std::weak_ptr<Connection>>::iterator pendingEntry;
    bool inProgress = false;  // counted against maxClients
    http::response<http::string_body> answer;
    http::response<http::file_body> fileAnswer;  // a reply with a file
    std::unique_ptr<http::response_serializer<http::file_body>> fileWriter;
    // Watching an idle connection for its close: the read in flight is
    // number `watchRead`; one that is not the latest is stale.
    bool watching = false;
    uint64_t watchRead = 0;
    char drain[1024];  // what a client sends after its head, read and dropped
    // A wait.
    bool waiting = false;
    std::list<Waiter>::iterator waitEntry;
    // The stream: its head, its source and the part being written.
    http::response<http::empty_body> streamHead;
    std::unique_ptr<http::response_serializer<http::empty_body>> streamHeadWriter;
    std::function<StreamPart(uint64_t)> nextPart;
    std::function<void(int)> streamClients;
    bool streaming = false;
    bool writing = false;
    uint64_t sentSequence = 0;
    SteadyClock::time_point lastPartTime;
    StreamPart sending;  // holds the bytes while their write is under way
    std::string partHead;
};

void readHead(const ConnectionPtr& conn);
void startAccept(WebServerState& server);
void closeGently(const ConnectionPtr& conn);
void dispatch(const ConnectionPtr& conn, ReadyReply ready);
void endStream(const ConnectionPtr& conn);
void answerWaiters(WebServerState& server);

// --- Common headers ------------------------------------------------------------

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
void setCommonHeaders(http::response<Body>& response, const Reply& reply, const std::string& contentType)
{
    response.version(11);
    response.result(static_cast<unsigned>(reply.status));
    response.set(http::field::date, httpDate());
    if (!contentType.empty()) response.set(http::field::content_type, contentType);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.keep_alive(false);
    for (const HeaderField& field : reply.headers) response.set(field.name, field.value);
}

// --- Replies made ready ----------------------------------------------------------

ReadyReply makeReady(Reply reply)
{
    ReadyReply ready;
    if (reply.kind == AnswerKind::file) {
        auto file = std::make_shared<http::file_body::value_type>();
        beast::error_code error;
        file->open(reply.filePath.c_str(), beast::file_mode::read, error);
        if (reply.removeFile) {
            std::error_code ignored;
            std::filesystem::remove(reply.filePath, ignored);
        }
        if (error)
            reply = textReply(500, "Cannot read back " + reply.filePath + ": " + error.message() + "\n");
        else
            ready.file = std::move(file);
    }
    ready.reply = std::move(reply);
    return ready;
}

// --- The answer --------------------------------------------------------------------

void finishRequest(Connection& conn)
{
    if (!conn.inProgress) return;
    conn.inProgress = false;
    --conn.server.inProgress;
}

void closeSocket(Connection& conn)
{
    beast::error_code ignored;
    conn.stream.socket().close(ignored);  // every read and write under way ends with operation_aborted
}

// A file goes out piece by piece, each piece under the write timeout: the
// timeout bounds a client that stops taking data, not a big file's length.
void writeFilePiece(const ConnectionPtr& conn)
{
    conn->stream.expires_after(std::chrono::milliseconds(conn->server.guard.limits.writeTimeoutMs));
    http::async_write_some(conn->stream, *conn->fileWriter, [conn](const beast::error_code& error, size_t) {
        if (error || conn->server.stopping) return finishRequest(*conn);
        if (!conn->fileWriter->is_done()) return writeFilePiece(conn);
        finishRequest(*conn);
        closeGently(conn);
    });
}

void answerWithFile(const ConnectionPtr& conn, ReadyReply& ready)
{
    http::response<http::file_body>& response = conn->fileAnswer;
    setCommonHeaders(response, ready.reply, ready.reply.contentType);
    response.body() = std::move(*ready.file);
    response.prepare_payload();
    conn->fileWriter = std::make_unique<http::response_serializer<http::file_body>>(response);
    writeFilePiece(conn);
}

void answerWithBody(const ConnectionPtr& conn, Reply& reply)
{
    http::response<http::string_body>& response = conn->answer;
    setCommonHeaders(response, reply, reply.contentType);
    response.body() = std::move(reply.body);
    // A 304 has no body, and its length would be the representation's.
    if (reply.status != 304) response.content_length(response.body().size());
    conn->stream.expires_after(std::chrono::milliseconds(conn->server.guard.limits.writeTimeoutMs));
    http::async_write(conn->stream, response, [conn](const beast::error_code& error, size_t) {
        finishRequest(*conn);
        if (!error && !conn->server.stopping) closeGently(conn);
    });
}

// Stops sending and reads what still comes until the client closes or
// kLingerTime passes; then the socket closes with the connection.
void drainUntilClosed(const ConnectionPtr& conn)
{
    conn->stream.async_read_some(asio::buffer(conn->drain), [conn](const beast::error_code& error, size_t) {
        if (!error && !conn->server.stopping) return drainUntilClosed(conn);
        --conn->server.lingering;
    });
}

void closeGently(const ConnectionPtr& conn)
{
    beast::error_code ignored;
    conn->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (conn->server.lingering >= kMaxLingering) return;
    ++conn->server.lingering;
    conn->stream.expires_after(kLingerTime);
    drainUntilClosed(conn);
}

// --- Connections ---------------------------------------------------------------------

void endConnectionHead(Connection& conn)
{
    if (!conn.pending) return;
    conn.pending = false;
    conn.server.pendingHeads.erase(conn.pendingEntry);
    endPendingHead(conn.server.guard, conn.address);
}

// Closes the oldest connection still sending its head. False when none is.
bool dropOldestPendingHead(WebServerState& server)
{
    while (!server.pendingHeads.empty()) {
        const ConnectionPtr oldest = server.pendingHeads.front().lock();
        if (oldest == nullptr) {
            server.pendingHeads.pop_front();
            continue;
        }
        endConnectionHead(*oldest);
        closeSocket(*oldest);
        return true;
    }
    return false;
}

void onAccept(WebServerState& server, const beast::error_code& error, tcp::socket socket)
{
    if (server.stopping) return;
    if (error) {
        // Most often no descriptor left: a pending head gives its own up,
        // else the next try waits, and those already served go on.
        countRefusal(server.guard, Refusal::descriptors);
        if (dropOldestPendingHead(server)) {
            countRefusal(server.guard, Refusal::oldestHead);
            startAccept(server);
        } else {
            server.acceptRetry.expires_after(kAcceptRetry);
            server.acceptRetry.async_wait([&server](const beast::error_code& e) {
                if (!e && !server.stopping) startAccept(server);
            });
        }
        return;
    }
    beast::error_code peerError;
    const tcp::endpoint peer = socket.remote_endpoint(peerError);
    std::string address = peerError ? std::string() : peer.address().to_string();
    if (peerError || !admitPendingHead(server.guard, address)) {
        beast::error_code ignored;
        socket.close(ignored);  // refused: counted by the guard
        startAccept(server);
        return;
    }
    if (static_cast<int>(server.pendingHeads.size()) >= server.guard.limits.pendingHeads && dropOldestPendingHead(server))
        countRefusal(server.guard, Refusal::oldestHead);
    const ConnectionPtr conn = std::make_shared<Connection>(server, std::move(socket));
    conn->address = std::move(address);
    conn->pending = true;
    conn->pendingEntry = server.pendingHeads.insert(server.pendingHeads.end(), conn);
    readHead(conn);
    startAccept(server);
}

void startAccept(WebServerState& server)
{
    server.acceptor.async_accept(
        [&server](const beast::error_code& error, tcp::socket socket) { onAccept(server, error, std::move(socket)); });
}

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

// Whether Accept-Encoding names gzip (or *) with a weight above 0.
bool acceptsGzip(beast::string_view acceptEncoding)
{
    for (const auto& coding : http::ext_list(acceptEncoding)) {
        if (!beast::iequals(coding.first, "gzip") && coding.first != "*") continue;
        double weight = 1.0;  // a weight that is not a number counts as 0
        for (const auto& param : coding.second) {
            if (!beast::iequals(param.first, "q")) continue;
            const char* end = param.second.data() + param.second.size();
            if (std::from_chars(param.second.data(), end, weight).ptr != end) weight = 0.0;
        }
        if (weight > 0.0) return true;
    }
    return false;
}

Request requestOf(const http::request<http::empty_body>& head, const ListenAddress& served)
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
    request.served = served;
    request.acceptsGzip = acceptsGzip(head[http::field::accept_encoding]);
    request.ifNoneMatch = std::string(head[http::field::if_none_match]);
    return request;
}

void answerAtOnce(const ConnectionPtr& conn, Reply reply) { dispatch(conn, makeReady(std::move(reply))); }

void buildOn(asio::thread_pool& pool, const ConnectionPtr& conn, std::function<Reply()> build);

void onHead(const ConnectionPtr& conn, const beast::error_code& error)
{
    WebServerState& server = conn->server;
    endConnectionHead(*conn);
    if (server.stopping) return;
    if (error) {
        if (error == beast::error::timeout) {
            countRefusal(server.guard, Refusal::headDeadline);
            return;  // Beast closed the socket
        }
        const bool malformed = error.category() == http::make_error_code(http::error::bad_target).category() &&
                               error != http::error::end_of_stream && error != http::error::partial_message;
        if (malformed) answerAtOnce(conn, headRefusal(error, conn->parser.get()));
        return;  // the client went, or the connection was dropped for a newer one
    }
    const http::request<http::empty_body>& head = conn->parser.get();
    if (head.version() != 10 && head.version() != 11) return answerAtOnce(conn, textReply(505, "HTTP version not supported.\n"));
    if (server.inProgress >= server.guard.limits.maxClients) {
        countRefusal(server.guard, Refusal::busy);
        return answerAtOnce(conn, textReply(503, "Too many clients; try again later.\n"));
    }
    ++server.inProgress;
    conn->inProgress = true;
    Request request = requestOf(head, server.served);
    conn->path = request.path;
    buildOn(server.workers, conn, [&server, request = std::move(request)] { return server.handle(request); });
}

void readHead(const ConnectionPtr& conn)
{
    conn->parser.header_limit(kMaxRequestHeadBytes);
    conn->parser.body_limit(kMaxRequestBodyBytes);
    conn->stream.expires_after(std::chrono::milliseconds(conn->server.guard.limits.headDeadlineMs));  // from accept, for the whole head
    http::async_read_header(conn->stream, conn->buffer, conn->parser,
                            [conn](const beast::error_code& error, size_t) { onHead(conn, error); });
}

// --- Building on a worker or the export thread -------------------------------------------

// Runs `build` on `pool`, then hands its reply to the network thread.
void buildOn(asio::thread_pool& pool, const ConnectionPtr& conn, std::function<Reply()> build)
{
    asio::post(pool, [conn, build = std::move(build)] {
        ReadyReply ready = makeReady(build());
        asio::post(conn->server.io, [conn, ready = std::move(ready)]() mutable {
            if (!conn->server.stopping) dispatch(conn, std::move(ready));
        });
    });
}

void startWait(const ConnectionPtr& conn, Reply& reply);
void startStream(const ConnectionPtr& conn, Reply& reply);

// Network thread: each kind of answer on its way.
void dispatch(const ConnectionPtr& conn, ReadyReply ready)
{
    const AnswerKind kind = ready.reply.kind;
    if (kind == AnswerKind::body || kind == AnswerKind::file || kind == AnswerKind::stream)
        countAnswer(conn->server.guard, conn->path, ready.reply.status);
    switch (ready.reply.kind) {
    case AnswerKind::body: return answerWithBody(conn, ready.reply);
    case AnswerKind::file: return answerWithFile(conn, ready);
    case AnswerKind::wait: return startWait(conn, ready.reply);
    case AnswerKind::stream: return startStream(conn, ready.reply);
    case AnswerKind::job: return buildOn(conn->server.exporter, conn, std::move(ready.reply.build));
    }
}

// --- Watching an idle connection ----------------------------------------------------------

void clientGone(const ConnectionPtr& conn);

// A stream or a wait keeps a read pending, so a client that closes is
// noticed at once, even when nothing is ever written to it (a capture's
// stream, a live one before the first pair). What the client sends after
// its head is read and dropped.
void watchForClose(const ConnectionPtr& conn)
{
    conn->watching = true;
    const uint64_t read = ++conn->watchRead;
    conn->stream.socket().async_read_some(asio::buffer(conn->drain), [conn, read](const beast::error_code& error, size_t) {
        if (!conn->watching || read != conn->watchRead || conn->server.stopping) return;
        if (error == asio::error::operation_aborted) return;  // closed by the server
        if (!error) return watchForClose(conn);
        conn->watching = false;
        clientGone(conn);
    });
}

void stopWatching(Connection& conn)
{
    if (!conn.watching) return;
    conn.watching = false;
    beast::error_code ignored;
    conn.stream.socket().cancel(ignored);
}

// --- Waits for news ---------------------------------------------------------------------

void startWait(const ConnectionPtr& conn, Reply& reply)
{
    WebServerState& server = conn->server;
    conn->waiting = true;
    conn->waitEntry = server.waiters.insert(
        server.waiters.end(),
        Waiter{conn, std::move(reply.ready), std::move(reply.build), SteadyClock::now() + reply.waitLimit});
    watchForClose(conn);
    answerWaiters(server);  // news may have come since the worker looked
}

void endWait(Connection& conn)
{
    if (!conn.waiting) return;
    conn.waiting = false;
    conn.server.waiters.erase(conn.waitEntry);
}

// Network thread: every waiter whose news came or whose time is up gets
// its answer, built on a worker.
void answerWaiters(WebServerState& server)
{
    const SteadyClock::time_point now = SteadyClock::now();
    for (auto waiter = server.waiters.begin(); waiter != server.waiters.end();) {
        if (now < waiter->deadline && !(waiter->ready && waiter->ready())) {
            ++waiter;
            continue;
        }
        const ConnectionPtr conn = waiter->conn;
        std::function<Reply()> build = std::move(waiter->build);
        ++waiter;
        endWait(*conn);
        stopWatching(*conn);
        buildOn(server.workers, conn, std::move(build));
    }
}

// --- Streams ---------------------------------------------------------------------------------

void noteStreamClients(const Connection& conn)
{
    if (conn.streamClients) conn.streamClients(static_cast<int>(conn.server.streams.size()));
}

void endStream(const ConnectionPtr& conn)
{
    if (conn->streaming) {
        conn->streaming = false;
        conn->server.streams.remove(conn);
        noteStreamClients(*conn);
    }
    conn->watching = false;
    finishRequest(*conn);
    closeSocket(*conn);
}

// Sends the source's newest part if it is newer than the last one sent, or
// the same again when `repeat`. One write at a time: a slow client skips parts.
void sendNextPart(const ConnectionPtr& conn, bool repeat = false)
{
    if (!conn->streaming || conn->writing) return;
    StreamPart part = conn->nextPart(conn->sentSequence);
    if (part.ended) return endStream(conn);
    if (part.bytes == nullptr || (part.sequence <= conn->sentSequence && !repeat)) return;
    // X-Frame-Sequence: the part's sequence, for clients that count what they missed.
    conn->partHead = std::string("--") + kStreamBoundary + "\r\nContent-Type: " + part.contentType +
                     "\r\nContent-Length: " + std::to_string(part.bytes->size()) +
                     "\r\nX-Frame-Sequence: " + std::to_string(part.sequence) + "\r\n\r\n";
    conn->sending = std::move(part);
    conn->writing = true;
    conn->lastPartTime = SteadyClock::now();
    const std::vector<asio::const_buffer> buffers = {asio::buffer(conn->partHead), asio::buffer(*conn->sending.bytes),
                                                     asio::buffer("\r\n", 2)};
    conn->stream.expires_after(std::chrono::milliseconds(conn->server.guard.limits.writeTimeoutMs));
    asio::async_write(conn->stream, buffers, [conn](const beast::error_code& error, size_t) {
        conn->writing = false;
        if (error || conn->server.stopping) return endStream(conn);
        if (conn->sending.sent) conn->sending.sent();
        conn->sentSequence = conn->sending.sequence;
        conn->sending = StreamPart{};
        sendNextPart(conn);
    });
}

void startStream(const ConnectionPtr& conn, Reply& reply)
{
    WebServerState& server = conn->server;
    conn->nextPart = std::move(reply.nextPart);
    conn->streamClients = std::move(reply.streamClients);
    conn->streaming = true;
    server.streams.push_back(conn);
    noteStreamClients(*conn);
    setCommonHeaders(conn->streamHead, reply, std::string("multipart/x-mixed-replace; boundary=") + kStreamBoundary);
    conn->streamHeadWriter = std::make_unique<http::response_serializer<http::empty_body>>(conn->streamHead);
    watchForClose(conn);
    conn->writing = true;
    conn->lastPartTime = SteadyClock::now();
    conn->stream.expires_after(std::chrono::milliseconds(conn->server.guard.limits.writeTimeoutMs));
    http::async_write_header(conn->stream, *conn->streamHeadWriter, [conn](const beast::error_code& error, size_t) {
        conn->writing = false;
        if (error || conn->server.stopping) return endStream(conn);
        sendNextPart(conn);
    });
}

// A watched client closed: its stream or its wait ends, and its place is free.
void clientGone(const ConnectionPtr& conn)
{
    if (conn->streaming) return endStream(conn);
    if (!conn->waiting) return;
    endWait(*conn);
    finishRequest(*conn);
    closeSocket(*conn);
}

// Network thread: the news a publisher told of.
void lookAgain(WebServerState& server)
{
    const std::list<ConnectionPtr> streams = server.streams;  // a stream may end meanwhile
    for (const ConnectionPtr& conn : streams) sendNextPart(conn);
    answerWaiters(server);
}

// --- Upkeep ----------------------------------------------------------------------------------

// Every kUpkeepInterval: the last part again to a stream client that got
// none for kStreamRepeatMs, the waits' deadlines (and news nobody told of,
// as a capture's new pairs), and the refusal log line when one is due.
void upkeep(WebServerState& server)
{
    const SteadyClock::time_point now = SteadyClock::now();
    const std::list<ConnectionPtr> streams = server.streams;
    for (const ConnectionPtr& conn : streams)
        if (now - conn->lastPartTime >= std::chrono::milliseconds(kStreamRepeatMs)) sendNextPart(conn, true);
    answerWaiters(server);
    const std::string line =
        refusalLogLine(server.guard, std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    if (!line.empty()) std::clog << line << std::endl;
    server.upkeep.expires_after(kUpkeepInterval);
    server.upkeep.async_wait([&server](const beast::error_code& error) {
        if (!error && !server.stopping) upkeep(server);
    });
}

}  // namespace

// --- Start and stop ----------------------------------------------------------------------------

WebServer::WebServer() = default;

WebServer::~WebServer() { stopWebServer(*this); }

bool startWebServer(WebServer& web, const ListenAddress& address, ConnectionGuard& guard, int threads,
                    RequestHandler handle, std::string& error)
{
    auto state = std::make_unique<WebServerState>(guard, threads, std::move(handle));
    beast::error_code failure;
    const asio::ip::address host = asio::ip::make_address(address.host, failure);
    const tcp::endpoint endpoint(host, address.port);
    if (!failure) state->acceptor.open(endpoint.protocol(), failure);
    if (!failure) state->acceptor.set_option(asio::socket_base::reuse_address(true), failure);
    if (!failure) state->acceptor.bind(endpoint, failure);
    if (!failure) state->acceptor.listen(asio::socket_base::max_listen_connections, failure);
    tcp::endpoint bound;
    if (!failure) bound = state->acceptor.local_endpoint(failure);
    if (failure) {
        error = failure.message();
        return false;
    }
    state->served = ListenAddress{address.host, bound.port()};
    WebServerState& server = *state;
    web.state = std::move(state);
    startAccept(server);
    upkeep(server);
    server.thread = std::thread([&server] { server.io.run(); });
    return true;
}

ListenAddress servedAddress(const WebServer& web) { return web.state != nullptr ? web.state->served : ListenAddress{}; }

void tellWebServerOfNews(WebServer& web)
{
    if (web.state == nullptr) return;
    WebServerState& server = *web.state;
    asio::post(server.io, [&server] {
        if (!server.stopping) lookAgain(server);
    });
}

void stopWebServer(WebServer& web)
{
    if (web.state == nullptr) return;
    WebServerState& server = *web.state;
    asio::post(server.io, [&server] {
        lookAgain(server);  // streams whose source closed end as they would
        const std::list<ConnectionPtr> streams = server.streams;
        for (const ConnectionPtr& conn : streams) endStream(conn);
        server.stopping = true;
        beast::error_code ignored;
        server.acceptor.close(ignored);
        server.upkeep.cancel();
        server.acceptRetry.cancel();
        server.io.stop();
    });
    server.thread.join();
    server.workers.join();  // a reply they post now is never run
    server.exporter.join();
    server.waiters.clear();
    server.pendingHeads.clear();
    web.state.reset();  // the handlers left hold the last connections, closed here
}
