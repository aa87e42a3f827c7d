// Thin layer over the POSIX socket calls the viewer and its tools use.
// Calls return what the system call returned (negative on failure, with
// errno set), so callers can report with perror.
#pragma once

#include <cstddef>
#include <cstdint>

int openUdpSocket();
int enableAddressReuse(int socketHandle);
// Any local address, `port` in host byte order.
int bindToAnyAddress(int socketHandle, uint16_t port);
// Joins the IPv4 group (dotted decimal) on the interface the system chooses.
int joinMulticastGroup(int socketHandle, const char* group);
int setReceiveTimeout(int socketHandle, int milliseconds);
void closeSocket(int socketHandle);

enum class ReceiveStatus { received, timedOut, failed };

struct ReceiveResult {
    ReceiveStatus status;
    int32_t length;  // bytes received when status is received
    int errorCode;   // errno when status is failed
};

// One datagram of at most `capacity` bytes; the sender's address is dropped.
ReceiveResult receiveDatagram(int socketHandle, uint8_t* buffer, size_t capacity);

// A socket for sending to a multicast group. TTL 0 keeps every datagram on
// this host; loopback delivery is on so local receivers see them.
int openMulticastSender(int ttl);
// True when the whole datagram was handed to the system.
bool sendDatagram(int socketHandle, const char* group, uint16_t port, const uint8_t* bytes, size_t length);
