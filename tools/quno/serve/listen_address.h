// Where `quno serve` listens: --listen HOST:PORT ([V6]:PORT for an IPv6 address).
#pragma once

#include <optional>
#include <string>

namespace quno::serve {

struct ListenAddress {
    std::string host;       // an IP address, IPv6 canonical: "127.0.0.1", "::1", "0.0.0.0"
    int port = 0;           // 0: any free port
    bool loopback() const;  // only this machine can connect
    bool wildcard() const;  // every address of the machine ("0.0.0.0", "::")
    // host:port as it appears in a URL and a Host header ("[::1]:8470").
    std::string authority(int boundPort) const;
};

// Reads "HOST:PORT"; nothing for text that is not an address with a port from 0 to 65535.
// Host names other than "localhost" are not taken: they would be looked up, and a name
// decides nothing about who may connect.
std::optional<ListenAddress> parseListenAddress(const std::string& text);

}  // namespace quno::serve
