// Context::confirm: the one question the tool asks before it overwrites what a user cannot
// get back (the calibration in flash region 2, the instrument's firmware).
#include <cstdio>
#include <string>

#include "context.h"
#include "exit_codes.h"
#include "terminal.h"

namespace quno::cli {

void Context::confirm(const std::string& what) const {
    if (options.yes) return;
    if (!stdinIsTerminal())
        throw CommandError(ExitCode::Usage, what + ": nothing was changed; add --yes to go ahead");
    setInterruptActivity("at the question; nothing was changed");
    std::fprintf(stderr, "%s. Go ahead? [y/N] ", what.c_str());
    std::fflush(stderr);
    char answer[16] = "";
    const bool read = std::fgets(answer, sizeof answer, stdin) != nullptr;
    const std::string text = read ? std::string(answer) : std::string();
    if (text != "y\n" && text != "Y\n" && text != "yes\n" && text != "YES\n")
        throw CommandError(ExitCode::Usage, "not confirmed: nothing was changed");
}

}  // namespace quno::cli
