#include "platform/udp_socket.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

void announce(bool announceSteps, const char* step)
{
    if (announceSteps) std::clog << step << std::endl;
}

// perror's line for a failed step, then the socket is given up.
SocketHandle failStep(SocketHandle socketHandle, const char* perrorText)
{
    perror(perrorText);
    // Closing can change errno, so the value is carried across it.
    const int saved = errno;
    closeSocket(socketHandle);
    errno = saved;
    return kNoSocket;
}

// Undoes the widening done when an open call returned its int descriptor.
int descriptorOf(SocketHandle socketHandle) { return static_cast<int>(socketHandle); }

// A UDP socket that allows other receivers on `port` (address reuse),
// bound to any local address on it; -1 after the failing step's perror line.
int openBoundSocket(uint16_t port, bool announceSteps = false)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("socket");
        return -1;
    }

    announce(announceSteps, "Socket set to reuse port number");
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        failStep(fd, "Reusing ADDR failed");
        return -1;
    }

    announce(announceSteps, "Bind to socket");
    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
        failStep(fd, "bind");
        return -1;
    }
    return fd;
}

// A time-out that cannot be set is not reported: receives then only block longer.
void setReceiveTimeout(int fd, int receiveTimeoutMs)
{
    timeval timeout;
    timeout.tv_sec = receiveTimeoutMs / 1000;
    timeout.tv_usec = (receiveTimeoutMs % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

}  // namespace

SocketHandle openMulticastReceiver(const char* group, uint16_t port, int receiveTimeoutMs, bool announceSteps)
{
    // POSIX sockets need no library start-up; the line stays so the console
    // reads the same on every platform.
    announce(announceSteps, "WSA Startup");

    announce(announceSteps, "Opening socket");
    const int fd = openBoundSocket(port, announceSteps);
    if (fd < 0) return kNoSocket;

    // INADDR_ANY: the system joins on the interface its route for the group
    // names; "No such device" means there is no such route.
    announce(announceSteps, "Socket set to join multicast group");
    ip_mreq membership;
    std::memset(&membership, 0, sizeof membership);
    membership.imr_multiaddr.s_addr = inet_addr(group);
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) < 0)
        return failStep(fd, "setsockopt");

    announce(announceSteps, "Socket set to timeout if no data available");
    setReceiveTimeout(fd, receiveTimeoutMs);
    return fd;
}

SocketHandle openSourceReceiver(const char* group, uint16_t port, const char* source, int receiveTimeoutMs)
{
    const int fd = openBoundSocket(port);
    if (fd < 0) return kNoSocket;
    ip_mreq_source membership;
    std::memset(&membership, 0, sizeof membership);
    membership.imr_multiaddr.s_addr = inet_addr(group);
    membership.imr_sourceaddr.s_addr = inet_addr(source);
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &membership, sizeof membership) < 0)
        return failStep(fd, "setsockopt");
    setReceiveTimeout(fd, receiveTimeoutMs);
    return fd;
}

bool blockMulticastSource(SocketHandle socketHandle, const char* group, const char* source)
{
    ip_mreq_source blocked;
    std::memset(&blocked, 0, sizeof blocked);
    blocked.imr_multiaddr.s_addr = inet_addr(group);
    blocked.imr_sourceaddr.s_addr = inet_addr(source);
    blocked.imr_interface.s_addr = htonl(INADDR_ANY);
    return setsockopt(descriptorOf(socketHandle), IPPROTO_IP, IP_BLOCK_SOURCE, &blocked, sizeof blocked) == 0;
}

void closeSocket(SocketHandle socketHandle)
{
    if (socketHandle >= 0) close(descriptorOf(socketHandle));
}

ReceiveResult receiveDatagram(SocketHandle socketHandle, uint8_t* buffer, size_t capacity)
{
    sockaddr_in sender;
    socklen_t senderLength = sizeof sender;
    std::memset(&sender, 0, sizeof sender);
    const ssize_t received = recvfrom(descriptorOf(socketHandle), buffer, capacity, 0,
                                      reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (received >= 0) return {ReceiveStatus::received, static_cast<int32_t>(received), 0, sender.sin_addr.s_addr};
    // An expired SO_RCVTIMEO shows as EAGAIN (EWOULDBLOCK on some systems).
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReceiveStatus::timedOut, 0, errno};
    return {ReceiveStatus::failed, 0, errno};
}

int discardQueuedDatagrams(SocketHandle socketHandle)
{
    // MSG_DONTWAIT applies to the single call, so the socket's receive time-out stays as set. The
    // loop ends at the first error, normally the one for an empty queue.
    int discarded = 0;
    // A zero-length receive with MSG_TRUNC takes one whole datagram.
    while (recv(descriptorOf(socketHandle), nullptr, 0, MSG_DONTWAIT | MSG_TRUNC) >= 0) ++discarded;
    return discarded;
}

void reportReceiveFailure(const ReceiveResult& result)
{
    errno = result.errorCode;  // perror describes the receive's own error
    if (result.status == ReceiveStatus::timedOut) {
        perror("recvfrom: timed out");
    } else {
        perror("recvfrom: other error: code ");
        printf("%d\r\n", result.errorCode);
    }
}

// The returned string is a copy; strerror's own buffer may be reused by a later call.
std::string socketErrorText(int errorCode) { return std::strerror(errorCode); }

std::string lastSocketError() { return socketErrorText(errno); }

bool receiveInterrupted(const ReceiveResult& result)
{
    // On Linux a receive with a time-out set fails with EINTR after a signal handler even under
    // SA_RESTART.
    return result.status == ReceiveStatus::failed && result.errorCode == EINTR;
}

SocketHandle openMulticastSender(int ttl)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return kNoSocket;
    // Passed as a single byte, so `ttl` has to lie in 0 to 255: 256 would become 0.
    const unsigned char hops = static_cast<unsigned char>(ttl);
    const unsigned char loop = 1;
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) < 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) < 0) {
        // close may overwrite the errno that lastSocketError is to describe.
        const int saved = errno;
        close(fd);
        errno = saved;
        return kNoSocket;
    }
    return fd;
}

bool bindSender(SocketHandle socketHandle, const char* address)
{
    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = 0;
    if (inet_pton(AF_INET, address, &local.sin_addr) != 1) {
        errno = EINVAL;
        return false;
    }
    return bind(descriptorOf(socketHandle), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool sendDatagram(SocketHandle socketHandle, const char* group, uint16_t port, const uint8_t* bytes, size_t length)
{
    sockaddr_in destination;
    std::memset(&destination, 0, sizeof destination);
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    destination.sin_addr.s_addr = inet_addr(group);
    const ssize_t sent = sendto(descriptorOf(socketHandle), bytes, length, 0,
                                reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    // The length is cast to the signed type so that an error, -1, compares as unequal.
    return sent == static_cast<ssize_t>(length);
}
