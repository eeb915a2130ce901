// Where a command's results go: human-readable text, or one JSON object per result with
// --json. Failures always go to stderr as one line; with --json also as the command's object.
#pragma once

#include <string>

#include "json.h"

namespace quno::cli {

class Output {
public:
    Output(bool json, bool quiet) : json_(json), quiet_(quiet) {}

    bool json() const { return json_; }

    // One result: `text` (which should end with a newline) in text mode, `json` otherwise.
    void result(const Json& json, const std::string& text) const;

    // A note for the user that is not part of the result (stderr; text mode and not --quiet).
    void note(const std::string& text) const;

    // A failure: "quno: MESSAGE" on stderr, and with --json `details` with "error" and
    // "exit_code" added, as one object on stdout.
    void failure(const std::string& message, int exitCode, Json details) const;

private:
    bool json_;
    bool quiet_;
};

}  // namespace quno::cli
