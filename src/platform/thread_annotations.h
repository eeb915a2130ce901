// Clang's thread-safety attributes, and a mutex that carries them: what each lock guards is
// written on the data, and a clang build with -Wthread-safety checks every access against it.
// Other compilers see empty macros.
#pragma once

#include <mutex>

#if defined(__clang__)
#define QUNO_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define QUNO_THREAD_ATTRIBUTE(x)
#endif

#define QUNO_CAPABILITY(name) QUNO_THREAD_ATTRIBUTE(capability(name))
#define QUNO_SCOPED_CAPABILITY QUNO_THREAD_ATTRIBUTE(scoped_lockable)
#define QUNO_GUARDED_BY(lock) QUNO_THREAD_ATTRIBUTE(guarded_by(lock))
#define QUNO_ACQUIRE(...) QUNO_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define QUNO_RELEASE(...) QUNO_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define QUNO_REQUIRES(...) QUNO_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// On the few functions that implement a lock on top of one the analysis does not know.
#define QUNO_NO_THREAD_SAFETY_ANALYSIS QUNO_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace quno::platform {

// A std::mutex that the lock analysis knows as a lock.
class QUNO_CAPABILITY("mutex") Mutex {
public:
    void lock() QUNO_ACQUIRE() QUNO_NO_THREAD_SAFETY_ANALYSIS { mutex_.lock(); }
    void unlock() QUNO_RELEASE() QUNO_NO_THREAD_SAFETY_ANALYSIS { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// Holds a Mutex (or any lock with the same annotations) for its scope.
template <typename L>
class QUNO_SCOPED_CAPABILITY Hold {
public:
    explicit Hold(L& lock) QUNO_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    ~Hold() QUNO_RELEASE() { lock_.unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    L& lock_;
};

}  // namespace quno::platform
