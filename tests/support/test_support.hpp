// Helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <sstream>
#include <string>
#include <vector>

#include "intake/packet.hpp"
#include "platform/udp_socket.hpp"

// Fails the calling test unless loopback is the only network interface, so a
// socket test never runs on a real network by mistake (scripts/netns-run).
// Linux builds only (support/network_guard.cpp).
void requireLoopbackOnlyNetwork();

// One datagram: the header, then `image`, or, when `image` is empty, the
// block the header announces (beamCount x sampleCount bytes) filled with a
// ramp that depends on the data set number.
std::vector<uint8_t> makePacket(const PacketHeader& header, const std::vector<uint8_t>& image = {});

// A first or second packet of data set `number` with a small image.
PacketHeader pairHeader(uint8_t number, uint8_t position, uint16_t beams = 4, uint16_t samples = 6);

// Copies `bytes` into a ring-style packet buffer, as a receive would.
void fillPacket(PacketBuffer& packet, const std::vector<uint8_t>& bytes);

// Sends datagrams to the sensor's group and port, host-local (TTL 0).
class GroupSender {
public:
    GroupSender();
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
