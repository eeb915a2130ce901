// libFuzzer target for what quno serve reads from its command line and from each request
// before anything is done for it: the --listen address, the request guard's checks, and the
// API's body fields. Each is checked against what it promises:
//  - an address taken is one the socket layer reads as that same address (inet_pton), with
//    its port; it reads back from its own authority; loopback and wildcard say what it is;
//  - a request the guard lets through names this server in its Host, comes from no other
//    origin and, for the API, from no other site and with the run's token; a request that
//    shows all that is let through;
//  - a body is an object or refused, and every field taken lies within its bounds; every
//    refusal is an HttpError with status 400 and nothing else is thrown.
//
// Input: byte 0 picks the part; the rest are its text and choices (FuzzedDataProvider).
#include <arpa/inet.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "http_error.h"
#include "listen_address.h"
#include "request_fields.h"
#include "request_guard.h"

namespace {

using namespace quno::serve;
using nlohmann::json;

void require(bool condition) {
    if (!condition) std::abort();
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The address `host` is to the socket layer; nothing when it is none.
struct Numeric {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};
};
std::optional<Numeric> numericAddress(const std::string& host) {
    Numeric address;
    address.v6 = host.find(':') != std::string::npos;
    if (inet_pton(address.v6 ? AF_INET6 : AF_INET, host.c_str(), address.bytes.data()) != 1)
        return std::nullopt;
    return address;
}

void checkListenAddress(const std::string& text) {
    const std::optional<ListenAddress> address = parseListenAddress(text);
    if (!address) return;
    require(address->port >= 0 && address->port <= 65535);
    require(address->host.find('\0') == std::string::npos);
    const std::optional<Numeric> numeric = numericAddress(address->host);
    require(numeric.has_value());
    // IPv6 as browsers spell it in the Host header: never with an IPv4 address's dots.
    require(!numeric->v6 || address->host.find('.') == std::string::npos);
    const std::size_t length = numeric->v6 ? 16 : 4;
    const auto& bytes = numeric->bytes;
    const bool allZero =
        std::all_of(bytes.begin(), bytes.begin() + length, [](uint8_t b) { return b == 0; });
    const bool v6Loopback =
        numeric->v6 &&
        std::all_of(bytes.begin(), bytes.begin() + 15, [](uint8_t b) { return b == 0; }) &&
        bytes[15] == 1;
    require(address->wildcard() == allZero);
    require(address->loopback() == (numeric->v6 ? v6Loopback : bytes[0] == 127));

    const std::optional<ListenAddress> again =
        parseListenAddress(address->authority(address->port));
    require(again && again->host == address->host && again->port == address->port);
}

// A field of the request as a client may send it: absent, one of `likely` (what the server
// wants to see first, then what clients send otherwise), one of them with its letters'
// case changed or one byte changed, or anything.
std::optional<std::string> pickField(FuzzedDataProvider& input,
                                     const std::vector<std::string>& likely) {
    const int how = input.ConsumeIntegralInRange<int>(0, 4);
    if (how == 0) return std::nullopt;
    if (how == 4) return input.ConsumeRandomLengthString(64);
    std::string text = likely[input.ConsumeIntegralInRange<std::size_t>(0, likely.size() - 1)];
    if (how == 2) {
        for (char& c : text)
            if (input.ConsumeBool())
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (how == 3 && !text.empty()) {
        text[input.ConsumeIntegralInRange<std::size_t>(0, text.size() - 1)] =
            input.ConsumeIntegral<char>();
    }
    return text;
}

void checkGuard(FuzzedDataProvider& input) {
    static const std::string token = makeToken();
    require(token.size() == 32 && std::all_of(token.begin(), token.end(), [](unsigned char c) {
                return std::isxdigit(c) != 0;
            }));
    const char* listens[] = {"127.0.0.1:0", "[::1]:0",        "0.0.0.0:0",
                             "[::]:0",      "192.168.7.20:0", "[fe80::1]:0"};
    const ListenAddress address =
        *parseListenAddress(listens[input.ConsumeIntegralInRange<std::size_t>(0, 5)]);
    const int port = input.ConsumeIntegralInRange<int>(1, 65535);
    const RequestGuard guard(address, port, token);
    require(guard.token() == token);

    // The Host names the guard takes: loopback's, and the address listened on (any for a
    // wildcard).
    const std::string suffix = ":" + std::to_string(port);
    std::vector<std::string> names = {"127.0.0.1" + suffix, "localhost" + suffix, "[::1]" + suffix,
                                      address.authority(port)};
    const std::string named = names[input.ConsumeIntegralInRange<std::size_t>(0, 3)];
    if (address.wildcard()) names.clear();
    RequestFacts request;
    request.method = input.ConsumeBool() ? "GET" : input.ConsumeRandomLengthString(8);
    const char* paths[] = {"/api/status", "/api", "/", "/index.html"};
    request.path = input.ConsumeBool() ? paths[input.ConsumeIntegralInRange<std::size_t>(0, 3)]
                                       : input.ConsumeRandomLengthString(32);
    request.host = pickField(input, {named, "example.com", "127.0.0.1", named + "."});
    const std::string host = request.host.value_or(named);
    request.origin = pickField(input, {"http://" + host, "https://" + host, "null"});
    request.fetchSite = pickField(input, {"same-origin", "none", "same-site", "cross-site"});
    request.tokenHeader = pickField(input, {token});
    request.tokenQuery = pickField(input, {token});

    const bool api = isApiPath(request.path);
    require(api == (request.path == "/api" || request.path.rfind("/api/", 0) == 0));
    const std::optional<Refusal> refusal = guard.check(request);
    if (refusal) {
        require(refusal->status == 400 || refusal->status == 401 || refusal->status == 403);
        require(!refusal->message.empty());
    }

    const bool hostNamesIt = request.host && !request.host->empty() &&
                             (address.wildcard() || std::find(names.begin(), names.end(),
                                                              lower(*request.host)) != names.end());
    const bool sameOrigin =
        !request.origin || lower(*request.origin) == "http://" + lower(request.host.value_or(""));
    const bool sameSite =
        !request.fetchSite || *request.fetchSite == "same-origin" || *request.fetchSite == "none";
    const bool tokened =
        request.tokenHeader == token || (request.method == "GET" && request.tokenQuery == token);
    const bool fine = hostNamesIt && sameOrigin && (!api || (sameSite && tokened));
    require(refusal.has_value() != fine);
}

// The fields of /api/memory/read, read as its route reads them.
void checkMemoryRead(json& fields) {
    if (!fields.contains("space") || !fields["space"].is_string()) return;
    try {
        const Space space = spaceOf(fields["space"].get<std::string>());
        require(fields["space"] == spaceName(space));
        const int64_t number = integerField(fields, "region", 0, 3);
        require(number >= 0 && number <= 3 && fields["region"] == number);
        const uint32_t capacity = *regionCapacity(space, static_cast<int>(number));
        const int64_t count = integerField(fields, "count", 1, capacity);
        require(count >= 1 && count <= capacity);
    } catch (const HttpError& error) {
        require(error.status() == 400);
    }
}

// The integer `name` of `fields` with any bounds: taken only as the very number sent.
void checkBoundedField(const json& fields, const char* name, int64_t low, int64_t high) {
    try {
        const int64_t value = integerField(fields, name, low, high);
        require(value >= low && value <= high);
        const json& field = fields[name];
        require(field.is_number_unsigned()
                    ? value >= 0 && field.get<uint64_t>() == static_cast<uint64_t>(value)
                    : field.get<int64_t>() == value);
    } catch (const HttpError& error) {
        require(error.status() == 400);
    }
}

void checkBodyFields(FuzzedDataProvider& input) {
    const int64_t low = input.ConsumeIntegral<int64_t>();
    const int64_t high = input.ConsumeIntegral<int64_t>();
    // A number of the whole 64-bit range, signed or not, as a body's text carries it.
    const std::string number = input.ConsumeBool()
                                   ? std::to_string(input.ConsumeIntegral<uint64_t>())
                                   : std::to_string(input.ConsumeIntegral<int64_t>());
    const std::string region = input.ConsumeRandomLengthString(4);
    const std::string body = input.ConsumeRemainingBytesAsString();
    try {
        const int taken = regionNumber(region);
        require(region.size() == 1 && taken >= 0 && taken <= 3 && region[0] == '0' + taken);
    } catch (const HttpError& error) {
        require(error.status() == 400);
    }
    checkBoundedField(bodyObject("{\"n\": " + number + "}"), "n", low, high);

    json fields;
    try {
        fields = bodyObject(body);
    } catch (const HttpError& error) {
        require(error.status() == 400);
        return;
    }
    require(fields.is_object());
    checkMemoryRead(fields);
    checkBoundedField(fields, "n", low, high);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: checkListenAddress(input.ConsumeRemainingBytesAsString()); break;
        case 1: checkGuard(input); break;
        default: checkBodyFields(input); break;
    }
    return 0;
}
