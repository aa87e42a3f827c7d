#include "platform/udp_socket.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

int openUdpSocket() { return socket(AF_INET, SOCK_DGRAM, 0); }

int enableAddressReuse(int socketHandle)
{
    const int on = 1;
    return setsockopt(socketHandle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

int bindToAnyAddress(int socketHandle, uint16_t port)
{
    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    return bind(socketHandle, reinterpret_cast<const sockaddr*>(&local), sizeof local);
}

int joinMulticastGroup(int socketHandle, const char* group)
{
    ip_mreq membership;
    std::memset(&membership, 0, sizeof membership);
    membership.imr_multiaddr.s_addr = inet_addr(group);
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    return setsockopt(socketHandle, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
}

int setReceiveTimeout(int socketHandle, int milliseconds)
{
    timeval timeout;
    timeout.tv_sec = milliseconds / 1000;
    timeout.tv_usec = (milliseconds % 1000) * 1000;
    return setsockopt(socketHandle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

void closeSocket(int socketHandle)
{
    if (socketHandle >= 0) close(socketHandle);
}

ReceiveResult receiveDatagram(int socketHandle, uint8_t* buffer, size_t capacity)
{
    const ssize_t received = recvfrom(socketHandle, buffer, capacity, 0, nullptr, nullptr);
    if (received >= 0) return {ReceiveStatus::received, static_cast<int32_t>(received), 0};
    // An expired SO_RCVTIMEO shows as EAGAIN (EWOULDBLOCK on some systems).
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReceiveStatus::timedOut, 0, errno};
    return {ReceiveStatus::failed, 0, errno};
}

int openMulticastSender(int ttl)
{
    const int socketHandle = socket(AF_INET, SOCK_DGRAM, 0);
    if (socketHandle < 0) return socketHandle;
    const unsigned char hops = static_cast<unsigned char>(ttl);
    const unsigned char loop = 1;
    if (setsockopt(socketHandle, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) < 0 ||
        setsockopt(socketHandle, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) < 0) {
        const int saved = errno;
        close(socketHandle);
        errno = saved;
        return -1;
    }
    return socketHandle;
}

bool sendDatagram(int socketHandle, const char* group, uint16_t port, const uint8_t* bytes, size_t length)
{
    sockaddr_in destination;
    std::memset(&destination, 0, sizeof destination);
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    destination.sin_addr.s_addr = inet_addr(group);
    const ssize_t sent = sendto(socketHandle, bytes, length, 0, reinterpret_cast<const sockaddr*>(&destination),
                                sizeof destination);
    return sent == static_cast<ssize_t>(length);
}
