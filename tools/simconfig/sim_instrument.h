// Builds the simulated instrument that the knobs of sim_options.h describe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/instrument.h"
#include "sim_options.h"

namespace quno::tools {

// The instrument with its version bytes, faults and (when a flash file is named and exists)
// its flash and memory-map content. Throws std::invalid_argument for a knob it cannot read, and
// std::runtime_error when such a file cannot be read.
std::shared_ptr<sim::Instrument> makeSimInstrument(const SimOptions& options);

// Writes the instrument's flash and memory-map content to their files, those that are named.
// Throws std::runtime_error when one cannot be written.
void saveSimFiles(const sim::Instrument& instrument, const SimOptions& options);

// Parses one fault description (see sim_options.h); its frame, if it names one, must be one
// of `kinds` (the instrument's frameKinds()).
sim::AnswerFault parseFault(const std::string& description, const std::vector<std::string>& kinds);

}  // namespace quno::tools
