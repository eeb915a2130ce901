// The simulated instrument's knobs, shared by `quno --simulate` (as --sim-* options) and
// `quno-sim` (as plain options); sim_option_flags.h adds them to a command line.
#pragma once

#include <string>
#include <vector>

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
    bool usbPacing = false;                  // answers paced as a full-speed USB device's
};

}  // namespace quno::tools
