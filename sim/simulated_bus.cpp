#include "sim/simulated_bus.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace quno::sim {

namespace {

// The interface class every USB device is listed under, as the host's enumeration names it.
constexpr const char* kUsbDeviceClass = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// How long the watcher sleeps when no driver wakes it: a backstop only, the drivers wake it
// as soon as an instrument drops off.
constexpr std::chrono::milliseconds kWatchBackstop{250};

std::string makeInterfacePath(int id, bool isInstrument) {
    const char* hardwareId = isInstrument ? "vid_04d8&pid_000a" : "vid_1234&pid_5678";
    return std::string("\\\\?\\usb#") + hardwareId + "#SIM" + std::to_string(id) + "#" +
           kUsbDeviceClass;
}

#if defined(_WIN32)
using Line = InProcessLine;
#else
using Line = PtyDriver;
#endif

}  // namespace

struct SimulatedBus::Device {
    int id = 0;
    std::shared_ptr<Instrument> instrument;
    int comNumber = -1;
    bool isInstrument = true;
    std::string interfacePath;
    std::string serialNumber;
    std::string location;
    std::string ptyPath;                        // of the current or last pseudo-terminal
    std::unique_ptr<Line> driver;               // null while unplugged
    int generation = 0;                         // lines made for it so far
    std::optional<Clock::time_point> returnAt;  // when a restarted device comes back
};

SimulatedBus::SimulatedBus() {
    watcher_ = std::thread([this] { watchRestarts(); });
}

SimulatedBus::~SimulatedBus() {
    {
        std::lock_guard<std::mutex> guard(watchMutex_);
        stopWatcher_ = true;
    }
    watchChanged_.notify_all();
    watcher_.join();
    {
        std::lock_guard<std::mutex> guard(notifyMutex_);
        stopNotifier_ = true;
    }
    notifyChanged_.notify_all();
    if (notifier_.joinable()) notifier_.join();

    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& device : devices_) {
        if (!device->driver) continue;
        device->driver->hangUp();
        device->driver.reset();
    }
}

int SimulatedBus::plug(std::shared_ptr<Instrument> instrument, int comNumber,
                       bool matchesInstrument) {
    if (!instrument) throw std::invalid_argument("plug needs an instrument");
    std::lock_guard<std::mutex> guard(mutex_);
    auto device = std::make_unique<Device>();
    device->id = static_cast<int>(devices_.size()) + 1;
    device->instrument = std::move(instrument);
    device->comNumber = comNumber;
    device->isInstrument = matchesInstrument;
    device->interfacePath = makeInterfacePath(device->id, matchesInstrument);
    if (usbPacing_) device->instrument->setUsbPacing(true);
    devices_.push_back(std::move(device));
    plugInLocked(*devices_.back());
    return devices_.back()->id;
}

void SimulatedBus::unplug(int id) {
    std::lock_guard<std::mutex> guard(mutex_);
    Device& device = deviceLocked(id);
    device.returnAt.reset();
    if (device.driver) unplugLocked(device);
}

void SimulatedBus::replug(int id) {
    std::lock_guard<std::mutex> guard(mutex_);
    Device& device = deviceLocked(id);
    if (device.driver) return;
    device.returnAt.reset();
    device.instrument->comeBackOnBus();
    plugInLocked(device);
}

void SimulatedBus::setUsbPacing(bool on) {
    std::lock_guard<std::mutex> guard(mutex_);
    usbPacing_ = on;
    for (const auto& device : devices_) device->instrument->setUsbPacing(on);
}

void SimulatedBus::notifyDeviceChange(platform::DeviceChange change) {
    std::lock_guard<std::mutex> guard(mutex_);
    notifyLocked(change);
}

Instrument& SimulatedBus::instrument(int id) {
    std::lock_guard<std::mutex> guard(mutex_);
    return *deviceLocked(id).instrument;
}

std::string SimulatedBus::interfacePath(int id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return deviceLocked(id).interfacePath;
}

void SimulatedBus::setUsbIdentity(int id, std::string serialNumber, std::string location) {
    std::lock_guard<std::mutex> guard(mutex_);
    Device& device = deviceLocked(id);
    device.serialNumber = std::move(serialNumber);
    device.location = std::move(location);
}

std::string SimulatedBus::ptyPath(int id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return deviceLocked(id).ptyPath;
}

bool SimulatedBus::isPlugged(int id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (id < 1 || id > static_cast<int>(devices_.size())) return false;
    return devices_[static_cast<std::size_t>(id) - 1]->driver != nullptr;
}

bool SimulatedBus::listInterfaces(std::vector<platform::DeviceInterface>& out) {
    out.clear();
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& device : devices_) {
        if (!device->driver) continue;
        platform::DeviceInterface entry;
        entry.interfacePath = device->interfacePath;
        entry.openPath = device->ptyPath;
        entry.isInstrument = device->isInstrument;
        entry.comNumber = device->comNumber;
        entry.serialNumber = device->serialNumber;
        entry.location = device->location;
        out.push_back(std::move(entry));
    }
    return true;
}

