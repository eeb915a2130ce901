// What every request must show before it is handled, since the page can erase flash and burn
// firmware: a Host header naming this server (a page from another site that re-points its own
// name at 127.0.0.1, DNS rebinding, still sends its own name), no foreign Origin and no
// cross-site fetch (a page elsewhere in the browser), and, for the API, the run's token.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "listen_address.h"

namespace quno::serve {

// The parts of a request the checks look at; an absent header is an empty optional.
struct RequestFacts {
    std::string method;  // "GET", "POST"
    std::string path;    // without the query
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> fetchSite;    // Sec-Fetch-Site
    std::optional<std::string> tokenHeader;  // X-Quno-Token
    std::optional<std::string> tokenQuery;   // ?token=, taken for GET only (EventSource, links)
};

struct Refusal {
    int status;  // 400, 401 or 403
    std::string message;
};

class RequestGuard {
public:
    RequestGuard(const ListenAddress& address, int boundPort, std::string token);

    // Nothing when the request may go on; else why not.
    std::optional<Refusal> check(const RequestFacts& request) const;

    const std::string& token() const { return token_; }

private:
    bool hostAllowed(const std::string& host) const;
    bool tokenMatches(const std::string& offered) const;

    std::string token_;
    std::vector<std::string> allowedHosts_;  // lower-case host:port
    bool anyHost_ = false;                   // listening on every address of the machine
};

// 32 hexadecimal digits from the system's random source.
std::string makeToken();

// True for paths of the API, which need the token.
bool isApiPath(const std::string& path);

}  // namespace quno::serve
