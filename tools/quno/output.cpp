/*
 * Sends a command's result, notes and failure to the right stream, as text or JSON. result() first
 * runs the one-time hook, then writes to stdout and throws if that fails; note() and failure()
 * ignore write errors. When the hook throws CommandError, the result still survives, as text at
 * once or as the new error's details.
 */
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "exit_codes.h"

namespace quno::cli {

namespace {

// A result that does not reach standard output (a full disk, a closed pipe) fails the command.
void writeResult(const std::string& text) {
    // The flush matters: fputs may only fill the buffer, and a full disk would then go unnoticed
    // here.
    if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0)
        throw CommandError(ExitCode::FileError,
                           std::string("cannot write standard output: ") + std::strerror(errno));
}

}  // namespace

void Output::result(const Json& json, const std::string& text) const {
    if (beforeResult_ != nullptr && *beforeResult_) {
        // Moved out and cleared before the call, so the hook runs once even if it throws or calls
        // result() itself.
        const std::function<void()> hook = std::move(*beforeResult_);
        *beforeResult_ = nullptr;
        try {
            hook();
        } catch (const CommandError& error) {
            if (!json_) (void)std::fputs(text.c_str(), stdout);
            throw CommandError(error.code(), error.what(),
                               json.is_object() ? json : Json::object());
        }
    }
    writeResult(json_ ? dumpJson(json) + "\n" : text);
}

void Output::note(const std::string& text) const {
    if (json_ || quiet_) return;
    std::fprintf(stderr, "%s\n", text.c_str());
}

void Output::failure(const std::string& message, int exitCode, Json details) const {
    std::fprintf(stderr, "quno: %s\n", message.c_str());
    if (!json_) return;
    if (!details.is_object()) details = Json::object();
    details["error"] = message;
    details["exit_code"] = exitCode;
    const std::string line = dumpJson(details) + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace quno::cli
