#include "listen_address.h"

#include <arpa/inet.h>

#include <cctype>

namespace quno::serve {

namespace {

// Only an address in the strict form inet_pton reads. The binding reads numbers more loosely
// (getaddrinfo takes "010.0.0.1" as octal, 8.0.0.1, and "00.0.0.0" as every address), and the
// text would then say another address than the one listened on, to loopback(), wildcard()
// and the Host check alike. A NUL would end the text early for the socket layer.
bool isIpv4(const std::string& text) {
    in_addr address{};
    return text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// An IPv6 address in its one canonical spelling ("::1" for "0:0::1", lower case), as browsers
// send it in the Host header; nothing for text that is not one. Nor for one that carries an
// IPv4 address (::ffff:127.0.0.1, ::1.2.3.4): the socket layer spells those with dots and
// browsers without, so the Host check would refuse the page its own address.
std::optional<std::string> canonicalIpv6(const std::string& text) {
    in6_addr address{};
    if (text.find('\0') != std::string::npos || inet_pton(AF_INET6, text.c_str(), &address) != 1)
        return std::nullopt;
    char canonical[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, &address, canonical, sizeof canonical) == nullptr) return std::nullopt;
    const std::string spelt = canonical;
    if (spelt.find('.') != std::string::npos) return std::nullopt;
    return spelt;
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
        port = text.substr(close + 2);
        const std::optional<std::string> v6 = canonicalIpv6(text.substr(1, close - 1));
        if (!v6) return std::nullopt;
        host = *v6;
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
