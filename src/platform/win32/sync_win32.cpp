// Events, the lock, threads, the pause and the clock on Windows.
#include <process.h>

#include <memory>

#include "platform/platform.h"
#include "platform/win32/module_pin.h"
#include "platform/win32/win32_headers.h"

#include <mmsystem.h>  // timeBeginPeriod

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace quno::platform {

// ---- Clock --------------------------------------------------------------------------------

uint64_t monotonicMicros() {
    static const uint64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
    // Whole seconds and the remainder apart, so the product cannot overflow.
    return ticks / frequency * 1000000u + ticks % frequency * 1000000u / frequency;
}

// ---- The pause ----------------------------------------------------------------------------

namespace {

// A waitable timer with sub-millisecond resolution, where the system has one (Windows 10
// 1803 and later); otherwise invalid.
class HighResolutionTimer {
public:
    HighResolutionTimer()
        : handle_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                         TIMER_ALL_ACCESS)) {}
    ~HighResolutionTimer() {
        if (handle_) CloseHandle(handle_);
    }
    HighResolutionTimer(const HighResolutionTimer&) = delete;
    HighResolutionTimer& operator=(const HighResolutionTimer&) = delete;

    bool valid() const { return handle_ != nullptr; }

    // Waits about `micros`; false when the timer could not be armed.
    bool wait(uint64_t micros) {
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(micros * 10);  // relative, in 100 ns units
        if (!SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE)) return false;
        return WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0;
    }

private:
    HANDLE handle_;
};

// Raises the system timer to 1 ms for as long as it lives. Without it Sleep(6) takes a
// whole default tick, about 15.6 ms.
class RaisedTimerResolution {
public:
    explicit RaisedTimerResolution(bool raise) : raised_(raise && timeBeginPeriod(1) == 0) {}
    ~RaisedTimerResolution() {
        if (raised_) timeEndPeriod(1);
    }
    RaisedTimerResolution(const RaisedTimerResolution&) = delete;
    RaisedTimerResolution& operator=(const RaisedTimerResolution&) = delete;

private:
    bool raised_;
};

}  // namespace

// Sleeps until `ms` have passed on the monotonic clock. Sleep and timers may wake a little
// early, so every wake-up is checked against the clock and the rest slept again.
void sleepAtLeastMs(uint32_t ms) {
    const uint64_t deadline = monotonicMicros() + uint64_t{ms} * 1000;
    HighResolutionTimer timer;
    RaisedTimerResolution resolution(!timer.valid());
    for (;;) {
        const uint64_t now = monotonicMicros();
        if (now >= deadline) return;
        const uint64_t remaining = deadline - now;
        if (timer.valid() && timer.wait(remaining)) continue;
        const uint64_t remainingMs = (remaining + 999) / 1000;  // never cut short
        Sleep(remainingMs > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<DWORD>(remainingMs));
    }
}

// ---- Event --------------------------------------------------------------------------------

struct Event::Impl {
    HANDLE handle;
};

// Unnamed, automatic reset, not signalled.
Event::Event()
    : impl_(std::make_unique<Impl>(Impl{CreateEventA(nullptr, FALSE, FALSE, nullptr)})) {}

Event::~Event() {
    if (impl_->handle) CloseHandle(impl_->handle);
}

void Event::signal() { SetEvent(impl_->handle); }
void Event::reset() { ResetEvent(impl_->handle); }

bool Event::wait(uint32_t ms) {
    static_assert(Event::kInfinite == INFINITE, "the contract's infinite wait is the system's");
    return WaitForSingleObject(impl_->handle, ms) == WAIT_OBJECT_0;
}

// ---- Lock ---------------------------------------------------------------------------------

struct Lock::Impl {
    CRITICAL_SECTION section;
};

Lock::Lock() : impl_(std::make_unique<Impl>()) { InitializeCriticalSection(&impl_->section); }
Lock::~Lock() { DeleteCriticalSection(&impl_->section); }
void Lock::lock() QUNO_NO_THREAD_SAFETY_ANALYSIS { EnterCriticalSection(&impl_->section); }
void Lock::unlock() QUNO_NO_THREAD_SAFETY_ANALYSIS { LeaveCriticalSection(&impl_->section); }

// ---- Thread -------------------------------------------------------------------------------

struct Thread::Impl {
    HANDLE handle;
};

namespace {

// Handed to the new thread, which owns it from then on.
struct ThreadStart {
    std::function<void()> body;
};

unsigned __stdcall runThread(void* parameter) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
    start->body();
    return 0;
}

}  // namespace

std::unique_ptr<Thread> Thread::start(std::function<void()> body, bool suspended) {
    std::unique_ptr<ThreadStart> record;
    std::unique_ptr<Impl> impl;
    try {
        record = std::make_unique<ThreadStart>(ThreadStart{std::move(body)});
        impl = std::make_unique<Impl>();
    } catch (...) {
        return nullptr;
    }
    pinLibraryInMemory();
    // The runtime's thread start, so the C runtime's per-thread state is set up for the body.
    unsigned id = 0;
    const uintptr_t handle =
        _beginthreadex(nullptr, 0, runThread, record.get(), suspended ? CREATE_SUSPENDED : 0, &id);
    if (handle == 0) return nullptr;
    static_cast<void>(record.release());  // the thread owns it now
    impl->handle = reinterpret_cast<HANDLE>(handle);
    return std::unique_ptr<Thread>(new Thread(std::move(impl)));
}

Thread::Thread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Thread::~Thread() { CloseHandle(impl_->handle); }

// SuspendThread only asks for the suspension; the thread may run on for a moment on another
// processor. Reading its context waits until it has really stopped.
void Thread::suspend() {
    if (SuspendThread(impl_->handle) == static_cast<DWORD>(-1)) return;
    CONTEXT context;
    ZeroMemory(&context, sizeof context);
    context.ContextFlags = CONTEXT_INTEGER;
    GetThreadContext(impl_->handle, &context);
}
void Thread::resume() { ResumeThread(impl_->handle); }

bool Thread::waitForEnd(uint32_t ms) {
    return WaitForSingleObject(impl_->handle, ms) == WAIT_OBJECT_0;
}

bool Thread::terminate() { return TerminateThread(impl_->handle, 0) != 0; }

}  // namespace quno::platform
