#include "link/discovery.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <optional>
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

// The room hosts have for an instrument's interface path, with its terminator: a longer one
// is passed over.
constexpr std::size_t kDevicePathRoom = 512;

bool fitsDevicePath(const std::string& path) {
    return !path.empty() && path.size() + 1 <= kDevicePathRoom &&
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

std::atomic<uint64_t> gDeviceChanges{0};

// Where a search finds its candidates: a listing of every present interface, or, for a
// search of one port, a look-up of that interface alone (a listing where the system cannot
// tell), so that its cost does not grow with the devices attached.
class CandidateSource {
public:
    explicit CandidateSource(std::string onlyPort) : onlyPort_(std::move(onlyPort)) {}

    // The candidates into `out`; false when the system's devices could not be read.
    bool list(std::vector<platform::DeviceInterface>& out) const {
        platform::Platform& os = platform::current();
        if (onlyPort_.empty()) return os.listInterfaces(out);
        platform::DeviceInterface found;
        switch (os.describeInterface(onlyPort_, found)) {
            case platform::InterfaceLookup::Found:
                out.clear();
                out.push_back(std::move(found));
                return true;
            case platform::InterfaceLookup::Absent: out.clear(); return true;
            case platform::InterfaceLookup::NotKnown: break;
        }
        return os.listInterfaces(out);
    }

private:
    std::string onlyPort_;  // empty: every interface
};

// The interfaces for a wake-up of the pause: the listing handed over with it, when none of
// the listings this pass and pause walked is newer (an older one would forget devices the
// pass has already identified), or else candidates of its own. `newest` is the count of
// changes the newest listing walked so far shows.
bool listingForWakeUp(Instrument& instrument, const CandidateSource& source, uint64_t& newest,
                      std::vector<platform::DeviceInterface>& out) {
    const std::shared_ptr<const ListingAfterChanges> handed =
        instrument.handedListing.update([](std::shared_ptr<const ListingAfterChanges>& held) {
            return std::exchange(held, nullptr);
        });
    if (handed && handed->afterChanges >= newest) {
        newest = handed->afterChanges;
        out = handed->interfaces;
        return true;
    }
    newest = gDeviceChanges.load();
    return source.list(out);
}

// The pause after a failed pass. A device arrival during it lists the interfaces again and
// tries at once the instrument interfaces that have not heard identify in this pass or pause:
// a device just plugged in is found without waiting the pause out, while a device already
// identified and rejected (an impostor) keeps the once-a-second cadence, and arrivals of
// other devices open nothing. A stop (`abandon` turning true) ends the pause. `listedAfter`
// is the count of changes the pass's listing shows.
Walk pauseAfterFailedPass(Instrument& instrument, const CandidateSource& source,
                          std::set<std::string> identified, const CandidateFilter& accepts,
                          const std::function<bool()>& abandon, Refusals& refusals,
                          uint64_t listedAfter, uint32_t pauseMs = kFailedPassPauseMs) {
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
        if (!listingForWakeUp(instrument, source, listedAfter, interfaces)) return false;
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

namespace {

// How far a search goes: a number of passes, each failed one ending with the full pause, or
// until a deadline, the last pause ending with it.
struct SearchBound {
    int32_t passes = 0;  // with `timed` false
    bool timed = false;
    bool unlimited = false;  // timed, with no deadline
    uint64_t deadlineMicros = 0;

    static SearchBound ofPasses(int32_t passes) { return {passes, false, false, 0}; }
    static SearchBound within(uint32_t milliseconds) {
        const bool unlimited = milliseconds == platform::Event::kInfinite;
        return {0, true, unlimited, platform::monotonicMicros() + uint64_t{milliseconds} * 1000};
    }

    bool allowsPass(int32_t pass) const { return timed || pass < passes; }
    // The pause after a failed pass; none once the deadline has passed.
    std::optional<uint32_t> pauseMs() const {
        if (!timed || unlimited) return kFailedPassPauseMs;
        const uint64_t now = platform::monotonicMicros();
        if (now >= deadlineMicros) return std::nullopt;
        const uint64_t leftMs = (deadlineMicros - now + 999) / 1000;
        return static_cast<uint32_t>(std::min<uint64_t>(kFailedPassPauseMs, leftMs));
    }
};

// Counts a search as under way for its instrument while it lives. It begins before the
// search's first reset of the wake-up, so an arrival the device-change path passes over
// came before that reset and is in the first pass's listing.
class SearchUnderWay {
public:
    explicit SearchUnderWay(Instrument& instrument) : instrument_(instrument) {
        instrument_.searchesUnderWay.fetch_add(1);
    }
    ~SearchUnderWay() { instrument_.searchesUnderWay.fetch_sub(1); }
    SearchUnderWay(const SearchUnderWay&) = delete;
    SearchUnderWay& operator=(const SearchUnderWay&) = delete;

private:
    Instrument& instrument_;
};

// The search both opens run: passes over the candidates `source` gives, each failed one
// followed by its pause, within `bound`, until a candidate passes identify, `abandon` turns
// true, or `goOn` (asked after each failed pass, before its pause) answers false.
SearchOutcome search(Instrument& instrument, const CandidateSource& source,
                     const CandidateFilter& accepts, const SearchBound& bound,
                     const std::function<bool()>& abandon,
                     const std::function<bool(SearchOutcome)>& goOn = nullptr) {
    const SearchUnderWay underWay(instrument);
    std::vector<platform::DeviceInterface> interfaces;
    Refusals refusals;
    for (int32_t pass = 0; bound.allowsPass(pass); ++pass) {
        std::set<std::string> identified;
        refusals = Refusals{};
        // An arrival (or a cancel) from before this reset is in this pass's listing or seen
        // by the check after it; one from after it ends the pause that follows. A listing
        // handed over before it is no newer than the pass's own.
        instrument.searchWakeEvent.reset();
        instrument.handedListing.set(nullptr);
        const uint64_t listedAfter = gDeviceChanges.load();
        if (abandon && abandon()) return SearchOutcome::Cancelled;
        if (source.list(interfaces)) {
            // A port left open from before is closed at the start of every pass that got
            // its list, even when the same instrument is then found again.
            instrument.closePort();
            const Walk walk =
                walkInterfaces(instrument, interfaces, accepts, abandon, identified, refusals);
            if (walk == Walk::Found) return SearchOutcome::Opened;  // no pause on success
            if (walk == Walk::Abandoned) return SearchOutcome::Cancelled;
        }
        if (goOn && !goOn(refusals.outcome())) break;
        const std::optional<uint32_t> pauseMs = bound.pauseMs();
        if (!pauseMs) break;
        const Walk woken = pauseAfterFailedPass(instrument, source, std::move(identified), accepts,
                                                abandon, refusals, listedAfter, *pauseMs);
        if (woken == Walk::Found) return SearchOutcome::Opened;
        if (woken == Walk::Abandoned) return SearchOutcome::Cancelled;
    }
    return refusals.outcome();
}

}  // namespace

bool openInstrument(Instrument& instrument, const CandidateFilter& accepts, int32_t attempts,
                    const std::function<bool()>& abandon) {
    return openInstrument(instrument, accepts, attempts, abandon, nullptr);
}

bool openInstrument(Instrument& instrument, const CandidateFilter& accepts, int32_t attempts,
                    const std::function<bool()>& abandon,
                    const std::function<bool(SearchOutcome)>& goOn) {
    return search(instrument, CandidateSource({}), accepts, SearchBound::ofPasses(attempts),
                  abandon, goOn) == SearchOutcome::Opened;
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
                                   uint32_t milliseconds, SearchCancel* cancel,
                                   const std::string& onlyPort) {
    const uint64_t cancelsBefore = gSearchCancels.load();
    const SearchCancel::Watch watch(cancel, instrument.searchWakeEvent);
    const std::function<bool()> abandon = [&] {
        return gSearchCancels.load() != cancelsBefore || (cancel && cancel->cancelled());
    };
    return search(instrument, CandidateSource(onlyPort), accepts, SearchBound::within(milliseconds),
                  abandon);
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

namespace {

enum class Presence { Listed, NotListed, Unknown };

// Whether `listing` (null: the system's devices could not be listed) holds the device of the
// instrument's open port; Unknown when no port is open, its device path is not known, or
// there is no listing.
Presence presenceIn(Instrument& instrument, const std::vector<platform::DeviceInterface>* listing) {
    if (!instrument.port.isOpen()) return Presence::Unknown;
    const std::string path = instrument.identity.get().interfacePath;
    if (path.empty() || listing == nullptr) return Presence::Unknown;
    for (const platform::DeviceInterface& present : *listing) {
        // Byte for byte: a path that differs only in letter case is another device.
        if (present.interfacePath == path) return Presence::Listed;
    }
    return Presence::NotListed;
}

// As presenceIn, against a listing of its own (and so Unknown without a port or a path
// before anything is listed).
Presence presenceOf(Instrument& instrument) {
    if (!instrument.port.isOpen() || instrument.identity.get().interfacePath.empty())
        return Presence::Unknown;
    std::vector<platform::DeviceInterface> interfaces;
    const bool listed = platform::current().listInterfaces(interfaces);
    return presenceIn(instrument, listed ? &interfaces : nullptr);
}

}  // namespace

void noteDeviceChange() { gDeviceChanges.fetch_add(1); }

uint64_t deviceChangesNoted() { return gDeviceChanges.load(); }

bool isInstrumentPresent(Instrument& instrument) {
    return presenceOf(instrument) == Presence::Listed;
}

bool isInstrumentListedIn(Instrument& instrument,
                          const std::vector<platform::DeviceInterface>& present) {
    return presenceIn(instrument, &present) == Presence::Listed;
}

bool hasInstrumentLeft(Instrument& instrument) {
    return presenceOf(instrument) == Presence::NotListed;
}

}  // namespace quno
