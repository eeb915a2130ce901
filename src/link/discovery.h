// Finding the instrument among the present device interfaces and opening its port.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/instrument.h"
#include "core/instrument_identity.h"
#include "platform/platform.h"
#include "platform/thread_annotations.h"

namespace quno {

// The COM number that accepts any instrument.
constexpr int32_t kAnyComNumber = -1;

// Which listed instrument interfaces a search may open; asked before anything is opened.
using CandidateFilter = std::function<bool(const platform::DeviceInterface&)>;

// Accepts the interfaces whose COM number `comNumber` accepts (kAnyComNumber: every one).
CandidateFilter comNumberFilter(int32_t comNumber);

// Accepts only the instrument `held` names (see isSameInstrument): after a restart the search
// opens that instrument alone, and sends nothing to any other.
CandidateFilter sameInstrumentFilter(InstrumentIdentity held);
// Accepts only the instrument `held` names in its own socket (isSameInstrumentInPlace): the
// reopen after a burn's restart.
CandidateFilter restartedInstrumentFilter(InstrumentIdentity held);

// Searches for the instrument in up to `attempts` passes (0 or less: false at once).
// Each pass lists the present interfaces, closes a port left open, and opens in turn every
// instrument interface that `accepts` accepts, in the order of sortForDiscovery (by location, numbers compared as numbers), until one
// passes identify: its port then fills the instrument's port slot, its interface path
// its identity (with the interface path) the instrument's identity, and true is returned at once. A
// candidate is identified on its own port, purged first, before it takes the port slot, so
// no exchange sees it until it has passed. A device that fails
// identify gets the rejection byte, 200 ms, a purge and is closed. Each failed pass ends with
// a 1000 ms pause (LibraryState's searchWakeEvent wakes it): a device arrival during the
// pause lists the interfaces again (or walks the listing the device-change path handed over
// with the arrival: Instrument::handedListing) and tries at once the instrument interfaces
// that have not heard identify in this pass and pause, so a device plugged in meanwhile is
// found without waiting the pause out, while a device already identified and rejected hears
// identify again only in the next pass. Such tries within a pause are no extra attempts.
// Returns false when nothing was found; the port slot is then empty unless no pass could list
// the interfaces.
// An interface this library has open (for any instrument, core/port_holds.h) is passed over before
// it is opened, whatever the system would allow; one another program has open cannot be opened
// and is passed over.
// A caller that must be able to give up quickly (the monitor, which QUNOFree waits for) passes
// `abandon`: it is asked before each candidate is opened and whenever the
// pause is woken; once it answers true nothing more is opened, the pause ends and no further
// pass starts. A candidate that is being identified when it turns true is finished first,
// so giving up takes at most one identify and rejection (about 700 ms).
bool openInstrument(Instrument& instrument, const CandidateFilter& accepts, int32_t attempts,
                    const std::function<bool()>& abandon);

// A cancel flag for a search that blocks a host thread (QUNOOpenInstrument's): cancel(), from
// any thread, makes the search it was handed give up as a stop gives the monitor's up (before
// its next candidate; a candidate being identified is finished first, under a second), and
// ends its pause at once. It stays cancelled: a search handed it later gives up at once. One
// search at a time watches it.
class SearchCancel {
public:
    SearchCancel() = default;
    SearchCancel(const SearchCancel&) = delete;
    SearchCancel& operator=(const SearchCancel&) = delete;

    void cancel();
    bool cancelled() const { return cancelled_.load(); }

    // While it lives, cancel() also wakes `wake` (the pause of the search watching the flag).
    class Watch {
    public:
        Watch(SearchCancel* cancel, platform::Event& wake);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        SearchCancel* cancel_;
    };

private:
    std::atomic<bool> cancelled_{false};
    platform::Mutex mutex_;
    platform::Event* wake_ QUNO_GUARDED_BY(mutex_) = nullptr;
};

// Makes every openInstrumentWithin in progress give up, as its own SearchCancel would; a
// search begun afterwards is not affected. Process-wide (Ctrl-C, a host's Cancel button).
void cancelSearchesInProgress();

// What a search came to: an instrument opened, or why nothing was.
enum class SearchOutcome {
    Opened,     // an instrument passed identify; its port is the instrument's
    NotFound,   // no candidate was accepted, or each one opened failed identify
    Busy,       // an accepted candidate is held: by this library (see core/port_holds.h), or
                // the system refused its exclusive claim (another program)
    Access,     // an accepted candidate could not be opened for want of permission (and none
                // was busy)
    Cancelled,  // the search was cancelled (its SearchCancel, or cancelSearchesInProgress)
};

// As openInstrument for `instrument`, and asked after every pass that opened nothing, before
// its pause: `goOn` is told what kept the pass's accepted candidates from being opened (Busy,
// Access, or NotFound when nothing did), and false from it ends the search without the pause.
bool openInstrument(Instrument& instrument, const CandidateFilter& accepts, int32_t attempts,
                    const std::function<bool()>& abandon,
                    const std::function<bool(SearchOutcome)>& goOn);

// Searches for an instrument that `accepts` accepts, as openInstrument does, until one is
// open (Opened), `milliseconds` have passed (platform::Event::kInfinite: no limit; then the
// last pass tells why it found nothing), or the search is cancelled (`cancel`, if given, or
// cancelSearchesInProgress: Cancelled). A first pass always runs unless it was cancelled
// before; the pauses between passes last a second at most and end with the limit or the
// cancel, and a device arrival during one tries the new interfaces at once. With `onlyPort`
// (an interface's openPath, byte for byte) the search is for that port alone: each pass looks
// that one interface up (platform::Platform::describeInterface) instead of listing them all,
// and `accepts` is asked of it as of any candidate.
SearchOutcome openInstrumentWithin(Instrument& instrument, const CandidateFilter& accepts,
                                   uint32_t milliseconds, SearchCancel* cancel = nullptr,
                                   const std::string& onlyPort = {});

// Opens the port of the instrument `held` names (isSameInstrumentInPlace) without identify: a burn
// left it in its boot loader, which does not answer identify. One listing, no pause, nothing
// sent; a port left open is closed first. False when it is not listed or its port cannot be
// opened.
bool openLeftBootLoader(Instrument& instrument, const InstrumentIdentity& held);

// Counts a device change; called on the notification thread as each one comes, before
// anything acts on it. A listing taken once a count has been read shows every change counted
// up to it.
void noteDeviceChange();
// The device changes counted so far.
uint64_t deviceChangesNoted();

// True while the interface path of the instrument's identity is among the present interfaces;
// false when no port is open, the path is empty, or the interfaces cannot be listed. Opens and sends nothing.
bool isInstrumentPresent(Instrument& instrument);
// As isInstrumentPresent, against `present`, a listing the caller took: one listing then
// answers for every instrument.
bool isInstrumentListedIn(Instrument& instrument,
                          const std::vector<platform::DeviceInterface>& present);
// True only when the system's devices are listed and the device of the instrument's open port
// is not among them: its loss is certain. Opens and sends nothing.
bool hasInstrumentLeft(Instrument& instrument);

}  // namespace quno
