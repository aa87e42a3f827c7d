// Windows Sockets: version 1.1 requested; every handle that an open returns
// holds one start of the socket library, which closeSocket releases.
#include "platform/udp_socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

constexpr WORD kRequestedVersion = MAKEWORD(1, 1);
constexpr int kTimedOutCode = WSAETIMEDOUT;  // 10060

// What the system says about a socket error code; the C library's strerror
// knows nothing of Windows Sockets codes.
std::string describeSocketError(int code)
{
    // Stays an empty string if the system has no text for the code.
    char description[512] = "";
    // Returns the length without the terminator, 0 on failure. IGNORE_INSERTS leaves placeholders
    // such as %1 in the text alone, needed because no arguments are passed for them.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(code), 0, description, sizeof description, nullptr);
    // System messages usually end in a full stop and a line break, which would split the one-line
    // report: "refused it.\r\n" becomes "refused it". The length test comes first, so the index
    // never drops below 0.
    while (length > 0 && (description[length - 1] == '\r' || description[length - 1] == '\n' ||
                          description[length - 1] == ' ' || description[length - 1] == '.'))
        description[--length] = '\0';
    // Reached for a code without a text, and for a text made up of stripped characters alone.
    if (length == 0) return "Windows Sockets error " + std::to_string(code);
    return description;
}

// perror's form, "text: description", in one write.
void reportSocketError(const char* text, int code)
{
    std::fprintf(stderr, "%s: %s\n", text, describeSocketError(code).c_str());
}

// Takes one start of the library. After a false return no start is held, so the caller returns at
// once and WSACleanup must not be called.
bool startSocketLibrary()
{
    WSADATA details;
    const int result = WSAStartup(kRequestedVersion, &details);  // returns the error; no WSAGetLastError yet
    if (result != 0) {
        reportSocketError("WSAStartup", result);
        return false;
    }
    return true;
}

// Reports the step's failure, closes the socket and releases the library.
SocketHandle failStep(SOCKET socketHandle, const char* text)
{
    // The error is read first, since closesocket and WSACleanup could replace it. WSACleanup then
    // gives back the start that openMulticastReceiver took before its first step.
    reportSocketError(text, WSAGetLastError());
    if (socketHandle != INVALID_SOCKET) closesocket(socketHandle);
    WSACleanup();
    return kNoSocket;
}

void announce(bool announceSteps, const char* step)
{
    if (announceSteps) std::clog << step << std::endl;
}

// Reverses the cast made when an open call returned the handle.
SOCKET native(SocketHandle socketHandle) { return static_cast<SOCKET>(socketHandle); }

// A UDP socket that allows other receivers on `port` (address reuse), bound
// to any local address on it, holding one start of the library; after the
// failing step's line, INVALID_SOCKET and the library released.
SOCKET openBoundSocket(uint16_t port, bool announceSteps = false)
{
    announce(announceSteps, "Opening socket");
    const SOCKET socketHandle = socket(AF_INET, SOCK_DGRAM, 0);
    if (socketHandle == INVALID_SOCKET) {
        failStep(socketHandle, "socket");
        return INVALID_SOCKET;
    }

    announce(announceSteps, "Socket set to reuse port number");
    const int on = 1;
    if (setsockopt(socketHandle, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on) ==
        SOCKET_ERROR) {
        failStep(socketHandle, "Reusing ADDR failed");
        return INVALID_SOCKET;
    }

    announce(announceSteps, "Bind to socket");
    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(socketHandle, reinterpret_cast<const sockaddr*>(&local), sizeof local) == SOCKET_ERROR) {
        failStep(socketHandle, "bind");
        return INVALID_SOCKET;
    }
    return socketHandle;
}

// A 4-byte count of milliseconds. Without a time-out receives would only
// block longer; nothing to report.
void setReceiveTimeout(SOCKET socketHandle, int receiveTimeoutMs)
{
    const DWORD timeout = static_cast<DWORD>(receiveTimeoutMs);
    setsockopt(socketHandle, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
}

}  // namespace

SocketHandle openMulticastReceiver(const char* group, uint16_t port, int receiveTimeoutMs, bool announceSteps)
{
    announce(announceSteps, "WSA Startup");
    if (!startSocketLibrary()) return kNoSocket;

    const SOCKET socketHandle = openBoundSocket(port, announceSteps);
    if (socketHandle == INVALID_SOCKET) return kNoSocket;

    announce(announceSteps, "Socket set to join multicast group");
    ip_mreq membership;
    std::memset(&membership, 0, sizeof membership);
    membership.imr_multiaddr.s_addr = inet_addr(group);
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(socketHandle, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&membership),
                   sizeof membership) == SOCKET_ERROR)
        return failStep(socketHandle, "setsockopt");

    announce(announceSteps, "Socket set to timeout if no data available");
    setReceiveTimeout(socketHandle, receiveTimeoutMs);
    return static_cast<SocketHandle>(socketHandle);
}

SocketHandle openSourceReceiver(const char* group, uint16_t port, const char* source, int receiveTimeoutMs)
{
    if (!startSocketLibrary()) return kNoSocket;
    const SOCKET socketHandle = openBoundSocket(port);
    if (socketHandle == INVALID_SOCKET) return kNoSocket;
    ip_mreq_source membership;
    std::memset(&membership, 0, sizeof membership);
    membership.imr_multiaddr.s_addr = inet_addr(group);
    membership.imr_sourceaddr.s_addr = inet_addr(source);
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(socketHandle, IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, reinterpret_cast<const char*>(&membership),
                   sizeof membership) == SOCKET_ERROR)
        return failStep(socketHandle, "setsockopt");
    setReceiveTimeout(socketHandle, receiveTimeoutMs);
    return static_cast<SocketHandle>(socketHandle);
}

