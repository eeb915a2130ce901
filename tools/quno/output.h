// Where a command's results go: human-readable text, or one JSON object per result with
// --json. Failures always go to stderr as one line; with --json also as a JSON object.
#pragma once

#include <string>

#include "json.h"

namespace quno::cli {

class Output {
public:
    explicit Output(bool json) : json_(json) {}

    bool json() const { return json_; }

    // One result: `text` (which should end with a newline) in text mode, `json` otherwise.
    void result(const Json& json, const std::string& text) const;

    // A note for the user that is not part of the result (stderr, text mode only).
    void note(const std::string& text) const;

private:
    bool json_;
};

}  // namespace quno::cli
