#include "output.h"

#include <cstdio>

namespace quno::cli {

void Output::result(const Json& json, const std::string& text) const {
    if (json_) {
        const std::string line = json.dump() + "\n";
        std::fputs(line.c_str(), stdout);
    } else {
        std::fputs(text.c_str(), stdout);
    }
    std::fflush(stdout);
}

void Output::note(const std::string& text) const {
    if (json_) return;
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace quno::cli