// Picked out of the listing, through the listing of a bus derived from this one as well:
// one that dresses its entries up is looked up dressed the same.
platform::InterfaceLookup SimulatedBus::describeInterface(const std::string& openPath,
                                                          platform::DeviceInterface& out) {
    return platform::interfaceListedBy(*this, openPath, out);
}

bool SimulatedBus::startDeviceNotifications(platform::DeviceChangeSink sink) {
    std::lock_guard<std::mutex> guard(notifyMutex_);
    sink_ = std::move(sink);
    if (notifier_.joinable()) return true;
    try {
        notifier_ = std::thread([this] { deliverNotifications(); });
    } catch (const std::system_error&) {
        sink_ = nullptr;
        return false;
    }
    return true;
}

#if defined(_WIN32)
platform::PortOpening SimulatedBus::openPort(const std::string& path) {
    platform::PortOpening opening;
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& device : devices_) {
        if (device->driver && device->ptyPath == path) {
            opening.port = device->driver->open();
            if (!opening.port) opening.error = platform::OpenError::Busy;
            return opening;
        }
    }
    opening.error = platform::OpenError::Gone;
    return opening;
}
#endif

bool SimulatedBus::restartsTaken() const {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& device : devices_) {
        if (device->driver) {
            if (device->driver->instrumentInputQueued() > 0 || device->instrument->offBus())
                return false;
        } else if (device->returnAt) {
            return false;
        }
    }
    return true;
}

SimulatedBus::Device& SimulatedBus::deviceLocked(int id) const {
    if (id < 1 || id > static_cast<int>(devices_.size()))
        throw std::out_of_range("no simulated device " + std::to_string(id));
    return *devices_[static_cast<std::size_t>(id) - 1];
}

// A fresh pseudo-terminal each time, as a re-enumerated device gets a fresh port node.
void SimulatedBus::plugInLocked(Device& device) {
#if defined(_WIN32)
    const std::string name =
        "\\\\.\\SIMLINE" + std::to_string(device.id) + "." + std::to_string(++device.generation);
    device.driver = std::make_unique<Line>(*device.instrument, name, [this] { wakeWatcher(); });
#else
    ++device.generation;
    device.driver = std::make_unique<Line>(*device.instrument, [this] { wakeWatcher(); });
#endif
    device.ptyPath = device.driver->devicePath();
    notifyLocked(platform::DeviceChange::Arrived);
}

// The device goes dead before its interface disappears, as a real unplug does: a host that
// reads in between sees the hang-up, never a listed device that still answers.
void SimulatedBus::unplugLocked(Device& device) {
    device.driver->hangUp();
    device.driver.reset();
    notifyLocked(platform::DeviceChange::Left);
}

// Called with mutex_ held, so notifications queue in the order of the changes.
void SimulatedBus::notifyLocked(platform::DeviceChange change) {
    {
        std::lock_guard<std::mutex> guard(notifyMutex_);
        if (!sink_ || stopNotifier_) return;
        undelivered_.push_back(change);
    }
    notifyChanged_.notify_one();
}

// Called on a driver's serving thread: it may not touch mutex_, which unplug holds while it
// waits for that thread.
void SimulatedBus::wakeWatcher() {
    {
        std::lock_guard<std::mutex> guard(watchMutex_);
        watchWoken_ = true;
    }
    watchChanged_.notify_one();
}

// Unplugs devices whose instrument went off the bus and plugs restarted ones back in once
// their delay has passed.
void SimulatedBus::watchRestarts() {
    std::unique_lock<std::mutex> watchLock(watchMutex_);
    while (!stopWatcher_) {
        watchLock.unlock();
        Clock::time_point wakeAt = Clock::now() + kWatchBackstop;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            const Clock::time_point now = Clock::now();
            for (auto& device : devices_) {
                if (device->driver && device->instrument->offBus()) {
                    const auto comeBackAfter = device->instrument->pendingReturn();
                    unplugLocked(*device);
                    if (comeBackAfter) device->returnAt = now + *comeBackAfter;
                }
                if (!device->driver && device->returnAt && *device->returnAt <= now) {
                    device->returnAt.reset();
                    device->instrument->comeBackOnBus();
                    plugInLocked(*device);
                }
                if (device->returnAt) wakeAt = std::min(wakeAt, *device->returnAt);
            }
        }
        watchLock.lock();
        watchChanged_.wait_until(watchLock, wakeAt, [this] { return watchWoken_ || stopWatcher_; });
        watchWoken_ = false;
    }
}

// The bus's notification thread: one sink call per change, in order, with no lock held, so
// the sink may call back into the bus.
void SimulatedBus::deliverNotifications() {
    std::unique_lock<std::mutex> lock(notifyMutex_);
    while (true) {
        notifyChanged_.wait(lock, [this] { return !undelivered_.empty() || stopNotifier_; });
        if (stopNotifier_) return;
        const platform::DeviceChange change = undelivered_.front();
        undelivered_.pop_front();
        const platform::DeviceChangeSink sink = sink_;
        lock.unlock();
        if (sink) sink(change);
        lock.lock();
    }
}

}  // namespace quno::sim
