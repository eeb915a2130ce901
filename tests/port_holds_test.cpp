// The library's own table of open ports over the simulated bus: a port open in this process
// is never opened a second time (also where the system would hand out a second handle), a
// search tells why it opened nothing, and the listing tells a port in use from the table and
// the kernel's table of locks without opening anything.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "connection/monitor.h"
#include "core/library_state.h"
#include "link/discovery.h"
#include "platform/linux/port_claims_linux.h"
#include "quno_sdk.h"
#include "support/eventually.h"
#include "support/recording_bus.h"
#include "support/instrument_calls.h"
#include "support/other_program.h"

namespace quno {
namespace {

using platform::OpenError;
using platform::PortClaimState;
using testing::eventually;

// Serial ports that are not exclusive, as under Wine and with some drivers: opening a port
// that is open already hands out another handle on the same line. The kernel's lock would
// refuse the second open on Linux; here only the library's own table can. Also: ports it is
// told to deny (as for want of permission), serial numbers for the listed instruments
// ("QP" and the COM number), and the system's record of claims switched off, as on Windows.
class SharingBus : public testing::RecordingBus {
public:
    SharingBus() : testing::RecordingBus(20) {}

    platform::PortOpening openPort(const std::string& path) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (denied_.count(path) != 0) return {nullptr, OpenError::Access};
        std::shared_ptr<platform::SerialPort> line = lines_[path].lock();
        if (!line) {
            platform::PortOpening opening = testing::RecordingBus::openPort(path);
            if (!opening.port) return opening;
            line = std::move(opening.port);
            lines_[path] = line;
        }
        ++handles_;
        return {std::make_unique<Handle>(std::move(line)), OpenError::None};
    }

    platform::PortClaimState portClaim(const std::string& path) override {
        ++claimLookups_;
        if (!claimsKnown_) return PortClaimState::NotKnown;
        return testing::RecordingBus::portClaim(path);
    }

    bool listInterfaces(std::vector<platform::DeviceInterface>& out) override {
        if (!testing::RecordingBus::listInterfaces(out)) return false;
        for (platform::DeviceInterface& present : out) {
            present.serialNumber = "QP" + std::to_string(present.comNumber);
            present.location = "1-" + std::to_string(present.comNumber);
        }
        return true;
    }

    // Denies `path` until the returned token goes.
    std::shared_ptr<void> deny(const std::string& path) {
        std::lock_guard<std::mutex> guard(mutex_);
        denied_.insert(path);
        return std::shared_ptr<void>(nullptr, [this, path](void*) {
            std::lock_guard<std::mutex> again(mutex_);
            denied_.erase(path);
        });
    }
    void knowClaims(bool known) { claimsKnown_ = known; }
    // Handles handed out, the second ones on a line included.
    int handlesOpened() const { return handles_.load(); }
    int claimLookups() const { return claimLookups_.load(); }

private:
    class Handle final : public platform::SerialPort {
    public:
        explicit Handle(std::shared_ptr<platform::SerialPort> line) : line_(std::move(line)) {}
        void setTimeouts(const platform::PortTimeouts& t) override { line_->setTimeouts(t); }
        void setQueueSizes(uint32_t in, uint32_t out) override { line_->setQueueSizes(in, out); }
        void purge() override { line_->purge(); }
        void discardInput() override { line_->discardInput(); }
        int write(const uint8_t* data, int length) override { return line_->write(data, length); }
        int read(uint8_t* buffer, int length) override { return line_->read(buffer, length); }

    private:
        std::shared_ptr<platform::SerialPort> line_;
    };

    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<platform::SerialPort>> lines_;
    std::set<std::string> denied_;
    std::atomic<bool> claimsKnown_{true};
    std::atomic<int> handles_{0};
    std::atomic<int> claimLookups_{0};
};

// Closes what it holds when it goes.
struct OpenHandle {
    explicit OpenHandle(QUNOInstrument* opened) : handle(opened) {}
    ~OpenHandle() { QUNOCloseInstrument(handle); }
    OpenHandle(const OpenHandle&) = delete;
    OpenHandle& operator=(const OpenHandle&) = delete;
    QUNOInstrument* handle;
};

// A descriptor on `path` with an exclusive flock, as another program that holds the port has.
class ForeignHolder {
public:
    explicit ForeignHolder(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) {
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ForeignHolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    ForeignHolder(const ForeignHolder&) = delete;
    ForeignHolder& operator=(const ForeignHolder&) = delete;
    bool holds() const { return fd_ >= 0; }

private:
    int fd_;
};

std::size_t identifiesHeard(sim::Instrument& instrument) {
    return instrument.framesOfKind("identify").size();
}

class PortHolds : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetConnectionState();
        ids[0] = bus.plug(sim::makeInstrument(), 7);
        ids[1] = bus.plug(sim::makeInstrument(), 8);
    }
    void TearDown() override {
        QUNOFree();
        testing::resetConnectionState();
    }

