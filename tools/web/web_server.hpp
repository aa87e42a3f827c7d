// fanview-web's HTTP side: CivetWeb on its own threads, the page's assets
// from memory, the status and calibration endpoints, the JPEG stream and the
// snapshot. Read-only endpoints answer GET; the calibration controls are
// POSTs from the served page only (request_rules.hpp).
#pragma once

#include <string>

#include "tools/web/request_rules.hpp"

// Requests handled at once; one more gets 503. A stream client holds one
// for as long as it watches.
constexpr int kMaxClients = 32;
// Worker threads beyond kMaxClients, so that a refusal never waits for a
// watching client to leave.
constexpr int kRefusalThreads = 4;
// Longest wait for a request's head, and for a client to take a write:
// an idle or stalled connection closes after it.
constexpr int kRequestTimeoutMs = 5000;
// Longest request line plus headers, bytes.
constexpr int kMaxRequestHeadBytes = 8192;
// A stream client gets the last frame again after this long without a new
// one, so a client that joins or a client that left is noticed.
constexpr int kStreamRepeatMs = 2000;

// Starts serving on `address`. False, with the reason in `error`, when the
// address cannot be served.
bool startWebServer(const ListenAddress& address, std::string& error);

// Closes the stream for its clients, then stops the server and joins its
// threads.
void stopWebServer();
