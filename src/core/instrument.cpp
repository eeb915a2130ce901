#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "connection/monitor.h"
#include "core/instrument.h"

namespace quno {

namespace {

// The registry of live instruments. Constructed at load and never destroyed, like the
// default instrument: the notification thread walks it until the process ends.
struct Registry {
    std::mutex mutex;
    std::vector<Instrument*> instruments;
};

alignas(Registry) unsigned char gRegistryStorage[sizeof(Registry)];
Registry& gRegistry = *new (gRegistryStorage) Registry;

// Constructed during the library's static initialisation, before any export can run, and
// never destroyed: the notification thread runs until the process ends, and on Linux exit()
// runs static destructors while it still dispatches device changes.
alignas(Instrument) unsigned char gDefaultStorage[sizeof(Instrument)];
Instrument& gDefault = *new (gDefaultStorage) Instrument;

}  // namespace

Instrument::Instrument() : monitor_(std::make_unique<Monitor>(*this)) {
    std::lock_guard<std::mutex> guard(gRegistry.mutex);
    gRegistry.instruments.push_back(this);
}

void Instrument::installPort(std::shared_ptr<platform::SerialPort> openPort,
                             const InstrumentIdentity& owner) {
    identity.set(owner);
    openComNumber.store(owner.comNumber);
    port.install(std::move(openPort));
}

void Instrument::closePort() {
    port.close();
    identity.set(InstrumentIdentity{});
    openComNumber.store(-1);
}

Instrument::~Instrument() {
    std::lock_guard<std::mutex> guard(gRegistry.mutex);
    auto& all = gRegistry.instruments;
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

Instrument& defaultInstrument() { return gDefault; }

void forEachInstrument(const std::function<void(Instrument&)>& visit) {
    std::lock_guard<std::mutex> guard(gRegistry.mutex);
    for (Instrument* instrument : gRegistry.instruments) visit(*instrument);
}

std::size_t instrumentCount() {
    std::lock_guard<std::mutex> guard(gRegistry.mutex);
    return gRegistry.instruments.size();
}

}  // namespace quno
