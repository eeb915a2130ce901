/*
 * Turns listen text into a host and port and answers questions about the result.
 * parseListenAddress splits the text, passes the host to the IPv4 or IPv6 check and the port to
 * parsePort, and gives nothing as soon as one of them refuses. Nothing is looked up: "localhost"
 * is simply replaced by 127.0.0.1.
 */
#include "listen_address.h"

#include <cctype>

namespace quno::serve {

namespace {

bool isIpv4(const std::string& text) {
    int parts = 0;
    std::size_t i = 0;
    // The end itself is let in, so that "1.2.3." goes round once more, finds no digits and is
    // refused.
    while (i <= text.size()) {
        std::size_t digits = 0;
        int value = 0;
        // Reading stops at a fourth digit, which is enough to refuse the part and keeps value at
        // 9999 or less.
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 4) {
            value = value * 10 + (text[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        ++parts;
        if (i == text.size()) break;
        if (text[i] != '.') return false;
        ++i;
    }
    return parts == 4;
}

bool isIpv6(const std::string& text) {
    // 39 characters are eight groups of four hex digits and seven colons.
    if (text.empty() || text.size() > 39) return false;
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':') return false;
    return text.find(':') != std::string::npos;
}

std::optional<int> parsePort(const std::string& text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port > 65535) return std::nullopt;
    return port;
}

}  // namespace

bool ListenAddress::loopback() const { return host == "::1" || host.rfind("127.", 0) == 0; }

bool ListenAddress::wildcard() const { return host == "0.0.0.0" || host == "::"; }

// Takes the bound port because port may be 0, which no client can connect to.
std::string ListenAddress::authority(int boundPort) const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(boundPort);
}

std::optional<ListenAddress> parseListenAddress(const std::string& text) {
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        // In "[::1]:8470" close is 4: the host is the 3 characters from 1, the port starts at 6.
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        if (!isIpv6(host)) return std::nullopt;
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host == "localhost") host = "127.0.0.1";
        if (!isIpv4(host)) return std::nullopt;
    }
    const std::optional<int> number = parsePort(port);
    if (!number) return std::nullopt;
    ListenAddress address;
    address.host = host;
    address.port = *number;
    return address;
}

}  // namespace quno::serve
