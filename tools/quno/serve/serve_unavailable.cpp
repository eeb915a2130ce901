// quno serve in builds without an HTTP server library (the cross-built Windows tool).
#include "exit_codes.h"
#include "serve.h"

namespace quno::serve {

void runServe(const cli::Context&, const ServeOptions&) {
    throw cli::CommandError(cli::ExitCode::Unavailable,
                            "this build of quno has no web server (serve)");
}

}  // namespace quno::serve
