// What every endpoint of fanview-web is handed (Request) and gives back
// (Reply), whatever it serves. A Reply is one of the kinds of answer the
// transport (web_transport.hpp) knows how to send:
//   body    status, type, headers and bytes, written at once;
//   file    the same with a file on disk as the body, sent piece by piece,
//           each piece under the write time-out (a long capture's stretch
//           may not fit in memory);
//   wait    an answer that waits for news: the transport asks ready() when
//           a publisher tells it of news and at its upkeep, and once it
//           holds or waitLimit has passed, build()s the answer on a worker;
//   stream  a multipart stream: the transport asks nextPart(N) for the part
//           after the last one sent (N), writes one part at a time (a slow
//           client skips parts) and repeats the last one after
//           kStreamRepeatMs without a new one;
//   job     build() runs on the export thread (one job at a time), so the
//           workers stay free while it lasts; its answer is then sent.
// No Beast or Asio here: an endpoint's file compiles without them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/web/request_rules.hpp"

// A stream client gets the last part again after this long without a new
// one, so a client that joins between parts sees a picture.
constexpr int kStreamRepeatMs = 2000;

// What the endpoints see of a request: copies, so the connection may go.
struct Request {
    std::string method;
    std::string path;   // the target up to '?', as sent (not decoded)
    std::string query;  // after '?'
    std::string host, origin;
    bool hasHost = false, hasOrigin = false;
    ListenAddress served;  // the address it came to, with the port in use (not 0)
    bool acceptsGzip = false;  // Accept-Encoding allows gzip (a q of 0 refuses it)
    std::string ifNoneMatch;   // the If-None-Match header as sent; empty without one
};

struct HeaderField {
    std::string name;
    std::string value;
};

using SharedBytes = std::shared_ptr<const std::vector<unsigned char>>;

// One part of a stream, its bytes shared with every client that gets it.
struct StreamPart {
    SharedBytes bytes;      // null: nothing to send yet
    uint64_t sequence = 0;  // 1, 2, ...: sent to a client whose last part is older
    std::string contentType;
    std::function<void()> sent;  // network thread, once written to one client; may be empty
    bool ended = false;          // the source has closed: the stream ends
};

enum class AnswerKind { body, file, wait, stream, job };

struct Reply {
    AnswerKind kind = AnswerKind::body;
    int status = 200;
    std::string contentType;           // empty: no Content-Type
    std::vector<HeaderField> headers;  // beyond the transport's own
    std::string body;                  // body
    std::string filePath;              // file
    bool removeFile = false;           // file: a temporary file, removed once it is open
    std::function<bool()> ready;       // wait: network thread, so quick and never waiting
    std::chrono::milliseconds waitLimit{0};  // wait
    std::function<Reply()> build;      // wait: on a worker; job: on the export thread
    std::function<StreamPart(uint64_t lastSent)> nextPart;  // stream: network thread, never waiting
    // stream: network thread, the number of stream clients after one came or went.
    std::function<void(int clients)> streamClients;
};

// Worker threads: the answer to one request.
using RequestHandler = std::function<Reply(const Request&)>;

Reply textReply(int status, std::string text, std::string contentType = "text/plain",
                std::vector<HeaderField> headers = {});
Reply jsonReply(std::string json);
// The file at `path` as the body; a temporary file's name is removed once
// it is open, whatever happens (the open descriptor keeps its bytes).
Reply fileReply(std::string path, bool temporary, std::string contentType, std::vector<HeaderField> headers);
Reply waitReply(std::function<bool()> ready, std::chrono::milliseconds limit, std::function<Reply()> build);
Reply streamReply(std::function<StreamPart(uint64_t lastSent)> nextPart, std::function<void(int clients)> clients);
Reply jobReply(std::function<Reply()> job);
