// The command-line option form of number_text.h: a CLI11 transform that takes a number as
// parseNumber reads it.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "number_text.h"

namespace quno::tools {

// Checks an option's text as a number from `minimum` to `maximum` and hands it on as plain
// decimal, so that the option's own conversion reads it the same way (a transform, not a
// check, for the rewritten text to be the one converted). The message names the range and the
// forms taken; a maximum from INT32_MAX up is told as "MIN or more".
inline CLI::Validator numberIn(uint64_t minimum, uint64_t maximum, bool suffixes = false) {
    return CLI::Validator(
        [=](std::string& input) -> std::string {
            const std::string range =
                maximum >= INT32_MAX ? std::to_string(minimum) + " or more"
                                     : std::to_string(minimum) + " to " + std::to_string(maximum);
            const std::optional<uint64_t> value = parseNumber(input, suffixes);
            if (!value)
                return "must be a number, " + range +
                       (suffixes ? " (decimal, hex as 0x10, k = 1024, M = 1048576)"
                                 : " (decimal, or hex as 0x10)") +
                       ", not '" + input + "'";
            if (*value < minimum || *value > maximum)
                return "must be " + range + ", not '" + input + "'";
            input = std::to_string(*value);
            return "";
        },
        "", "number");
}

}  // namespace quno::tools
