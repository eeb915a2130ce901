// The listening socket's options, and why a bind failed.
#pragma once

#include <string>

#include <httplib.h>

namespace quno::serve {

// SO_REUSEADDR only: a restarted server takes its port back while old connections linger,
// but a second server on a port in use fails to bind. (The HTTP library's own options add
// SO_REUSEPORT, with which two servers would share the port and split the connections.)
void setListenOptions(socket_t sock);

// Why binding `host`:`port` fails, found by trying it with the same options: "address in
// use", or the system's reason. Empty when the bind succeeds now.
std::string bindFailure(const std::string& host, int port);

}  // namespace quno::serve
