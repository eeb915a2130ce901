// A value shared between threads without apiLock: every access copies it whole under a
// small mutex, so a reader never sees half an update.
#pragma once

#include <utility>

#include "platform/thread_annotations.h"

namespace quno {

template <typename T>
class Guarded {
public:
    T get() const {
        platform::Hold<platform::Mutex> guard(mutex_);
        return value_;
    }

    void set(T value) {
        platform::Hold<platform::Mutex> guard(mutex_);
        value_ = std::move(value);
    }

    // Runs `change` on the value in place, under the mutex.
    template <typename F>
    auto update(F&& change) {
        platform::Hold<platform::Mutex> guard(mutex_);
        return change(value_);
    }

private:
    mutable platform::Mutex mutex_;
    T value_ QUNO_GUARDED_BY(mutex_){};
};

}  // namespace quno
