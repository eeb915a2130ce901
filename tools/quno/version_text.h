// The versions `quno --version` and `quno info` print.
#pragma once

#include <string>

namespace quno::cli {

// The library's QUNOGetVersion as four numbers: "1.0.1.0".
std::string libraryVersionText();

// "quno 1.0.1 (library 1.0.1.0)".
std::string versionText();

}  // namespace quno::cli
