// quno serve: the instrument in a browser.
#pragma once

#include <string>

#include "context.h"

namespace quno::serve {

struct ServeOptions {
    std::string listen = "127.0.0.1:8470";
};

// Serves the page and its API until SIGINT or SIGTERM. Throws cli::CommandError for an
// address it cannot listen on, or in builds without the server.
void runServe(const cli::Context& context, const ServeOptions& options);

}  // namespace quno::serve
