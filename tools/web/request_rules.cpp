#include "tools/web/request_rules.hpp"

#include <cstring>

#include <uriparser/Uri.h>

#include "tools/common/ipv4_text.hpp"

#include <cstdlib>

namespace {

// "1"-"65535" (from `lowest`) without sign, blanks or leading zeros.
bool parsePort(const std::string& text, long lowest, uint16_t& port)
{
    // At most five digits keeps strtol well within range. A lone "0" passes here and is left to
    // `lowest`.
    if (text.empty() || text.size() > 5 || (text[0] == '0' && text.size() > 1)) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < lowest || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// "NAME:PORT" split at the last colon; false without one. Port 0 only to listen on.
bool splitHostPort(const std::string& text, long lowestPort, std::string& name, uint16_t& port)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    name = text.substr(0, colon);
    return parsePort(text.substr(colon + 1), lowestPort, port);
}

bool isLoopbackName(const std::string& name)
{
    return name == "localhost" || (isIpv4Literal(name) && name.compare(0, 4, "127.") == 0);
}

}  // namespace

bool parseListenAddress(const std::string& text, ListenAddress& address)
{
    // Filled in apart, so a refused text leaves the caller's address as it was.
    ListenAddress parsed;
    if (!splitHostPort(text, 0, parsed.host, parsed.port) || !isIpv4Literal(parsed.host)) return false;
    address = parsed;
    return true;
}

bool requestFromServedPage(const ListenAddress& served, const char* host, const char* origin)
{
    if (host == nullptr || origin == nullptr) return false;
    const std::string hostText = host;
    if (std::string(origin) != "http://" + hostText) return false;
    std::string name;
    uint16_t port = 0;
    // A malformed port lands here too; the colon left in the name then keeps it from being
    // localhost or an IPv4 literal.
    if (!splitHostPort(hostText, 1, name, port)) {
        // Browsers leave out the default port.
        name = hostText;
        port = 80;
    }
    if (isLoopbackName(name)) return true;
    if (port != served.port) return false;
    // Listening on all interfaces, the page can be reached by several addresses, so a literal is
    // enough; other host names are refused.
    if (served.host == "0.0.0.0") return isIpv4Literal(name);
    return name == served.host;
}

std::vector<std::string> queryValues(const std::string& query, const char* name)
{
    std::vector<std::string> values;
    // uriparser decodes into C strings, so an encoded NUL would end a value
    // early ("jet%00x" read as "jet"): it becomes a byte no parameter takes.
    std::string safe = query;
    for (size_t at = safe.find("%00"); at != std::string::npos; at = safe.find("%00", at + 3)) safe.replace(at, 3, "%FF");
    UriQueryListA* list = nullptr;
    int count = 0;
    const char* first = safe.data();
    if (uriDissectQueryMallocA(&list, &count, first, first + safe.size()) != URI_SUCCESS) return values;
    for (const UriQueryListA* item = list; item != nullptr; item = item->next)
        if (std::strcmp(item->key, name) == 0) values.emplace_back(item->value != nullptr ? item->value : "");
    uriFreeQueryListA(list);
    return values;
}

bool queryValue(const std::string& query, const char* name, std::string& value)
{
    const std::vector<std::string> values = queryValues(query, name);
    if (values.empty()) return false;
    value = values.front();
    return true;
}
