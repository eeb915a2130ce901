// The failure that ends a command, with the exit code of its kind (tools/common/exit_code.h).
#pragma once

#include <stdexcept>
#include <string>

#include "code_texts.h"
#include "exit_code.h"
#include "json.h"
#include "quno_sdk.h"

namespace quno::cli {

using tool::ExitCode;

// Ends a command with a one-line message for the user and the exit code of its kind. With
// --json, `details` (an object: what the command had found out so far) is printed with the
// error inside it, as the command's one object.
class CommandError : public std::runtime_error {
public:
    CommandError(ExitCode code, const std::string& message, Json details = Json::object())
        : std::runtime_error(message), code_(code), details_(std::move(details)) {}
    ExitCode code() const { return code_; }
    const Json& details() const { return details_; }

private:
    ExitCode code_;
    Json details_;
};

// The failure of `what` ("writing flash region 1") as the library's status tells it: "`what`
// failed: " and the status in the library's words, with the exit code of its kind.
inline CommandError statusFailure(QUNOStatus status, const std::string& what,
                                  Json details = Json::object()) {
    return CommandError(tool::statusCodeText(status).exit,
                        what + " failed: " + tool::statusMessage(status), std::move(details));
}

}  // namespace quno::cli
