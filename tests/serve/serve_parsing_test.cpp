// What quno serve reads before it serves: the address it listens on, and the integer fields
// of a request's body. (The requests themselves are the end-to-end tests' matter.)
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "http_error.h"
#include "listen_address.h"
#include "request_fields.h"

namespace quno::serve {
namespace {

// An address is taken only as the socket layer binds it, IPv6 in the spelling browsers send;
// so that what is listened on is what loopback(), wildcard() and the Host check see.
TEST(ListenAddress, IsTakenAsTheAddressItBindsOrNotAtAll) {
    struct Case {
        std::string text;
        std::optional<std::string> host;  // nothing: refused
        bool loopback, wildcard;
    };
    const Case cases[] = {
        {"127.0.0.1:8470", "127.0.0.1", true, false},
        {"localhost:0", "127.0.0.1", true, false},
        {"0.0.0.0:80", "0.0.0.0", false, true},
        {"192.168.7.20:65535", "192.168.7.20", false, false},
        {"[::1]:0", "::1", true, false},
        {"[0:0::1]:0", "::1", true, false},
        {"[0::0]:0", "::", false, true},
        {"[FE80::A]:0", "fe80::a", false, false},
        {"[fe80:1]:0", std::nullopt, false, false},             // too few groups
        {"[:]:0", std::nullopt, false, false},                  // no group at all
        {"[1:2:3:4:5:6:7:8:9]:0", std::nullopt, false, false},  // too many
        {"[::ffff:127.0.0.1]:0", std::nullopt, false, false},   // spelt otherwise by browsers
        {"[::102:304]:0", std::nullopt, false, false},          // "::1.2.3.4" to the socket layer
        {"010.0.0.1:0", std::nullopt, false, false},   // octal to the socket layer: 8.0.0.1
        {"00.0.0.0:0", std::nullopt, false, false},    // every address to it
        {"127.0.0.01:0", std::nullopt, false, false},  // a leading zero
        {std::string("127.0.0.1\0.9:0", 14), std::nullopt, false, false},  // ends at the NUL
        {"1.2.3:80", std::nullopt, false, false},
        {"127.0.0.1:65536", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<ListenAddress> address = parseListenAddress(c.text);
        EXPECT_EQ(address.has_value(), c.host.has_value()) << (address ? address->host : "");
        if (!address || !c.host) continue;
        EXPECT_EQ(address->host, *c.host);
        EXPECT_EQ(address->loopback(), c.loopback);
        EXPECT_EQ(address->wildcard(), c.wildcard);
    }
}

// A body's integer lies within its bounds as the number the client sent, however large.
TEST(RequestFields, AnIntegerIsTakenOnlyWithinItsBounds) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* body;
        int64_t low, high;
        std::optional<int64_t> taken;  // nothing: refused
    };
    const Case cases[] = {
        {R"({"n": -5})", -10, 10, -5},
        {R"({"n": 9223372036854775807})", 0, kMax, kMax},
        {R"({"n": 18446744073709551615})", -10, 10, std::nullopt},  // not -1
        {R"({"n": 9223372036854775808})", kMin, 0, std::nullopt},   // not the least int64_t
        {R"({"n": 11})", -10, 10, std::nullopt},
        {R"({"n": 1.5})", -10, 10, std::nullopt},
        {R"({"m": 1})", -10, 10, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const nlohmann::json body = bodyObject(c.body);
        try {
            const int64_t value = integerField(body, "n", c.low, c.high);
            EXPECT_EQ(std::optional<int64_t>(value), c.taken);
        } catch (const HttpError& error) {
            EXPECT_FALSE(c.taken.has_value()) << error.what();
            EXPECT_EQ(error.status(), 400);
        }
    }
}

}  // namespace
}  // namespace quno::serve
