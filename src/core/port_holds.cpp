#include "core/port_holds.h"

#include <new>
#include <set>
#include <utility>

#include "platform/thread_annotations.h"

namespace quno {

namespace {

struct Table {
    platform::Mutex mutex;
    std::set<std::string> paths QUNO_GUARDED_BY(mutex);
};

// Never destroyed: a port may close while static destructors run (a host that exits with an
// instrument open, the default instrument's port).
alignas(Table) unsigned char gTableStorage[sizeof(Table)];
Table& gTable = *new (gTableStorage) Table;

// A port and its hold in one object: members go in reverse order, the port (its descriptor)
// first, then the hold.
struct HeldPort {
    PortHold hold;
    std::unique_ptr<platform::SerialPort> port;
};

}  // namespace

PortHold PortHold::take(const std::string& interfacePath) {
    PortHold hold;
    if (interfacePath.empty()) return hold;
    platform::Hold<platform::Mutex> guard(gTable.mutex);
    if (gTable.paths.insert(interfacePath).second) hold.path_ = interfacePath;
    return hold;
}

PortHold::~PortHold() { release(); }

PortHold::PortHold(PortHold&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

PortHold& PortHold::operator=(PortHold&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

void PortHold::release() {
    if (path_.empty()) return;
    {
        platform::Hold<platform::Mutex> guard(gTable.mutex);
        gTable.paths.erase(path_);
    }
    path_.clear();
}

bool isPortHeldHere(const std::string& interfacePath) {
    platform::Hold<platform::Mutex> guard(gTable.mutex);
    return gTable.paths.count(interfacePath) != 0;
}

std::shared_ptr<platform::SerialPort> keepingHold(std::unique_ptr<platform::SerialPort> port,
                                                  PortHold hold) {
    auto held = std::make_shared<HeldPort>(HeldPort{std::move(hold), std::move(port)});
    platform::SerialPort* raw = held->port.get();
    // The aliasing constructor shares ownership of `held` and points at its port.
    return std::shared_ptr<platform::SerialPort>(held, raw);
}

}  // namespace quno
