/*
 * Sets the listening socket's option and explains a failed bind. bindFailure repeats the bind on a
 * socket of its own, prepared by setListenOptions, and turns the first step that fails into text.
 * The two small structs free the address list and close the socket on every return path, so a
 * successful trial gives the port up again.
 */
#include "listen_socket.h"

#include <cerrno>
#include <cstring>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quno::serve {

namespace {

struct AddressList {
    addrinfo* first = nullptr;
    ~AddressList() {
        if (first != nullptr) freeaddrinfo(first);
    }
};

struct Socket {
    int fd;
    ~Socket() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

void setListenOptions(socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

std::string bindFailure(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With AI_NUMERICHOST a host that is not a numeric address fails in getaddrinfo instead of
    // being looked up.
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    AddressList addresses;
    const std::string service = std::to_string(port);
    if (const int failed = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses.first))
        return gai_strerror(failed);
    const Socket sock{socket(addresses.first->ai_family, addresses.first->ai_socktype,
                             addresses.first->ai_protocol)};
    if (sock.fd < 0) return std::strerror(errno);
    setListenOptions(sock.fd);
    if (bind(sock.fd, addresses.first->ai_addr, addresses.first->ai_addrlen) == 0) return "";
    const int error = errno;
    return error == EADDRINUSE ? "address in use" : std::strerror(error);
}

}  // namespace quno::serve