bool blockMulticastSource(SocketHandle socketHandle, const char* group, const char* source)
{
    ip_mreq_source blocked;
    std::memset(&blocked, 0, sizeof blocked);
    blocked.imr_multiaddr.s_addr = inet_addr(group);
    blocked.imr_sourceaddr.s_addr = inet_addr(source);
    blocked.imr_interface.s_addr = htonl(INADDR_ANY);
    return setsockopt(native(socketHandle), IPPROTO_IP, IP_BLOCK_SOURCE, reinterpret_cast<const char*>(&blocked),
                      sizeof blocked) != SOCKET_ERROR;
}

// Prints nothing, so it calls WSAStartup itself instead of startSocketLibrary, which would report
// a failure. The caller learns the reason through lastSocketError.
SocketHandle openMulticastSender(int ttl)
{
    WSADATA details;
    const int started = WSAStartup(kRequestedVersion, &details);
    if (started != 0) {
        // WSAStartup returns its error instead of storing it, so it is put where lastSocketError
        // looks.
        WSASetLastError(started);
        return kNoSocket;
    }
    const SOCKET socketHandle = socket(AF_INET, SOCK_DGRAM, 0);
    // Windows Sockets takes both options as 4-byte integers.
    const DWORD hops = static_cast<DWORD>(ttl);
    const DWORD loop = 1;
    // The chain stops at its first failure, so no option is set on an invalid socket and the error
    // read below belongs to the call that failed.
    if (socketHandle == INVALID_SOCKET ||
        setsockopt(socketHandle, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&hops), sizeof hops) ==
            SOCKET_ERROR ||
        setsockopt(socketHandle, IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<const char*>(&loop), sizeof loop) ==
            SOCKET_ERROR) {
        // Kept across the two clean-up calls, which may set an error of their own.
        const int code = WSAGetLastError();
        if (socketHandle != INVALID_SOCKET) closesocket(socketHandle);
        WSACleanup();
        WSASetLastError(code);  // for lastSocketError
        return kNoSocket;
    }
    return static_cast<SocketHandle>(socketHandle);
}

bool bindSender(SocketHandle socketHandle, const char* address)
{
    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = 0;
    local.sin_addr.s_addr = inet_addr(address);
    if (local.sin_addr.s_addr == INADDR_NONE) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    return bind(native(socketHandle), reinterpret_cast<const sockaddr*>(&local), sizeof local) != SOCKET_ERROR;
}

bool sendDatagram(SocketHandle socketHandle, const char* group, uint16_t port, const uint8_t* bytes, size_t length)
{
    sockaddr_in destination;
    std::memset(&destination, 0, sizeof destination);
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    destination.sin_addr.s_addr = inet_addr(group);
    const int sent = sendto(native(socketHandle), reinterpret_cast<const char*>(bytes), static_cast<int>(length), 0,
                            reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    // SOCKET_ERROR is tested first because -1 cast to size_t would turn into the largest value.
    return sent != SOCKET_ERROR && static_cast<size_t>(sent) == length;
}

ReceiveResult receiveDatagram(SocketHandle socketHandle, uint8_t* buffer, size_t capacity)
{
    sockaddr_in sender;
    int senderLength = sizeof sender;
    std::memset(&sender, 0, sizeof sender);
    const int received = recvfrom(native(socketHandle), reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0,
                                  reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (received != SOCKET_ERROR)
        return {ReceiveStatus::received, static_cast<int32_t>(received), 0, sender.sin_addr.s_addr};
    const int code = WSAGetLastError();
    return {code == kTimedOutCode ? ReceiveStatus::timedOut : ReceiveStatus::failed, 0, code};
}

int discardQueuedDatagrams(SocketHandle socketHandle)
{
    int discarded = 0;
    // There is no per-call flag for not waiting here, so the whole socket is switched. Until it is
    // switched back, a receive on another thread would not wait either.
    u_long nonBlocking = 1;
    // Without the switch the loop below could block on an empty queue, so nothing is taken.
    if (ioctlsocket(native(socketHandle), FIONBIO, &nonBlocking) != 0) return 0;
    // One byte of each: the rest of a longer datagram is dropped with it
    // (WSAEMSGSIZE).
    char byte;
    while (recv(native(socketHandle), &byte, 1, 0) != SOCKET_ERROR || WSAGetLastError() == WSAEMSGSIZE) ++discarded;
    // Back to blocking, or later receives would fail at once instead of waiting for their
    // time-out.
    nonBlocking = 0;
    ioctlsocket(native(socketHandle), FIONBIO, &nonBlocking);
    return discarded;
}

void reportReceiveFailure(const ReceiveResult& result)
{
    // Works from the code stored in the result, so socket calls made since the receive do not
    // matter.
    if (result.status == ReceiveStatus::timedOut) {
        reportSocketError("recvfrom: timed out", result.errorCode);
    } else {
        reportSocketError("recvfrom: other error: code ", result.errorCode);
        std::printf("%d\r\n", result.errorCode);
    }
}

bool receiveInterrupted(const ReceiveResult& result)
{
    // receiveDatagram files an interrupted call under failed, so the code has to be checked as
    // well.
    return result.status == ReceiveStatus::failed && result.errorCode == WSAEINTR;
}

std::string socketErrorText(int errorCode) { return describeSocketError(errorCode); }

// The code is read as the argument, before FormatMessageA runs and can replace the thread's last
// error.
std::string lastSocketError() { return describeSocketError(WSAGetLastError()); }

void closeSocket(SocketHandle socketHandle)
{
    // A failed open has already released its library start, so a WSACleanup here would take one
    // that belongs to another socket. For the same reason a handle must be closed once only.
    if (socketHandle == kNoSocket) return;
    closesocket(native(socketHandle));
    WSACleanup();
}
