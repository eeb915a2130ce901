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
#include "core/message_handler_map.h"
#include "core/port_slot.h"
#include "platform/platform.h"
#include "quno_sdk.h"

namespace quno {

// 512 bytes of zero-terminated text: the interface path of the open instrument.
using DevicePathText = std::array<char, 512>;

struct LibraryState {
    // Created at load in this order, before anything else of the library runs.
    platform::Event deviceChangeEvent;
    platform::Lock apiLock;
    platform::Event connectedEvent;
    MessageHandlerMap messageHandlerMap;

    // The monitor thread; null when none runs. Shared so that QUNOFree's wait stays valid
    // while the thread releases itself.
    Guarded<std::shared_ptr<platform::Thread>> monitorThread;
    std::atomic<int32_t> requestedComNumber{-1};
    PortSlot port;  // PortHandle
    std::atomic<int32_t> windowThreadStarted{0};
    std::atomic<ConnectionCallback> connectionCallback{nullptr};
    std::atomic<int32_t> stopRequested{0};
    Guarded<DevicePathText> devicePath;
    Guarded<DeviceInfoBlock> deviceInfoBlock;

    // ---- Firmware burn ----
    // Set while QUNOBurnBinFile runs: the monitor stands aside, loads are refused.
    BurnGate burnGate;

    // ---- Discovery and connection ----
    // COM number of the interface whose port openInstrument opened last (-1: none or it has
    // none); lets QUNOConnect tell whether the instrument already connected is acceptable.
    std::atomic<int32_t> openComNumber{-1};
    // 1 while the monitor holds a connection (from its search's success to its take-down).
    std::atomic<int32_t> monitorConnected{0};
    // Bumped by each monitor thread start: a monitor whose generation is no longer current
    // was given up by QUNOFree and must leave without touching the port.
    std::atomic<uint32_t> monitorGeneration{0};
    // 1 while the monitor runs the host's ConnectionCallback, which may hold ApiLock through
    // an export: the monitor is never ended by force then.
    std::atomic<int32_t> monitorInCallback{0};
};

// The record, created when the library is loaded.
LibraryState& state();

}  // namespace quno
