// fanview-web's HTTP transport, as in Boost.Beast's own examples: a listener
// that accepts, a session per connection that reads the request head and
// writes the answer, and a request handler it is given, which alone knows
// the endpoints (web_endpoints.hpp). The transport offers the kinds of
// answer of web_answer.hpp and knows no endpoint's name.
//
// Threads: one network thread runs every socket (Asio, waiting on all of
// them at once), so a connection costs no thread of its own, least of all
// while its head is still coming; it alone touches the connections, the
// waits, the streams and the guard's pending heads. `threads` workers run
// the handler and build the answers (a PNG encode takes tens of
// milliseconds); one export thread runs the long jobs. A publisher tells
// the server of news from its own thread (tellWebServerOfNews).
//
// Limits (connection_guard.hpp): heads are bounded in size, time and count
// per address; requests answered and streams watched at once in number
// (maxClients, one more gets 503); every write by the write time-out. An
// idle connection (a stream, a wait) keeps a read pending, so a client that
// closes gives its place back at once, whether or not anything was sent.
#pragma once

#include <memory>
#include <string>

#include "tools/web/connection_guard.hpp"
#include "tools/web/request_rules.hpp"
#include "tools/web/web_answer.hpp"

// Longest request line plus headers, bytes.
constexpr int kMaxRequestHeadBytes = 8192;

struct WebServerState;  // web_transport.cpp's

// One server, owned by main; its state lives from start to stop.
struct WebServer {
    WebServer();
    ~WebServer();  // stops the server when it still runs
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;
    std::unique_ptr<WebServerState> state;  // null when not serving; written by start and stop
};

// Starts serving on `address` (port 0: one the system picks) under
// `guard`'s limits, answering every request with `handle` on `threads`
// workers. The guard outlives the server. False, with the reason in
// `error`, when the address cannot be served.
bool startWebServer(WebServer& server, const ListenAddress& address, ConnectionGuard& guard, int threads,
                    RequestHandler handle, std::string& error);

// The address served: the port the system picked for port 0.
ListenAddress servedAddress(const WebServer& server);

// Any thread while the server runs: something new may be ready, so the
// streams and the waits look again (on the network thread).
void tellWebServerOfNews(WebServer& server);

// Ends every stream, stops the server and joins its threads (an export
// under way first ends).
void stopWebServer(WebServer& server);
