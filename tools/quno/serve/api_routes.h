// The server's routes: the page's files and the API under /api (see api_routes.cpp).
#pragma once

#include <string>

#include <httplib.h>

#include "serve_state.h"

namespace quno::serve {

void addPageRoutes(httplib::Server& server);
void addApiRoutes(httplib::Server& server, ServeState& state);

// The methods `path` takes ("GET", "POST"), or "" for a path that is no route: a request
// with another method gets 405 with these as Allow.
std::string allowedMethods(const std::string& path);

}  // namespace quno::serve
