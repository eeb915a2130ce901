/*
 * Turns the listening address and the bound port into a list of accepted Host values, then holds
 * each request against it. The checks run in a fixed order and the first that fails gives the
 * refusal: Host, then Origin, then, for API paths, the fetch site and the token. Other paths need
 * no token. The members are set in the constructor and only read afterwards.
 */
#include "request_guard.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>

#include "hex_text.h"

namespace quno::serve {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for a negative char, which a
// header byte above 127 could become.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// The slash in the prefix keeps a path such as "/apis" out, while "/api" alone still counts.
bool isApiPath(const std::string& path) { return path == "/api" || path.rfind("/api/", 0) == 0; }

std::string makeToken() {
    std::random_device random;
    std::uniform_int_distribution<int> byte(0, 255);
    uint8_t bytes[16];
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(byte(random));
    return tool::hexText(bytes, sizeof bytes, tool::HexStyle::Packed);
}

RequestGuard::RequestGuard(const ListenAddress& address, int boundPort, std::string token)
    : token_(std::move(token)) {
    const std::string port = ":" + std::to_string(boundPort);
    // The names this machine is reached by through loopback are always fine, since only a
    // local program can connect that way.
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
        allowedHosts_.push_back(name + port);
    if (address.wildcard()) {
        // Any of the machine's addresses may be in the Host header; the token still guards.
        anyHost_ = true;
    } else {
        allowedHosts_.push_back(lower(address.authority(boundPort)));
    }
}

bool RequestGuard::hostAllowed(const std::string& host) const {
    if (anyHost_) return !host.empty();
    return std::find(allowedHosts_.begin(), allowedHosts_.end(), lower(host)) !=
           allowedHosts_.end();
}

bool RequestGuard::tokenMatches(const std::string& offered) const {
    // Compares in a time that does not depend on where the first difference is.
    if (offered.size() != token_.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token_.size(); ++i)
        difference |= static_cast<unsigned char>(offered[i] ^ token_[i]);
    return difference == 0;
}

std::optional<Refusal> RequestGuard::check(const RequestFacts& request) const {
    if (!request.host || request.host->empty())
        return Refusal{400, "the request has no Host header"};
    if (!hostAllowed(*request.host))
        return Refusal{403, "the Host header '" + *request.host + "' does not name this server"};
    if (request.origin && lower(*request.origin) != "http://" + lower(*request.host))
        return Refusal{403, "requests from '" + *request.origin + "' are not accepted"};
    if (!isApiPath(request.path)) return std::nullopt;

    // Browsers send "none" when the user opened the address directly; a client that sends no such
    // header goes on to the token check.
    if (request.fetchSite && *request.fetchSite != "same-origin" && *request.fetchSite != "none")
        return Refusal{403, "requests from another site are not accepted"};
    const bool headerOk = request.tokenHeader && tokenMatches(*request.tokenHeader);
    const bool queryOk =
        request.method == "GET" && request.tokenQuery && tokenMatches(*request.tokenQuery);
    if (!headerOk && !queryOk)
        return Refusal{401,
                       "a missing or wrong token: open the page at the address quno serve printed"};
    return std::nullopt;
}

}  // namespace quno::serve
