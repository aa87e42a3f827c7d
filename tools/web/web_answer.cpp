#include "tools/web/web_answer.hpp"

#include <utility>

Reply textReply(int status, std::string text, std::string contentType, std::vector<HeaderField> headers)
{
    Reply reply;
    reply.status = status;
    reply.contentType = std::move(contentType);
    reply.headers = std::move(headers);
    reply.body = std::move(text);
    return reply;
}

Reply jsonReply(std::string json) { return textReply(200, std::move(json), "application/json"); }

Reply fileReply(std::string path, bool temporary, std::string contentType, std::vector<HeaderField> headers)
{
    // Borrows textReply for the status, type and headers; the body stays empty because the file
    // takes its place.
    Reply reply = textReply(200, "", std::move(contentType), std::move(headers));
    reply.kind = AnswerKind::file;
    reply.filePath = std::move(path);
    reply.removeFile = temporary;
    return reply;
}

Reply waitReply(std::function<bool()> ready, std::chrono::milliseconds limit, std::function<Reply()> build)
{
    Reply reply;
    reply.kind = AnswerKind::wait;
    reply.ready = std::move(ready);
    reply.waitLimit = limit;
    reply.build = std::move(build);
    return reply;
}

Reply streamReply(std::function<StreamPart(uint64_t lastSent)> nextPart, std::function<void(int clients)> clients)
{
    Reply reply;
    reply.kind = AnswerKind::stream;
    reply.nextPart = std::move(nextPart);
    reply.streamClients = std::move(clients);
    return reply;
}

Reply jobReply(std::function<Reply()> job)
{
    Reply reply;
    reply.kind = AnswerKind::job;
    // A job shares the `build` field with a wait, so `kind` alone tells the two apart.
    reply.build = std::move(job);
    return reply;
}

bool entityTagHeld(const Request& request, const std::string& tag)
{
    size_t at = 0;
    const std::string& list = request.ifNoneMatch;
    while (at < list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        std::string named = list.substr(at, end - at);
        const size_t first = named.find_first_not_of(" \t");
        const size_t last = named.find_last_not_of(" \t");
        named = first == std::string::npos ? "" : named.substr(first, last - first + 1);
        if (named.rfind("W/", 0) == 0) named.erase(0, 2);
        if (named == "*" || named == tag) return true;
        at = end + 1;
    }
    return false;
}
