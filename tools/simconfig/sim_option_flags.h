// The simulated instrument's knobs as command-line options: --sim-* for `quno --simulate`,
// plain for `quno-sim`.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "number_option.h"
#include "sim_options.h"

namespace quno::tools {

// Adds the knobs to `app`, each named `prefix` + its name ("--sim-" + "firmware").
inline void addSimOptions(CLI::App& app, SimOptions& options, const std::string& prefix,
                          const std::string& group) {
    // CLI11 keeps a reference to each field and writes it while parsing, so options must outlive
    // the parse of app. A knob left off the command line keeps its SimOptions initializer;
    // defaults quoted in these help texts are separate copies to change along with it.
    app.add_option(prefix + "firmware", options.firmware,
                   "Firmware version bytes 14 and 15 of the simulated instrument (default 3.1)")
        ->option_text("A.B")
        ->group(group);
    // No existence check here: a first run may name a file that is not there yet, which
    // makeSimInstrument skips and saveSimFiles later writes.
    app.add_option(prefix + "flash", options.flashFile,
                   "Keep the simulated serial flash in FILE: loaded at start, saved at the end")
        ->option_text("FILE")
        ->group(group);
    app.add_option(prefix + "memmap", options.memMapFile,
                   "Keep the simulated memory map in FILE: loaded at start, saved at the end")
        ->option_text("FILE")
        ->group(group);
    // Each occurrence appends one string, commas included, since no delimiter is set:
    // late:block,delay=500,times=2 stays a single fault for parseFault to take apart.
    app.add_option(prefix + "fault", options.faults,
                   "Misbehave: silent|short|late|garbage[:FRAME][,length=N][,delay=MS][,times=N] "
                   "(FRAME: identify, rejection, settings, readout, raw, block, lcm, FWPS, FWPW, "
                   "FWPR, FWPU, info write-back; late: delay=3000 unless given; repeatable)")
        ->option_text("FAULT")
        // One fault an occurrence: a "--" after it then ends the options, and what follows is
        // the command, not more faults.
        ->allow_extra_args(false)
        ->group(group);
    // The range starts at 0, so the -1 that means never comes only from leaving the option out.
    app.add_option(prefix + "drop-off-after", options.dropOffAfter,
                   "Drop off the bus once N more frames have been received")
        ->option_text("N")
        ->transform(numberIn(0, INT32_MAX))
        ->group(group);
    app.add_option(prefix + "com", options.comNumber,
                   "COM number the simulated instrument is listed with (default 3)")
        ->option_text("N")
        ->transform(numberIn(0, 255))
        ->group(group);
    // Kept as one string, not split at its commas. With the default, mode 3 and raw 1234 read as
    // 12.34; mode 1 would give 1.234.
    app.add_option(prefix + "readout", options.readout,
                   "What a readout answers: value RAW/100 for mode 3 or 4, else RAW/1000 (default "
                   "3,1,0,0,0,1234)")
        ->option_text("MODE,S2,S3,S4,S5,RAW")
        ->group(group);
    app.add_option(prefix + "restart-delay", options.restartDelayMs,
                   "How long a restart after a firmware burn keeps it off the bus (default 0)")
        ->option_text("MS")
        ->transform(numberIn(0, INT32_MAX))
        ->group(group);
    // A flag takes no value; its presence alone sets noReturn to true.
    app.add_flag(prefix + "no-return", options.noReturn, "Do not come back after a restart")
        ->group(group);
}

}  // namespace quno::tools
