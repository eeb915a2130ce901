#include "link/discovery.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/library_state.h"
#include "core/port_holds.h"
#include "link/discovery_identity.h"
#include "link/frames.h"
#include "link/identify.h"
#include "link/port_timeouts.h"
#include "platform/platform.h"

namespace quno {

namespace {

constexpr uint32_t kFailedPassPauseMs = 1000;
constexpr uint32_t kRejectionPauseMs = 200;

// A path fits devicePath only with its terminator; a longer one is passed over, as there
// would be no room to keep it.
bool fitsDevicePath(const std::string& path) {
    return !path.empty() && path.size() + 1 <= DevicePathText{}.size() &&
           path.find('\0') == std::string::npos;
}

// The device on the candidate port failed identify: tell it so, give it time to take the
// byte, and drop whatever it sent. The port closes when the caller lets go of it.
void rejectCandidate(platform::SerialPort& port) {
    const uint8_t rejection = frames::kRejectionByte;
    (void)port.write(&rejection, 1);
    platform::current().sleepMs(kRejectionPauseMs);
    port.purge();
}

enum class Walk { Found, NotFound, Abandoned };

// What kept the accepted candidates of one search pass (and of the pause after it) from
// being opened.
struct Refusals {
    bool busy = false;    // held here, or its claim refused by the system
    bool denied = false;  // no permission