    std::vector<QUNOInstrumentInfo> list() {
        QUNOInstrumentInfo empty{};
        empty.size = sizeof empty;
        std::vector<QUNOInstrumentInfo> entries(4, empty);
        const int32_t count = testing::listInto(entries.data(), 4);
        EXPECT_GE(count, 0);
        entries.resize(static_cast<std::size_t>(std::max(count, 0)));
        return entries;
    }

    sim::Instrument& first() { return bus.instrument(ids[0]); }

    SharingBus bus;
    int ids[2] = {0, 0};
};

// Whoever holds the first instrument (an open instrument, or the default instrument's
// watch), a second opener of this process gets nothing and sends it nothing, though the bus
// would hand out a second handle; once the holder lets go, the same open succeeds.
TEST_F(PortHolds, AnInstrumentOpenInThisProcessIsNotOpenedAgain) {
    enum class Holder { OpenInstrument, Watch };
    enum class Second { ByPort, BySerial, Connect };
    struct Case {
        const char* name;
        Holder holder;
        Second second;
    };
    const Case cases[] = {
        {"open, then open by port", Holder::OpenInstrument, Second::ByPort},
        {"open, then open by serial", Holder::OpenInstrument, Second::BySerial},
        {"open, then QUNOConnect(-1)", Holder::OpenInstrument, Second::Connect},
        {"watch, then open by port", Holder::Watch, Second::ByPort},
        {"watch, then open by serial", Holder::Watch, Second::BySerial},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::resetConnectionState();
        first().clearFrameLog();
        // The second instrument is unplugged: the first is the only one to be had.
        bus.unplug(ids[1]);
        const std::string port = bus.ptyPath(ids[0]);

        auto holder = std::make_unique<OpenHandle>(nullptr);
        if (c.holder == Holder::OpenInstrument) {
            holder->handle = testing::openBy(port.c_str(), nullptr, nullptr, 0);
            ASSERT_NE(holder->handle, nullptr);
        } else {
            ASSERT_TRUE(QUNOConnect(-1, 5000));
        }
        ASSERT_EQ(identifiesHeard(first()), 1u);
        const int handles = bus.handlesOpened();

        auto secondOpen = [&]() -> bool {
            switch (c.second) {
                case Second::ByPort: {
                    OpenHandle second(testing::openBy(port.c_str(), nullptr, nullptr, 0));
                    return second.handle != nullptr;
                }
                case Second::BySerial: {
                    OpenHandle second(testing::openBy(nullptr, "QP7", nullptr, 0));
                    return second.handle != nullptr;
                }
                case Second::Connect: {
                    // The watch searches on until it has listed twice (a whole pass done), and
                    // connects to nothing; QUNOConnect then finds it unconnected.
                    const int listings = bus.listings();
                    EXPECT_EQ(QUNOInit(nullptr), 1);
                    EXPECT_TRUE(eventually([&] { return bus.listings() >= listings + 2; }));
                    return QUNOConnect(-1, 0) != 0;
                }
            }
            return false;
        };
        EXPECT_FALSE(secondOpen());
        EXPECT_EQ(bus.handlesOpened(), handles) << "no second handle";
        EXPECT_EQ(identifiesHeard(first()), 1u) << "the instrument heard nothing more";
        EXPECT_EQ(first().frameLog().size(), 1u);

        // Let go, the port can be had again.
        if (c.holder == Holder::OpenInstrument) {
            holder.reset();
        } else {
            QUNOFree();
            testing::resetConnectionState();
        }
        QUNOFree();
        EXPECT_TRUE(secondOpen() || c.second == Second::Connect);
        if (c.second == Second::Connect) {
            EXPECT_TRUE(QUNOConnect(-1, 5000));
            QUNOFree();
        }
        EXPECT_EQ(identifiesHeard(first()), 2u);
        bus.replug(ids[1]);
    }
}

