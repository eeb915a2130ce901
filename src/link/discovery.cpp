#include "link/discovery.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/library_state.h"
#include "link/frames.h"
#include "link/identify.h"
#include "link/transfer.h"
#include "platform/platform.h"

namespace quno {

namespace {

constexpr uint32_t kFailedPassPauseMs = 1000;
constexpr uint32_t kRejectionPauseMs = 200;
constexpr uint32_t kQueueBytes = 4096;
constexpr platform::PortTimeouts kNormalTimeouts{100, 200};

// A path fits devicePath only with its terminator; a longer one is passed over, as there
// would be no room to keep it.
bool fitsDevicePath(const std::string& path) {
    return !path.empty() && path.size() + 1 <= DevicePathText{}.size() &&
           path.find('\0') == std::string::npos;
}

bool acceptsComNumber(int32_t requested, int interfaceComNumber) {
    return requested == -1 || requested == interfaceComNumber;
}

void keepDevicePath(const std::string& path) {
    DevicePathText text{};
    std::memcpy(text.data(), path.data(), path.size());
    state().devicePath.set(text);
}

// The device on the open port failed identify: tell it so, give it time to take the byte,
// drop whatever it sent, and close the port.
void rejectCandidate(platform::SerialPort& port) {
    const uint8_t rejection = frames::kRejectionByte;
    (void)portWrite(&rejection, 1);
    platform::current().sleepMs(kRejectionPauseMs);
    port.purge();
    state().port.close();
}

enum class Walk { Found, NotFound, Abandoned };

Walk walkInterfaces(const std::vector<platform::DeviceInterface>& interfaces, int32_t comNumber,
                    const std::function<bool()>& abandon) {
    platform::Platform& os = platform::current();
    for (const platform::DeviceInterface& candidate : interfaces) {
        if (!candidate.isInstrument || !fitsDevicePath(candidate.interfacePath)) continue;
        if (!acceptsComNumber(comNumber, candidate.comNumber)) continue;
        if (abandon && abandon()) return Walk::Abandoned;

        std::shared_ptr<platform::SerialPort> port = os.openSerialPort(candidate.openPath);
        if (!port) continue;  // in use, denied, or gone since the listing
        port->setTimeouts(kNormalTimeouts);
        port->setQueueSizes(kQueueBytes, kQueueBytes);
        state().port.install(port);

        if (identifyInstrument() == 1) {
            keepDevicePath(candidate.interfacePath);
            state().openComNumber.store(candidate.comNumber);
            return Walk::Found;
        }
        rejectCandidate(*port);
    }
    return Walk::NotFound;
}

// The instrument interfaces of `interfaces` whose path `seen` lacks.
std::vector<platform::DeviceInterface> notSeenBefore(
    const std::vector<platform::DeviceInterface>& interfaces, const std::set<std::string>& seen) {
    std::vector<platform::DeviceInterface> arrived;
    for (const platform::DeviceInterface& present : interfaces)
        if (present.isInstrument && seen.count(present.interfacePath) == 0) arrived.push_back(present);
    return arrived;
}

std::set<std::string> pathsOf(const std::vector<platform::DeviceInterface>& interfaces) {
    std::set<std::string> paths;
    for (const platform::DeviceInterface& present : interfaces) paths.insert(present.interfacePath);
    return paths;
}

// The pause after a failed pass. A device arrival during it lists the interfaces again and
// tries, at once, the instrument interfaces that no listing of this pass or pause showed
// before: a device just plugged in is found without waiting out the pause, while those
// already tried keep the once-a-second cadence (arrivals of other devices open nothing).
// A stop (`abandon` turning true) ends the pause.
Walk pauseAfterFailedPass(std::set<std::string> seen, int32_t comNumber,
                          const std::function<bool()>& abandon) {
    platform::Platform& os = platform::current();
    Walk outcome = Walk::NotFound;
    std::vector<platform::DeviceInterface> interfaces;
    os.pauseUnlessWoken(kFailedPassPauseMs, state().searchWakeEvent, [&] {
        if (abandon && abandon()) {
            outcome = Walk::Abandoned;
            return true;
        }
        if (!os.listInterfaces(interfaces)) return false;
        const std::vector<platform::DeviceInterface> arrived = notSeenBefore(interfaces, seen);
        seen = pathsOf(interfaces);  // one that went and comes back counts as new again
        if (arrived.empty()) return false;
        outcome = walkInterfaces(arrived, comNumber, abandon);
        return outcome != Walk::NotFound;
    });
    return outcome;
}

}  // namespace

int openInstrument(int32_t comNumber, int32_t attempts, const std::function<bool()>& abandon) {
    platform::Platform& os = platform::current();
    std::vector<platform::DeviceInterface> interfaces;
    for (int32_t pass = 0; pass < attempts; ++pass) {
        if (pass > 0 && abandon && abandon()) break;
        // An arrival from before this pass's listing is in it; one from after it (even
        // while the pass runs) ends the pause that follows.
        state().searchWakeEvent.reset();
        if (!os.listInterfaces(interfaces)) {
            interfaces.clear();
        } else {
            // A port left open from before is closed at the start of every pass that got
            // its list, even when the same instrument is then found again.
            state().port.close();
            state().openComNumber.store(-1);
            const Walk walk = walkInterfaces(interfaces, comNumber, abandon);
            if (walk == Walk::Found) return 1;  // no pause on success
            if (walk == Walk::Abandoned) break;
        }
        const Walk woken = pauseAfterFailedPass(pathsOf(interfaces), comNumber, abandon);
        if (woken == Walk::Found) return 1;
        if (woken == Walk::Abandoned) break;
    }
    return 0;
}

int openInstrument(int32_t comNumber, int32_t attempts) {
    return openInstrument(comNumber, attempts, nullptr);
}

int isInstrumentPresent() {
    if (!state().port.isOpen()) return 0;
    const DevicePathText kept = state().devicePath.get();
    const std::string path(kept.data(), strnlen(kept.data(), kept.size()));
    if (path.empty()) return 0;

    std::vector<platform::DeviceInterface> interfaces;
    if (!platform::current().listInterfaces(interfaces)) return 0;
    for (const platform::DeviceInterface& present : interfaces) {
        // Byte for byte: a path that differs only in letter case is another device.
        if (present.interfacePath == path) return 1;
    }
    return 0;
}

}  // namespace quno
