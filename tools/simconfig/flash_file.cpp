#include "flash_file.h"

#include <stdexcept>

namespace quno::tools {

// Placeholder until the simulated flash exists in InstrumentState.
void loadFlashFile(sim::InstrumentState&, const std::string&) {
    throw std::runtime_error("the simulated instrument has no flash yet");
}

void saveFlashFile(const sim::InstrumentState&, const std::string&) {
    throw std::runtime_error("the simulated instrument has no flash yet");
}

}  // namespace quno::tools
