// Where a command's results go: human-readable text, or one JSON object per result with
// --json. Failures always go to stderr as one line; with --json also as the command's object.
#pragma once

#include <functional>
#include <string>

#include "json.h"

namespace quno::cli {

class Output {
public:
    // `beforeResult`, when set, runs (and is cleared) before the first result goes out; a
    // CommandError it throws carries that result's object as its details instead.
    Output(bool json, bool quiet, std::function<void()>* beforeResult = nullptr)
        : json_(json), quiet_(quiet), beforeResult_(beforeResult) {}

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
    std::function<void()>* beforeResult_;
};

}  // namespace quno::cli
