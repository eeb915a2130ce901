// The simulated instrument's knobs, shared by `quno --simulate` (as --sim-* options) and
// `quno-sim` (as plain options).
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "number_text.h"

namespace quno::tools {

// How late a `late` fault answers without delay=MS: past every answer time-out the library
// has (the longest is the boot loader's 2000 ms start).
constexpr int kDefaultLateDelayMs = 3000;

struct SimOptions {
    std::string firmware = "3.1";            // version bytes 14 and 15 of the information block
    std::string flashFile;                   // loaded at start, saved at the end; empty: none
    std::string memMapFile;                  // the same for the memory map
    std::vector<std::string> faults;         // KIND[:FRAME][,length=N][,delay=MS][,times=N]
    int dropOffAfter = -1;                   // frames until it drops off the bus; -1: never
    int comNumber = 3;                       // the COM number it is listed with
    std::string readout = "3,1,0,0,0,1234";  // mode byte, status bytes 2-5, raw value
    int restartDelayMs = 0;                  // how long a restart keeps it off the bus
    bool noReturn = false;                   // a restart keeps it off the bus for good
};

// Adds the knobs to `app`, each named `prefix` + its name ("--sim-" + "firmware").
inline void addSimOptions(CLI::App& app, SimOptions& options, const std::string& prefix,
                          const std::string& group) {
    app.add_option(prefix + "firmware", options.firmware,
                   "Firmware version bytes 14 and 15 of the simulated instrument (default 3.1)")
        ->option_text("A.B")
        ->group(group);
    app.add_option(prefix + "flash", options.flashFile,
                   "Keep the simulated serial flash in FILE: loaded at start, saved at the end")
        ->option_text("FILE")
        ->group(group);
    app.add_option(prefix + "memmap", options.memMapFile,
                   "Keep the simulated memory map in FILE: loaded at start, saved at the end")
        ->option_text("FILE")
        ->group(group);
    app.add_option(prefix + "fault", options.faults,
                   "Misbehave: silent|short|late|garbage[:FRAME][,length=N][,delay=MS][,times=N] "
                   "(FRAME: identify, rejection, settings, readout, raw, block, lcm, FWPS, FWPW, "
                   "FWPR, FWPU, info write-back; late: delay=3000 unless given; repeatable)")
        ->option_text("FAULT")
        // One fault an occurrence: a "--" after it then ends the options, and what follows is
        // the command, not more faults.
        ->allow_extra_args(false)
        ->group(group);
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
    app.add_flag(prefix + "no-return", options.noReturn, "Do not come back after a restart")
        ->group(group);
}

}  // namespace quno::tools