// Why a search opened nothing, as the open path keeps it for its caller.
TEST_F(PortHolds, TheSearchTellsWhyItOpenedNothing) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<void>()> arrange;  // what holds, for the search
        std::string serial;                              // the selector
        SearchOutcome expected;
        bool opensFirst;  // a port of the first instrument is opened by the search
    };
    auto bySerial = [](std::string serial) -> CandidateFilter {
        return [serial](const platform::DeviceInterface& present) {
            return present.serialNumber == serial;
        };
    };
    auto holdHere = [&]() -> std::shared_ptr<void> {
        auto holder = std::make_shared<Instrument>();
        EXPECT_EQ(openInstrumentWithin(*holder, bySerial("QP7"), 0), SearchOutcome::Opened);
        return holder;
    };
    const Case cases[] = {
        {"nothing matches", [] { return nullptr; }, "QP99", SearchOutcome::NotFound, false},
        {"held by another instrument of this process", holdHere, "QP7", SearchOutcome::Busy, false},
        {"held by another program",
         [this]() -> std::shared_ptr<void> {
             auto holder = std::make_shared<ForeignHolder>(bus.ptyPath(ids[0]));
             EXPECT_TRUE(holder->holds());
             return holder;
         },
         "QP7", SearchOutcome::Busy, false},
        {"denied", [this] { return bus.deny(bus.ptyPath(ids[0])); }, "QP7", SearchOutcome::Access,
         false},
        {"the one accepted fails identify",
         [this]() -> std::shared_ptr<void> {
             first().withState([](sim::InstrumentState& s) { s = testing::impostorState(); });
             return nullptr;
         },
         "QP7", SearchOutcome::NotFound, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<void> holding = c.arrange();
        const int handles = bus.handlesOpened();
        first().clearFrameLog();
        Instrument searcher;
        EXPECT_EQ(openInstrumentWithin(searcher, bySerial(c.serial), 0), c.expected);
        EXPECT_FALSE(searcher.port.isOpen());
        EXPECT_EQ(bus.handlesOpened() - handles, c.opensFirst ? 1 : 0);
        EXPECT_EQ(first().frameLog().empty(), !c.opensFirst);
    }
}

// The first accepted candidate is held, the next one is free: the search opens the free one.
TEST_F(PortHolds, TheSearchPassesOverAHeldPortToTheNextCandidate) {
    OpenHandle held(testing::openBy(bus.ptyPath(ids[0]).c_str(), nullptr, nullptr, 0));
    ASSERT_NE(held.handle, nullptr);
    Instrument searcher;
    EXPECT_EQ(openInstrumentWithin(searcher, comNumberFilter(kAnyComNumber), 0),
              SearchOutcome::Opened);
    EXPECT_EQ(searcher.identity.get().interfacePath, bus.interfacePath(ids[1]));
    EXPECT_EQ(identifiesHeard(first()), 1u);
}

// A port held by another process shows as in use; the other does not, and the listing opened
// nothing. The holder is a child that takes the flock and waits for the parent to let it go.
TEST_F(PortHolds, ListingTellsAPortHeldByAnotherProcessWithoutOpeningAnything) {
    const std::string path = bus.ptyPath(ids[0]);
    testing::OtherProgram other(path);
    ASSERT_TRUE(other.holds());

    const int opened = bus.portsOpened();
    std::vector<QUNOInstrumentInfo> entries = list();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(std::string(entries[0].port), path);
    EXPECT_EQ(entries[0].inUse, QUNO_PORT_HELD_ELSEWHERE);
    EXPECT_EQ(entries[1].inUse, QUNO_PORT_FREE);
    EXPECT_EQ(bus.portsOpened(), opened) << "listing opens nothing";
    EXPECT_EQ(bus.handlesOpened(), 0);

    other.release();
    entries = list();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].inUse, QUNO_PORT_FREE) << "the lock went with the other process";
    EXPECT_EQ(bus.portsOpened(), opened);
    EXPECT_TRUE(first().frameLog().empty());
}

// A port this process holds is in use from the library's table alone, also where the system
// keeps no record of claims; the listing opens nothing.
TEST_F(PortHolds, ListingTellsAPortThisProcessHolds) {
    OpenHandle held(testing::openBy(nullptr, "QP8", nullptr, 0));
    ASSERT_NE(held.handle, nullptr);
    for (const bool claimsKnown : {true, false}) {
        SCOPED_TRACE(claimsKnown ? "claims recorded" : "no record of claims");
        bus.knowClaims(claimsKnown);
        const int opened = bus.portsOpened();
        const int handles = bus.handlesOpened();
        const std::vector<QUNOInstrumentInfo> entries = list();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].inUse, QUNO_PORT_FREE);
        EXPECT_EQ(entries[1].inUse, QUNO_PORT_HELD_HERE);
        EXPECT_EQ(bus.portsOpened(), opened);
        EXPECT_EQ(bus.handlesOpened(), handles);
    }
    EXPECT_GT(bus.claimLookups(), 0) << "the system's record was asked";
}

