// A request the server answers with an error status and a message, as {"error": message}.
#pragma once

#include <stdexcept>
#include <string>

namespace quno::serve {

class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

}  // namespace quno::serve
