/*
 * Builds the version texts from two sources: the tool's own version, fixed when it is compiled,
 * and the library's, asked for at run time.
 */
#include "version_text.h"

#include <cstdint>
#include <cstdio>

#include "quno_sdk.h"

#ifndef QUNO_TOOL_VERSION
#error "the build defines QUNO_TOOL_VERSION, the project's version"
#endif

namespace quno::cli {

std::string libraryVersionText() {
    const auto version = static_cast<uint32_t>(QUNOGetVersion());
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", version >> 24, (version >> 16) & 0xFF,
                  (version >> 8) & 0xFF, version & 0xFF);
    return text;
}

std::string versionText() {
    return std::string("quno ") + QUNO_TOOL_VERSION + " (library " + libraryVersionText() + ")";
}

}  // namespace quno::cli
