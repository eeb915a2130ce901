// The server's routes: the page's files and the API under /api (see api_routes.cpp).
#pragma once

#include <httplib.h>

#include "serve_state.h"

namespace quno::serve {

void addPageRoutes(httplib::Server& server);
void addApiRoutes(httplib::Server& server, ServeState& state);

}  // namespace quno::serve
