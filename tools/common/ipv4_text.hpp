// IPv4 addresses as the command lines write them and as packets carry them.
// Every program that names a sender or a listening address reads it here.
#pragma once

#include <cstdint>
#include <string>

// "A.B.C.D": four decimal numbers 0-255, no blanks, no leading zeros.
bool isIpv4Literal(const std::string& text);
// What a refusal of another word says was expected.
constexpr const char* kIpv4Expected = "an IPv4 address A.B.C.D";

// The address of a literal as a packet's header carries it: network byte
// order in memory (the first number in the lowest byte). The literal must
// pass isIpv4Literal.
uint32_t ipv4Bits(const std::string& literal);

// "A.B.C.D" of an address in network byte order.
std::string ipv4Text(uint32_t bits);
