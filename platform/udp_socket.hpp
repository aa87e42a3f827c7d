// Thin layer over the socket calls the viewer and its tools use; the one
// place where the platforms' socket interfaces differ. Failures are reported
// here, in the viewer's words, so every program says the same thing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Wide enough for a POSIX descriptor and a Windows SOCKET alike.
using SocketHandle = std::intptr_t;
constexpr SocketHandle kNoSocket = -1;

// The one multicast join, for every program that listens to the sensor:
// starts the socket library where the platform has one, then opens a UDP
// socket, allows other receivers on the same port (address reuse), binds to
// any local address on `port` (host byte order), joins the IPv4 `group`
// (dotted decimal) on the interface the route for the group names, and sets
// the receive time-out. With `announceSteps` each step's line goes to the log
// stream before it runs ("WSA Startup", "Opening socket", ...). A failing step
// prints its perror line ("socket", "Reusing ADDR failed", "bind",
// "setsockopt") and no later step runs; the socket is closed and kNoSocket
// returned. A time-out that cannot be set is not reported: receives then only
// block longer.
SocketHandle openMulticastReceiver(const char* group, uint16_t port, int receiveTimeoutMs, bool announceSteps);

// The same join restricted to one sender: the system hands this socket only
// the group's datagrams from IPv4 `source` (dotted decimal), whatever else
// sends to the group (source-specific membership). No step lines; a failing
// step prints its perror line as above.
SocketHandle openSourceReceiver(const char* group, uint16_t port, const char* source, int receiveTimeoutMs);

// On a socket of openMulticastReceiver: the group's datagrams from `source`
// are no longer handed to it. False, with the system's error left for
// lastSocketError, when the system refuses.
bool blockMulticastSource(SocketHandle socketHandle, const char* group, const char* source);

// Closes a socket from either open call (kNoSocket is ignored), and releases
// the socket library where the platform has one.
void closeSocket(SocketHandle socketHandle);

enum class ReceiveStatus { received, timedOut, failed };

struct ReceiveResult {
    ReceiveStatus status;
    int32_t length;  // bytes received when status is received
    int errorCode;   // the platform's error code when status is not received
    uint32_t source = 0;  // the sender's IPv4 address, network byte order, when status is received
};

// One datagram of at most `capacity` bytes, with its sender's address.
ReceiveResult receiveDatagram(SocketHandle socketHandle, uint8_t* buffer, size_t capacity);

// Takes every datagram already queued on the socket off the queue without
// waiting for more; returns how many there were.
int discardQueuedDatagrams(SocketHandle socketHandle);

// The receiver's report of a failed receive: "recvfrom: timed out" through
// perror for an expired time-out; otherwise "recvfrom: other error: code "
// through perror, then the code and "\r\n" on standard output.
void reportReceiveFailure(const ReceiveResult& result);

// True when the receive was cut short by a signal (tools that poll go on).
bool receiveInterrupted(const ReceiveResult& result);

// A socket for sending to a multicast group. TTL 0 keeps every datagram on
// this host; loopback delivery is on so local receivers see them. kNoSocket
// on failure, with the system's error left for lastSocketError.
SocketHandle openMulticastSender(int ttl);

// Sends from IPv4 `address` (dotted decimal, one of this host's): binds the
// sender's socket to it, any port. False with the system's error left for
// lastSocketError.
bool bindSender(SocketHandle socketHandle, const char* address);

// True when the whole datagram was handed to the system.
bool sendDatagram(SocketHandle socketHandle, const char* group, uint16_t port, const uint8_t* bytes,
                  size_t length);

// The system's description of a socket error code (ReceiveResult::errorCode).
std::string socketErrorText(int errorCode);

// The system's description of why the calling thread's last socket call
// failed (after openMulticastSender or sendDatagram), as perror would print it.
std::string lastSocketError();