    SearchOutcome outcome() const {
        if (busy) return SearchOutcome::Busy;
        if (denied) return SearchOutcome::Access;
        return SearchOutcome::NotFound;
    }
};

// `identified` collects the interface paths whose device heard an identify request;
// `refusals` what kept accepted candidates from being opened.
Walk walkInterfaces(Instrument& instrument, std::vector<platform::DeviceInterface> interfaces,
                    const CandidateFilter& accepts, const std::function<bool()>& abandon,
                    std::set<std::string>& identified, Refusals& refusals) {
    platform::Platform& os = platform::current();
    sortForDiscovery(interfaces);
    for (const platform::DeviceInterface& candidate : interfaces) {
        if (!candidate.isInstrument || !fitsDevicePath(candidate.interfacePath)) continue;
        if (!accepts(candidate)) continue;
        if (abandon && abandon()) return Walk::Abandoned;

        // A port this library has open (for another instrument, or for a search now
        // identifying it) is never opened a second time, whatever the system would allow.
        PortHold hold = PortHold::take(candidate.interfacePath);
        if (!hold.held()) {
            refusals.busy = true;
            continue;
        }
        platform::PortOpening opening = os.openPort(candidate.openPath);
        if (!opening.port) {  // in use elsewhere, denied, or gone since the listing
            refusals.busy = refusals.busy || opening.error == platform::OpenError::Busy;
            refusals.denied = refusals.denied || opening.error == platform::OpenError::Access;
            continue;
        }
        std::shared_ptr<platform::SerialPort> port =
            keepingHold(std::move(opening.port), std::move(hold));
        identified.insert(candidate.interfacePath);
        prepareOpenedPort(*port);

        // The candidate is the search's own until it has passed identify: only then do the
        // exchanges see it, so no host frame goes out beside the identify request and no
        // host call takes its answer.
        if (identifyOn(instrument, *port)) {
            instrument.installPort(std::move(port), identityOf(candidate));
            return Walk::Found;
        }
        rejectCandidate(*port);
    }
    return Walk::NotFound;
}

// The instrument interfaces of `interfaces` that `identified` lacks.
std::vector<platform::DeviceInterface> notIdentifiedYet(
    const std::vector<platform::DeviceInterface>& interfaces,
    const std::set<std::string>& identified) {
    std::vector<platform::DeviceInterface> fresh;
    for (const platform::DeviceInterface& present : interfaces)
        if (present.isInstrument && identified.count(present.interfacePath) == 0)
            fresh.push_back(present);
    return fresh;
}

// Forgets the paths that `interfaces` no longer lists: a device that went and came back is a
// new device.
void forgetGone(std::set<std::string>& identified,
                const std::vector<platform::DeviceInterface>& interfaces) {
    std::set<std::string> present;
    for (const platform::DeviceInterface& listed : interfaces) present.insert(listed.interfacePath);
    for (auto it = identified.begin(); it != identified.end();)
        it = present.count(*it) != 0 ? std::next(it) : identified.erase(it);
}

// The pause after a failed pass. A device arrival during it lists the interfaces again and
// tries at once the instrument interfaces that have not heard identify in this pass or pause:
// a device just plugged in is found without waiting the pause out, while a device already
// identified and rejected (an impostor) keeps the once-a-second cadence, and arrivals of
// other devices open nothing. A stop (`abandon` turning true) ends the pause.
Walk pauseAfterFailedPass(Instrument& instrument, std::set<std::string> identified,
                          const CandidateFilter& accepts, const std::function<bool()>& abandon,
                          Refusals& refusals, uint32_t pauseMs = kFailedPassPauseMs) {
    // A stop that came before the pass reset the wake-up is seen here.
    if (abandon && abandon()) return Walk::Abandoned;
    platform::Platform& os = platform::current();
    Walk outcome = Walk::NotFound;
    std::vector<platform::DeviceInterface> interfaces;
    os.pauseUnlessWoken(pauseMs, instrument.searchWakeEvent, [&] {
        if (abandon && abandon()) {
            outcome = Walk::Abandoned;
            return true;
        }
        if (!os.listInterfaces(interfaces)) return false;
        forgetGone(identified, interfaces);
        std::vector<platform::DeviceInterface> fresh = notIdentifiedYet(interfaces, identified);
        if (fresh.empty()) return false;
        outcome =
            walkInterfaces(instrument, std::move(fresh), accepts, abandon, identified, refusals);
        return outcome != Walk::NotFound;
    });
    return outcome;
}

}  // namespace

CandidateFilter comNumberFilter(int32_t comNumber) {
    return [comNumber](const platform::DeviceInterface& candidate) {
        return comNumber == kAnyComNumber || comNumber == candidate.comNumber;
    };
}

CandidateFilter sameInstrumentFilter(InstrumentIdentity held) {
    return [held = std::move(held)](const platform::DeviceInterface& candidate) {
        return isSameInstrument(held, candidate);
    };
}

CandidateFilter restartedInstrumentFilter(InstrumentIdentity held) {
    return [held = std::move(held)](const platform::DeviceInterface& candidate) {
        return isSameInstrumentInPlace(held, candidate);
    };
}

bool openInstrument(int32_t comNumber, int32_t attempts, const std::function<bool()>& abandon) {
    return openInstrument(defaultInstrument(), comNumberFilter(comNumber), attempts, abandon);
}

bool openInstrument(Instrument& instrument, const CandidateFilter& accepts, int32_t attempts,
                    const std::function<bool()>& abandon) {
    return openInstrument(instrument, accepts, attempts, abandon, nullptr);
}

bool openInstrument(Instrument& instrument, const CandidateFilter& accepts, int32_t attempts,
                    const std::function<bool()>& abandon,
                    const std::function<bool(SearchOutcome)>& goOn) {
    platform::Platform& os = platform::current();
    std::vector<platform::DeviceInterface> interfaces;
    for (int32_t pass = 0; pass < attempts; ++pass) {
        if (pass > 0 && abandon && abandon()) break;
        std::set<std::string> identified;
        Refusals refusals;
        // An arrival from before this pass's listing is in it; one from after it (even
        // while the pass runs) ends the pause that follows.
        instrument.searchWakeEvent.reset();
        if (!os.listInterfaces(interfaces)) {
            interfaces.clear();
        } else {
            // A port left open from before is closed at the start of every pass that got
            // its list, even when the same instrument is then found again.
            instrument.closePort();
            const Walk walk =
                walkInterfaces(instrument, interfaces, accepts, abandon, identified, refusals);
            if (walk == Walk::Found) return true;  // no pause on success
            if (walk == Walk::Abandoned) break;
        }
        if (goOn && !goOn(refusals.outcome())) break;
        const Walk woken =
            pauseAfterFailedPass(instrument, std::move(identified), accepts, abandon, refusals);
        if (woken == Walk::Found) return true;
        if (woken == Walk::Abandoned) break;
    }
    return false;
}

bool openInstrument(int32_t comNumber, int32_t attempts) {
    return openInstrument(comNumber, attempts, nullptr);
}

namespace {

// Moved on by every cancelSearchesInProgress: a search that saw another value at its start
// gives up.
std::atomic<uint64_t> gSearchCancels{0};

}  // namespace

void SearchCancel::cancel() {
    cancelled_.store(true);
    platform::Hold<platform::Mutex> guard(mutex_);
    if (wake_ != nullptr) wake_->signal();
}

SearchCancel::Watch::Watch(SearchCancel* cancel, platform::Event& wake) : cancel_(cancel) {
    if (cancel_ == nullptr) return;
    platform::Hold<platform::Mutex> guard(cancel_->mutex_);
    cancel_->wake_ = &wake;
}

SearchCancel::Watch::~Watch() {
    if (cancel_ == nullptr) return;
    platform::Hold<platform::Mutex> guard(cancel_->mutex_);
    cancel_->wake_ = nullptr;
}

void cancelSearchesInProgress() {
    gSearchCancels.fetch_add(1);
    // Every instrument's pause, as the one searching is not known here; a pause of another
    // that is woken only lists the interfaces again, as after an arrival.
    forEachInstrument([](Instrument& instrument) { instrument.searchWakeEvent.signal(); });
}

SearchOutcome openInstrumentWithin(Instrument& instrument, const CandidateFilter& accepts,
                                   uint32_t milliseconds, SearchCancel* cancel) {
    platform::Platform& os = platform::current();
    const bool unlimited = milliseconds == platform::Event::kInfinite;
    const uint64_t deadline = platform::monotonicMicros() + uint64_t{milliseconds} * 1000;
    const uint64_t cancelsBefore = gSearchCancels.load();
    const SearchCancel::Watch watch(cancel, instrument.searchWakeEvent);
    const std::function<bool()> abandon = [&] {
        return gSearchCancels.load() != cancelsBefore || (cancel && cancel->cancelled());
    };
    std::vector<platform::DeviceInterface> interfaces;
    for (;;) {
        std::set<std::string> identified;
        Refusals refusals;
        // A cancel that came before this reset is seen by the check after it.
        instrument.searchWakeEvent.reset();
        if (abandon()) return SearchOutcome::Cancelled;
        if (os.listInterfaces(interfaces)) {
            instrument.closePort();
            const Walk walk =
                walkInterfaces(instrument, interfaces, accepts, abandon, identified, refusals);
            if (walk == Walk::Found) return SearchOutcome::Opened;
            if (walk == Walk::Abandoned) return SearchOutcome::Cancelled;
        }
        const uint64_t now = platform::monotonicMicros();
        if (!unlimited && now >= deadline) return refusals.outcome();
        // The last pause ends with the limit; an arrival meanwhile is tried at once.
        const uint64_t leftMs = unlimited ? kFailedPassPauseMs : (deadline - now + 999) / 1000;
        const auto pauseMs = static_cast<uint32_t>(std::min<uint64_t>(kFailedPassPauseMs, leftMs));
        const Walk woken = pauseAfterFailedPass(instrument, std::move(identified), accepts, abandon,
                                                refusals, pauseMs);
        if (woken == Walk::Found) return SearchOutcome::Opened;
        if (woken == Walk::Abandoned) return SearchOutcome::Cancelled;
    }
}

bool openLeftBootLoader(Instrument& instrument, const InstrumentIdentity& held) {
    platform::Platform& os = platform::current();
    std::vector<platform::DeviceInterface> interfaces;
    if (!os.listInterfaces(interfaces)) return false;
    instrument.closePort();
    sortForDiscovery(interfaces);
    for (const platform::DeviceInterface& candidate : interfaces) {
        if (!candidate.isInstrument || !fitsDevicePath(candidate.interfacePath)) continue;
        if (!isSameInstrumentInPlace(held, candidate)) continue;
        std::shared_ptr<platform::SerialPort> port = os.openSerialPort(candidate.openPath);
        if (!port) return false;
        prepareOpenedPort(*port);
        instrument.installPort(std::move(port), identityOf(candidate));
        return true;
    }
    return false;
}

bool isInstrumentPresent() { return isInstrumentPresent(defaultInstrument()); }

bool isInstrumentPresent(Instrument& instrument) {
    if (!instrument.port.isOpen()) return false;
    const DevicePathText kept = instrument.devicePath.get();
    const std::string path(kept.data(), strnlen(kept.data(), kept.size()));
    if (path.empty()) return false;

    std::vector<platform::DeviceInterface> interfaces;
    if (!platform::current().listInterfaces(interfaces)) return false;
    for (const platform::DeviceInterface& present : interfaces) {
        // Byte for byte: a path that differs only in letter case is another device.
        if (present.interfacePath == path) return true;
    }
    return false;
}

}  // namespace quno
