// The simulated bus as the platform under test, with the pause recorded instead of slept,
// extra interfaces that the bus does not have (a device that vanished, an absurd path), a
// listing and look-ups that can be made to fail, and ports that check no transfer outlives
// their close.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection/monitor.h"
#include "core/library_state.h"
#include "platform/platform.h"
#include "sim/simulated_bus.h"

namespace quno::testing {

// Open descriptors of this process, to show that nothing leaks.
inline int openDescriptorCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

class RecordingBus : public sim::SimulatedBus {
public:
    // Pauses are recorded and shortened to `realPauseMs` (so a searching monitor does not
    // spin, without the test waiting a second per pass).
    explicit RecordingBus(uint32_t realPauseMs = 0) : realPauseMs_(realPauseMs) {
        platform::setCurrentForTesting(this);
    }
    ~RecordingBus() override { platform::setCurrentForTesting(nullptr); }

    std::vector<uint32_t> pauses() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return pauses_;
    }
    void clearPauses() {
        std::lock_guard<std::mutex> guard(mutex_);
        pauses_.clear();
    }
    int listings() const { return listings_.load(); }
    // Look-ups of one interface by its port (describeInterface).
    int lookups() const { return lookups_.load(); }
    void failListing(bool fail) { failListing_.store(fail); }
    // Look-ups of one interface get no answer (the listing still works).
    void failLookups(bool fail) { failLookups_.store(fail); }
    void addExtra(platform::DeviceInterface extra) {
        std::lock_guard<std::mutex> guard(mutex_);
        extras_.push_back(std::move(extra));
    }
    // Transfers that were still running when their port was destroyed (must stay 0).
    int transfersOnClosedPort() const { return transfersOnClosedPort_.load(); }
    int portsOpened() const { return portsOpened_.load(); }
    int notificationStarts() const { return notificationStarts_.load(); }

    // Changes the library has been told of and has handled (its sink returned).
    int changesHandled() const { return changesHandled_->load(); }

    bool startDeviceNotifications(platform::DeviceChangeSink sink) override {
        ++notificationStarts_;
        return sim::SimulatedBus::startDeviceNotifications(
            [handled = changesHandled_, inner = std::move(sink)](platform::DeviceChange change) {
                inner(change);
                ++*handled;
            });
    }

    void sleepMs(uint32_t ms) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            pauses_.push_back(ms);
        }
        if (realPauseMs_ > 0) platform::NativePlatform::sleepMs(std::min(ms, realPauseMs_));
    }

    // The pause is this bus's sleepMs (recorded, shortened); a wake-up that came meanwhile is
    // taken when it ends, as if it had come in its last moment. With pauses held, a pause
    // instead lasts until a wake-up ends it or releasePause() lets it run out (20 s of real
    // time at most, so that a library that is never woken fails its test instead of hanging).
    bool pauseUnlessWoken(uint32_t ms, platform::Event& wake,
                          const std::function<bool()>& onWake) override {
        if (!holdPauses_.load()) {
            sleepMs(ms);
            while (wake.wait(0))
                if (onWake && onWake()) return true;
            return false;
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            pauses_.push_back(ms);
            heldWake_ = &wake;
        }
        ++pausesBegun_;
        const bool woken = holdUntilWokenOrReleased(wake, onWake);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            heldWake_ = nullptr;
            release_ = false;
            (woken ? pausesWoken_ : pausesRanOut_)++;
        }
        return woken;
    }

    // Pauses last until woken (or released) from now on.
    void holdPauses() { holdPauses_.store(true); }
    bool pausesHeld() const { return holdPauses_.load(); }
    // Lets the pause now held run out, as its time had passed. False when none is held.
    bool releasePause() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!heldWake_) return false;
        release_ = true;
        heldWake_->signal();
        return true;
    }
    // Held pauses begun so far, and those a wake-up ended (or that ran out) so far.
    int pausesBegun() const { return pausesBegun_.load(); }
    int pausesWoken() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return pausesWoken_;
    }
    int pausesRanOut() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return pausesRanOut_;
    }

    bool listInterfaces(std::vector<platform::DeviceInterface>& out) override {
        ++listings_;
        if (failListing_.load()) {
            out.clear();
            return false;
        }
        listWithExtras(out);
        return true;
    }

    // A listing made to fail leaves look-ups unanswered too; the extras are found as the
    // listing finds them.
    platform::InterfaceLookup describeInterface(const std::string& openPath,
                                                platform::DeviceInterface& out) override {
        ++lookups_;
        if (failListing_.load() || failLookups_.load()) return platform::InterfaceLookup::NotKnown;
        std::vector<platform::DeviceInterface> present;
        listWithExtras(present);
        return platform::interfaceOpenedBy(present, openPath, out);
    }

    platform::PortOpening openPort(const std::string& path) override {
        platform::PortOpening opening = sim::SimulatedBus::openPort(path);
        if (!opening.port) return opening;
        ++portsOpened_;
        opening.port =
            std::make_unique<CheckedPort>(std::move(opening.port), transfersOnClosedPort_);
        return opening;
    }

