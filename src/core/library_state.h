// LibraryState: the one library-wide record. One instrument connection per process.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/burn_gate.h"
#include "core/device_info_block.h"
#include "core/guarded.h"
#include "core/port_slot.h"
#include "platform/platform.h"
#include "quno_sdk.h"

namespace quno {

// 512 bytes of zero-terminated text: the interface path of the open instrument.
using DevicePathText = std::array<char, 512>;

struct LibraryState {
    // Created at load, before anything else of the library runs.
    // Wakes the connection watch: device changes while connected, the end of a burn, a stop.
    platform::Event deviceChangeEvent;
    platform::Lock apiLock;
    // Ends the pause after a failed search pass early (the monitor's and the burn's):
    // signalled when a device arrives that may be the instrument, and by a stop request.
    platform::Event searchWakeEvent;

    PortSlot port;  // the instrument's open port, if any
    Guarded<DevicePathText> devicePath;
    Guarded<DeviceInfoBlock> deviceInfoBlock;

    // ---- Firmware burn ----
    // Set while QUNOBurnBinFile runs: the monitor stands aside, loads are refused.
    BurnGate burnGate;

    // ---- Discovery and connection ----
    // COM number of the interface whose port openInstrument opened last (-1: none or it has
    // none); lets QUNOConnect tell whether the instrument already connected is acceptable.
    std::atomic<int32_t> openComNumber{-1};
};

// The record, created when the library is loaded.
LibraryState& state();

}  // namespace quno
