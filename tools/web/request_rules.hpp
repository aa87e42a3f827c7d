// Which address fanview-web serves, and which requests may change its state.
// Plain string rules, no socket: the tests call them directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/ipv4_text.hpp"  // isIpv4Literal

// The address the server listens on: an IPv4 literal ("0.0.0.0": every
// interface) and a port (0: one the system picks).
struct ListenAddress {
    std::string host = "127.0.0.1";
    uint16_t port = 8080;
};

// "HOST:PORT", HOST an IPv4 literal, PORT 0-65535.
bool parseListenAddress(const std::string& text, ListenAddress& address);

// True when a state-changing request (a POST) comes from the served page
// itself: Host names the served address and Origin is "http://" + Host.
// A loopback name (127.0.0.1, localhost) passes with any port, so an SSH
// tunnel may use another local port; a wildcard listen accepts an IPv4
// literal with the served port. Another web page fails on Origin, and a
// rebound domain name fails on Host. Either header missing: false.
bool requestFromServedPage(const ListenAddress& served, const char* host, const char* origin);

// The value of parameter `name` in a request's query string ("a=1&from=20"),
// percent-decoded by uriparser; false when the query does not name it or
// cannot be read.
bool queryValue(const std::string& query, const char* name, std::string& value);
// Every value of parameter `name`, in the query's order (none: not named or unreadable).
std::vector<std::string> queryValues(const std::string& query, const char* name);
