// Events, the lock, threads, the pause and the clock on Linux.
#include <time.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace quno::platform {

// Setting the system's date does not move this clock, so differences between two readings are
// usable for deadlines. 2 s and 345678 ns give 2000345; the part below a microsecond is dropped.
uint64_t monotonicMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Sleeps until the deadline on the monotonic clock has passed: an interrupted or early
// wake-up sleeps again, so the pause is never shorter than asked.
void sleepAtLeastMs(uint32_t ms) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // Both parts are below one second, so a single carry is enough: 1500 ms from 10.7 s gives 11 s
    // and 1200000000 ns, which becomes 12 s and 200000000 ns. Without the carry the sleep call
    // would reject the time, and the loop below would never end.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // The deadline is absolute, so sleeping again after an interruption does not lengthen the
    // pause.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
    }
}

// ---- Event --------------------------------------------------------------------------------

struct Event::Impl {
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex. It remembers a signal sent before anyone waits; several signals before
    // one wait count as one.
    bool signalled = false;
};

Event::Event() : impl_(std::make_unique<Impl>()) {}
Event::~Event() = default;

// The flag is set under the mutex so that a waiter cannot miss it between its test and its sleep.
// One waiter is woken, since one wait uses the signal up.
void Event::signal() {
    {
        std::lock_guard<std::mutex> guard(impl_->mutex);
        impl_->signalled = true;
    }
    impl_->changed.notify_one();
}

void Event::reset() {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->signalled = false;
}

// True when a signal was consumed, false on a time-out. With 0 ms it only tests the flag. The
// predicate keeps a spurious wake-up from passing as a signal.
bool Event::wait(uint32_t ms) {
    std::unique_lock<std::mutex> guard(impl_->mutex);
    auto isSignalled = [this] { return impl_->signalled; };
    if (ms == kInfinite) {
        impl_->changed.wait(guard, isSignalled);
    } else if (!impl_->changed.wait_for(guard, std::chrono::milliseconds(ms), isSignalled)) {
        return false;
    }
    impl_->signalled = false;  // resets automatically: the wait consumes the signal
    return true;
}

// ---- Lock ---------------------------------------------------------------------------------

struct Lock::Impl {
    // Not recursive: a thread that holds the lock must not take it again.
    std::mutex mutex;
};

Lock::Lock() : impl_(std::make_unique<Impl>()) {}
Lock::~Lock() = default;
void Lock::lock() QUNO_NO_THREAD_SAFETY_ANALYSIS { impl_->mutex.lock(); }
void Lock::unlock() QUNO_NO_THREAD_SAFETY_ANALYSIS { impl_->mutex.unlock(); }

// ---- Thread -------------------------------------------------------------------------------

// Shared between the handle and the running thread, so either may go first.
struct ThreadShared {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;  // may run its body
    bool ended = false;
};

struct Thread::Impl {
    std::shared_ptr<ThreadShared> shared;
};

// The thread is detached and waits at a gate until `released` is set, so a suspended start runs
// nothing of the body before resume(). Null when the thread could not be created.
std::unique_ptr<Thread> Thread::start(std::function<void()> body, bool suspended) {
    auto shared = std::make_shared<ThreadShared>();
    // Needs no lock: the thread does not exist yet.
    shared->released = !suspended;
    try {
        std::thread([shared, body = std::move(body)] {
            {
                std::unique_lock<std::mutex> guard(shared->mutex);
                shared->changed.wait(guard, [&] { return shared->released; });
            }
            // Runs with the mutex free, so resume() and waitForEnd() are not blocked meanwhile. An
            // exception leaving the body would end the process.
            body();
            {
                std::lock_guard<std::mutex> guard(shared->mutex);
                shared->ended = true;
            }
            shared->changed.notify_all();
        }).detach();
    } catch (...) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->shared = std::move(shared);
    return std::unique_ptr<Thread>(new Thread(std::move(impl)));
}

Thread::Thread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Drops only the handle's share of the state; a running body carries on.
Thread::~Thread() = default;

// Linux cannot pause another thread; callers keep what they swap atomic instead.
void Thread::suspend() {}

// Opens the gate for good; later calls change nothing.
void Thread::resume() {
    {
        std::lock_guard<std::mutex> guard(impl_->shared->mutex);
        impl_->shared->released = true;
    }
    impl_->shared->changed.notify_all();
}

// True once the body has returned, false if the time runs out first. The end is marked before the
// thread destroys its captures, so these may briefly outlive a successful wait.
bool Thread::waitForEnd(uint32_t ms) {
    std::unique_lock<std::mutex> guard(impl_->shared->mutex);
    auto ended = [this] { return impl_->shared->ended; };
    if (ms == Event::kInfinite) {
        impl_->shared->changed.wait(guard, ended);
        return true;
    }
    return impl_->shared->changed.wait_for(guard, std::chrono::milliseconds(ms), ended);
}

// Always refuses, so a thread ends only by its body returning.
bool Thread::terminate() { return false; }

}  // namespace quno::platform
