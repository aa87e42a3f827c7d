#include "tools/common/ipv4_text.hpp"

#include <cstdlib>
#include <cstring>

bool isIpv4Literal(const std::string& text)
{
    int parts = 0;
    size_t at = 0;
    while (parts < 4) {
        size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        const size_t digits = end - at;
        if (digits == 0 || digits > 3 || (digits > 1 && text[at] == '0')) return false;
        if (std::strtol(text.substr(at, digits).c_str(), nullptr, 10) > 255) return false;
        ++parts;
        if (parts < 4) {
            if (end >= text.size() || text[end] != '.') return false;
            at = end + 1;
        } else {
            at = end;
        }
    }
    return at == text.size();
}

uint32_t ipv4Bits(const std::string& literal)
{
    uint8_t bytes[4] = {};
    size_t at = 0;
    for (uint8_t& byte : bytes) {
        const size_t end = literal.find('.', at);
        byte = static_cast<uint8_t>(std::strtol(literal.substr(at, end - at).c_str(), nullptr, 10));
        at = end == std::string::npos ? literal.size() : end + 1;
    }
    uint32_t bits = 0;
    std::memcpy(&bits, bytes, sizeof bits);
    return bits;
}

std::string ipv4Text(uint32_t bits)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &bits, sizeof bytes);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}