// ---- The Linux platform: why an open failed, and the kernel's table of locks ----

class LinuxPorts : public ::testing::Test {
protected:
    std::shared_ptr<sim::Instrument> instrument = sim::makeInstrument();
    sim::PtyDriver driver{*instrument};
    platform::NativePlatform native;
};

TEST_F(LinuxPorts, AnOpenThatFailsSaysWhy) {
    EXPECT_EQ(native.openPort("/dev/no-such-quno-port").error, OpenError::Gone);
    {
        ForeignHolder other(driver.devicePath());
        ASSERT_TRUE(other.holds());
        const platform::PortOpening refused = native.openPort(driver.devicePath());
        EXPECT_EQ(refused.port, nullptr);
        EXPECT_EQ(refused.error, OpenError::Busy);
    }
    const platform::PortOpening opened = native.openPort(driver.devicePath());
    EXPECT_NE(opened.port, nullptr);
    EXPECT_EQ(opened.error, OpenError::None);
    // A second open in this process is refused by the system's claim too.
    EXPECT_EQ(native.openPort(driver.devicePath()).error, OpenError::Busy);

    // Without permission, in a child that gives up root (or never had it).
    char name[] = "/tmp/quno-denied-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // No permission bits at all: the owner is refused too, unless it is root.
    ASSERT_EQ(::chmod(name, 0), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && ::setuid(65534) != 0) _exit(2);
        _exit(platform::NativePlatform().openPort(name).error == OpenError::Access ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::unlink(name);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LinuxPorts, TheClaimIsReadFromTheKernelsTableOfLocks) {
    EXPECT_EQ(native.portClaim(driver.devicePath()), PortClaimState::Free);
    {
        ForeignHolder other(driver.devicePath());
        ASSERT_TRUE(other.holds());
        EXPECT_EQ(native.portClaim(driver.devicePath()), PortClaimState::Held);
    }
    EXPECT_EQ(native.portClaim(driver.devicePath()), PortClaimState::Free);
    {
        const platform::PortOpening mine = native.openPort(driver.devicePath());
        ASSERT_NE(mine.port, nullptr);
        EXPECT_EQ(native.portClaim(driver.devicePath()), PortClaimState::Held);
    }
    EXPECT_EQ(native.portClaim("/dev/no-such-quno-port"), PortClaimState::NotKnown);
}

TEST(ProcLocks, OnlyAGrantedExclusiveFlockOnTheFileCounts) {
    const platform::LockedFile file{0x00, 0x1e, 5};
    struct Case {
        const char* line;
        bool held;
    };
    const Case cases[] = {
        {"1: FLOCK  ADVISORY  WRITE 3251 00:1e:5 0 EOF", true},
        {"7: FLOCK  ADVISORY  WRITE 3251 0:1e:5 0 EOF", true},       // digits are not padded
        {"1: -> FLOCK  ADVISORY  WRITE 3252 00:1e:5 0 EOF", false},  // waiting, not holding
        {"1: FLOCK  ADVISORY  READ  3251 00:1e:5 0 EOF", false},
        {"1: POSIX  ADVISORY  WRITE 3251 00:1e:5 0 EOF", false},
        {"1: OFDLCK ADVISORY  WRITE -1 00:1e:5 0 EOF", false},
        {"1: FLOCK  ADVISORY  WRITE 3251 00:1e:50 0 EOF", false},
        {"1: FLOCK  ADVISORY  WRITE 3251 00:1f:5 0 EOF", false},
        {"1: FLOCK  ADVISORY  WRITE 3251 01:1e:5 0 EOF", false},
        {"1: FLOCK  ADVISORY  WRITE 3251 00:1e:5x 0 EOF", false},
        {"1: FLOCK  ADVISORY  WRITE 3251 <none>:0 0 EOF", false},
        {"1: FLOCK", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::flockHeldIn(c.line, file), c.held) << c.line;
        // Among other lines, before and after.
        const std::string table = std::string("2: POSIX  ADVISORY  WRITE 9 08:01:77 0 EOF\n") +
                                  c.line + "\n3: FLOCK  ADVISORY  WRITE 9 fd:01:5 0 EOF\n";
        EXPECT_EQ(platform::flockHeldIn(table, file), c.held) << c.line;
    }
    EXPECT_TRUE(platform::flockHeldIn("1: FLOCK  ADVISORY  WRITE 1 fd:01:5 0 EOF",
                                      platform::LockedFile{0xfd, 0x01, 5}));
}

}  // namespace
}  // namespace quno
