// fanview-web's HTTP side: one network thread waits on every connection at
// once (Asio, with Beast reading the requests), serverThreads workers build the
// answers: the page's assets from memory, the status and calibration
// endpoints, the snapshot; the network thread sends the JPEG stream.
// Read-only endpoints answer GET; the calibration controls are POSTs from
// the served page only (request_rules.hpp). The caps and deadlines that keep
// one flooding client from starving the others are connection_guard.hpp's.
#pragma once

#include <string>

struct WebState;

// Longest request line plus headers, bytes.
constexpr int kMaxRequestHeadBytes = 8192;
// A stream client gets the last frame again after this long without a new
// one, so a client that joins or a client that left is noticed.
constexpr int kStreamRepeatMs = 2000;

// Starts serving `web` on its settings' address under its guard, with
// settings.serverThreads workers. False, with the reason in `error`, when
// the address cannot be served. `web` outlives the server.
bool startWebServer(WebState& web, std::string& error);

// Closes the stream for its clients, then stops the server and joins its
// threads.
void stopWebServer();
