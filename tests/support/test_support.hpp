// Helpers shared by the test programs. The scratch folder and file reading
// are in support/scratch_directory.hpp, datagrams and geometries in
// support/test_packets.hpp (included here).
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <sstream>
#include <string>
#include <vector>

#include "platform/udp_socket.hpp"
#include "support/test_packets.hpp"

// Fails the calling test unless loopback is the only network interface, so a
// socket test never runs on a real network by mistake (scripts/netns-run).
// Linux builds only (support/network_guard.cpp).
void requireLoopbackOnlyNetwork();

// Sends datagrams to the sensor's group and port, host-local (TTL 0); from
// `fromAddress` (one of loopback's 127/8) when one is given.
class GroupSender {
public:
    GroupSender();
    explicit GroupSender(const char* fromAddress);
    ~GroupSender();
    void send(const std::vector<uint8_t>& datagram);

private:
    SocketHandle socketHandle;
};

// Redirects a standard stream's buffer for the lifetime of the object.
class StreamCapture {
public:
    explicit StreamCapture(std::ostream& stream);
    ~StreamCapture();
    std::string text() const { return captured.str(); }

private:
    std::ostream& stream;
    std::ostringstream captured;  // before `saved`: its buffer is taken while `saved` is set
    std::streambuf* saved;
};

// Everything written to file descriptor 2 (perror, the image library's own
// messages) while alive, or until text() is first called.
class StandardErrorCapture {
public:
    StandardErrorCapture();
    ~StandardErrorCapture();
    std::string text();

private:
    void restore();
    FILE* file;
    int saved;
};

// Brings the frame-rate meter to exactly `fps` (from a reset, one update).
void setFrameRateMeterTo(float fps);

// Lines of `text`, split at '\n' (a trailing '\r' stays).
std::vector<std::string> splitLines(const std::string& text);
