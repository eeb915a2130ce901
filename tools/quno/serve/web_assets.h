// The page's files (HTML, script, style sheet), built from web/ and compiled into the tool,
// so that the server needs no files and no network at run time.
#pragma once

#include <cstddef>
#include <string>

namespace quno::serve {

struct WebAsset {
    const char* path;  // "/index.html", "/app.js"
    const char* contentType;
    const unsigned char* data;
    std::size_t size;
};

// The asset served at `path` ("/" is "/index.html"); null when there is none.
const WebAsset* findWebAsset(const std::string& path);

}  // namespace quno::serve
