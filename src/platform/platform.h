// The platform interface: the only seam between the common code and the operating system.
// Everything above src/platform talks to the OS through these declarations alone; each OS
// folder (linux/, win32/) implements exactly these contracts and nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/thread_annotations.h"

namespace quno::platform {

class Event;

// Time-outs of a serial port, in milliseconds. A transfer is bounded by its total time-out;
// a read with an interval time-out also ends once bytes have come and then none for that
// long (0: no interval time-out). There is no per-byte part.
struct PortTimeouts {
    uint32_t readTotalMs = 100;
    uint32_t writeTotalMs = 200;
    uint32_t readIntervalMs = 0;
};

// An open serial port. Destroying it closes the port.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Sets the total read and write time-outs for later transfers.
    virtual void setTimeouts(const PortTimeouts& timeouts) = 0;

    // Sets the sizes of the driver's input and output queues (a hint; may do nothing).
    virtual void setQueueSizes(uint32_t inputBytes, uint32_t outputBytes) = 0;

    // Empties the output and input queues. Aborts no transfer.
    virtual void purge() = 0;

    // Empties the input queue only: bytes received and not read yet are dropped, while bytes
    // written earlier and still on their way out are left to go. Aborts no transfer.
    virtual void discardInput() = 0;

    // Writes up to `length` bytes, returning once all were taken or the total write time-out
    // has run out since the call began. Returns the count taken (0..length). A vanished
    // device ends the write early with what was taken.
    virtual int write(const uint8_t* data, int length) = 0;

    // Reads up to `length` bytes, returning once they have all arrived, the total read
    // time-out has run out since the call began, or (with an interval time-out) bytes came
    // and then the line stayed quiet for the interval. Returns the count read (0..length);
    // bytes beyond the count are untouched. A vanished device ends the read early with what
    // arrived. Never blocks past the total time-out.
    virtual int read(uint8_t* buffer, int length) = 0;
};

// Why a port could not be opened.
enum class OpenError {
    None,    // it was opened
    Gone,    // nothing at the path (any more): the device left since it was listed
    Busy,    // another open file holds it (another program, or this one through another
             // open): the exclusive claim was refused
    Access,  // the system denies this process the port (no permission)
    Failed,  // anything else: the device would not take the line settings, a system error
};

// What opening a port gave: the port, or null and the reason.
struct PortOpening {
    std::unique_ptr<SerialPort> port;
    OpenError error = OpenError::None;
};

// Whether some open file holds a port's exclusive claim (the one openPort takes), as the
// system records it.
enum class PortClaimState {
    Free,     // the system records no holder
    Held,     // an open file holds it: another program's, or one of this process
    NotKnown  // the system keeps no record that can be read without opening the port
};

// One present device interface, as an enumeration pass sees it.
struct DeviceInterface {
    std::string interfacePath;  // what an instrument's identity keeps; compared byte for byte
    std::string openPath;       // what openSerialPort opens
    bool isInstrument = false;  // vendor 0x04D8, product 0x000A
    int comNumber = -1;         // -1 when the interface has none
    // The USB device's serial number as it reports it; empty when it has none. (Both texts
    // have initialisers so that a listing spelled out without them compiles warning-free.)
    std::string serialNumber{};
    // Where the device sits on the bus, stable across its restarts and replugs into the same
    // socket: the bus and port chain on Linux ("1-2.3"), the location path (or, without one,
    // the location information) on Windows. Empty when the system gives none.
    std::string location{};
};

// What looking up one interface by the path its port is opened by found.
enum class InterfaceLookup {
    Found,     // the interface was described
    Absent,    // listInterfaces would list no interface opened by that path
    NotKnown,  // the system could not tell: a listing has to tell instead
};

// The interface of `listing` whose openPath is `openPath`, byte for byte, into `out`: Found,
// or Absent when it holds none.
InterfaceLookup interfaceOpenedBy(const std::vector<DeviceInterface>& listing,
                                  const std::string& openPath, DeviceInterface& out);

class Platform;

// Looks the interface up in what `platform` lists (listInterfaces): the look-up of a platform
// with no cheaper one. NotKnown when the listing fails.
InterfaceLookup interfaceListedBy(Platform& platform, const std::string& openPath,
                                  DeviceInterface& out);

// What a device change did, as each backend reads it from the system's notification. An
// arrival is a device (or its port, or one of its interfaces) that came or changed and so may
// be the instrument; a departure is one that went; anything else (the system saying only that
// something in the device tree changed) is Other.
enum class DeviceChange { Arrived, Left, Other };

// Called on the notification thread once for every device change.
using DeviceChangeSink = std::function<void(DeviceChange change)>;

// The replaceable part of the platform: enumeration, opening, the pause and the clock the
// pauses are measured on. Tests derive from NativePlatform and override what they fake (a
// fake enumerator over pseudo-terminals, a recording pause, a clock that moves by the pauses);
// the library reaches it through current().
class Platform {
public:
    virtual ~Platform() = default;

    // Lists the present device interfaces of the USB device class into `out` (cleared
    // first). Returns false when the set of interfaces could not be obtained.
    virtual bool listInterfaces(std::vector<DeviceInterface>& out) = 0;