private:
    // The bus's devices, the extras first.
    void listWithExtras(std::vector<platform::DeviceInterface>& out) {
        (void)sim::SimulatedBus::listInterfaces(out);  // lists every plugged device
        std::lock_guard<std::mutex> guard(mutex_);
        out.insert(out.begin(), extras_.begin(), extras_.end());
    }

    bool holdUntilWokenOrReleased(platform::Event& wake, const std::function<bool()>& onWake) {
        constexpr uint32_t kHeldPauseLimitMs = 20000;
        while (wake.wait(kHeldPauseLimitMs)) {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (release_) return false;
            }
            if (onWake && onWake()) return true;
        }
        return false;
    }

    // Counts the transfers in flight; its destruction is the close of the descriptor.
    class CheckedPort final : public platform::SerialPort {
    public:
        CheckedPort(std::unique_ptr<platform::SerialPort> inner, std::atomic<int>& violations)
            : inner_(std::move(inner)), violations_(violations) {}
        ~CheckedPort() override {
            if (inFlight_.load() != 0) ++violations_;
        }
        void setTimeouts(const platform::PortTimeouts& t) override { inner_->setTimeouts(t); }
        void setQueueSizes(uint32_t in, uint32_t out) override { inner_->setQueueSizes(in, out); }
        void purge() override { inner_->purge(); }
        void discardInput() override { inner_->discardInput(); }
        int write(const uint8_t* data, int length) override {
            InFlight mark(inFlight_);
            return inner_->write(data, length);
        }
        int read(uint8_t* buffer, int length) override {
            InFlight mark(inFlight_);
            return inner_->read(buffer, length);
        }

    private:
        struct InFlight {
            explicit InFlight(std::atomic<int>& n) : n_(n) { ++n_; }
            ~InFlight() { --n_; }
            std::atomic<int>& n_;
        };
        std::unique_ptr<platform::SerialPort> inner_;
        std::atomic<int>& violations_;
        std::atomic<int> inFlight_{0};
    };

    const uint32_t realPauseMs_;
    mutable std::mutex mutex_;
    std::vector<uint32_t> pauses_;
    std::vector<platform::DeviceInterface> extras_;
    std::atomic<int> listings_{0};
    std::atomic<int> lookups_{0};
    std::atomic<bool> failListing_{false};
    std::atomic<bool> failLookups_{false};
    std::atomic<int> transfersOnClosedPort_{0};
    std::atomic<int> portsOpened_{0};
    std::atomic<int> notificationStarts_{0};
    // Shared with the sink, which the bus's notification thread may still run while this
    // bus is being destroyed (the base class stops that thread).
    std::shared_ptr<std::atomic<int>> changesHandled_ = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> holdPauses_{false};
    std::atomic<int> pausesBegun_{0};
    platform::Event* heldWake_ = nullptr;  // the event of the pause now held
    bool release_ = false;
    int pausesWoken_ = 0;
    int pausesRanOut_ = 0;
};

// Puts the connection part of the library state back as it is at load.
inline void resetConnectionState() {
    LibraryState& s = state();
    s.closePort();
    s.deviceInfoBlock.set(DeviceInfoBlock{});
    Monitor& monitor = Monitor::instance();
    monitor.setRequestedComNumber(-1);
    // Each test's bus needs the notification sink, which is handed over once per load.
    monitor.restartNotificationsForTesting();
}

inline sim::InstrumentState impostorState() {
    sim::InstrumentState impostor;
    impostor.infoBlock[5] = 'X';
    return impostor;
}

}  // namespace quno::testing
