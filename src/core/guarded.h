// A value shared between threads without ApiLock: every access copies it whole under a
// small mutex, so a reader never sees half an update.
#pragma once

#include <mutex>
#include <utility>

namespace quno {

template <typename T>
class Guarded {
public:
    T get() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return value_;
    }

    void set(T value) {
        std::lock_guard<std::mutex> guard(mutex_);
        value_ = std::move(value);
    }

    // Runs `change` on the value in place, under the mutex.
    template <typename F>
    auto update(F&& change) {
        std::lock_guard<std::mutex> guard(mutex_);
        return change(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace quno