    // Looks up the present interface whose openPath is `openPath`, byte for byte, and
    // describes it into `out` exactly as listInterfaces would list it, without reading what
    // the system holds of the other devices: the cost of one device, however many are
    // attached. Absent only when listInterfaces would list none such; NotKnown when the
    // system gave no answer. Opens nothing. This one lists the interfaces and picks it out
    // (interfaceListedBy); a backend overrides it with a look-up of its own, so a platform
    // that derives from NativePlatform and lists other devices than the system's overrides
    // it again, with interfaceListedBy.
    virtual InterfaceLookup describeInterface(const std::string& openPath, DeviceInterface& out);

    // Opens the serial port at `path` for exclusive use, byte-transparent, with the default
    // time-outs. Gives null and the reason when it cannot be opened; Busy only when the
    // system refused the exclusive claim because another open file holds it.
    virtual PortOpening openPort(const std::string& path) = 0;

    // As openPort, without the reason.
    std::unique_ptr<SerialPort> openSerialPort(const std::string& path) {
        return openPort(path).port;
    }

    // Tells whether an open file holds the exclusive claim on the port at `path`, from what
    // the system records, without opening the port or sending anything: opening a port
    // raises its modem lines, which may reset the device behind it. Held also for a claim of
    // this process. NotKnown where the system keeps no such record (Windows), and when the
    // record cannot be read or `path` cannot be looked up.
    virtual PortClaimState portClaim(const std::string& path) = 0;

    // Pauses the calling thread for at least `ms` milliseconds; never returns early.
    virtual void sleepMs(uint32_t ms) = 0;

    // Pauses the calling thread for `ms` milliseconds unless `wake` cuts the pause short. Each
    // signal of `wake` during the pause is consumed and runs `onWake` on the calling thread;
    // when it answers true the pause ends there, otherwise it goes on until `ms` have passed
    // since it began (time spent in `onWake` counts). A signal left from before the call is
    // seen at once. Returns true when `onWake` ended the pause; never ends early otherwise.
    virtual bool pauseUnlessWoken(uint32_t ms, Event& wake,
                                  const std::function<bool()>& onWake) = 0;

    // The clock that the library's own waits made of pauses (the boot loader's 2 s answer
    // bound) are measured on, in microseconds; never goes back. Port time-outs run on the
    // port's own clock, not on this one.
    virtual uint64_t clockMicros() = 0;

    // Starts the notification thread, which calls `sink` once for every device change the
    // system reports, and for nothing else. Called at most once per load. Returns false when
    // the thread could not be started. The thread runs until the process ends.
    virtual bool startDeviceNotifications(DeviceChangeSink sink) = 0;
};

// The operating system's own platform.
class NativePlatform : public Platform {
public:
    bool listInterfaces(std::vector<DeviceInterface>& out) override;
    InterfaceLookup describeInterface(const std::string& openPath, DeviceInterface& out) override;
    PortOpening openPort(const std::string& path) override;
    PortClaimState portClaim(const std::string& path) override;
    void sleepMs(uint32_t ms) override;
    bool pauseUnlessWoken(uint32_t ms, Event& wake, const std::function<bool()>& onWake) override;
    uint64_t clockMicros() override;
    bool startDeviceNotifications(DeviceChangeSink sink) override;
};

// The platform in use: NativePlatform unless a test installed another.
Platform& current();

// Installs `replacement` (null restores the native one). Internal: not exported.
void setCurrentForTesting(Platform* replacement);

// Layers `overlay` over the platform in use (null takes it away): current() returns it from
// then on, and it reaches the platform beneath through underlying(). The trace observes every
// port opened, every pause and every device change this way. Internal: not exported.
void setOverlay(Platform* overlay);

// The platform beneath the overlay: NativePlatform unless a test installed another.
Platform& underlying();

// Monotonic clock in microseconds; never goes back.
uint64_t monotonicMicros();

// An unnamed event that resets automatically: a successful wait consumes the signal, and
// several signals before a wait count as one.
class Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void signal();
    void reset();
    // Waits up to `ms` milliseconds (kInfinite: no limit). True when signalled.
    bool wait(uint32_t ms);

    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A mutual-exclusion lock, not re-entrant. Satisfies BasicLockable (std::lock_guard).
class QUNO_CAPABILITY("mutex") Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void lock() QUNO_ACQUIRE();
    void unlock() QUNO_RELEASE();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A thread of the library.
//
// Operations a backend may lack: suspend() and terminate(). The Linux backend has neither
// (suspend() does nothing, terminate() returns false and ends nothing); the Win32 backend has
// both. The library suspends no thread of its own: a thread suspended inside the heap or a
// lock would hold it for every other. The monitor is stopped by its stop request, and
// forcing is only QUNOFree's last resort after the stop wait.
class Thread {
public:
    // Starts `body` on a new thread; returns null when it cannot be started. With
    // `suspended`, the thread waits for resume() before it runs `body`.
    static std::unique_ptr<Thread> start(std::function<void()> body, bool suspended = false);
    ~Thread();  // releases the handle; the thread runs on detached
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Pauses / resumes a running thread where the OS can; where it cannot (Linux), suspend()
    // does nothing and resume() only releases a thread started suspended.
    void suspend();
    void resume();

    // Waits up to `ms` milliseconds for the thread to end. True when it ended.
    bool waitForEnd(uint32_t ms);

    // Ends the thread by force where the OS can. True when it was ended; Linux never ends a
    // thread by force and returns false. Whatever the thread held stays held, so callers
    // use it only on a thread that cannot be holding apiLock.
    bool terminate();

    struct Impl;

private:
    explicit Thread(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quno::platform
