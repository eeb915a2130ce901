// Where a transfer reports how far it has come: (done, total) in bytes. Passed down each call,
// so every caller decides where its progress goes (the host's callback, a burn's stage).
#pragma once

#include <cstdint>
#include <functional>

#include "quno_sdk.h"

namespace quno {

// Empty: the progress goes nowhere.
using ProgressSink = std::function<void(uint32_t done, uint32_t total)>;

inline void report(const ProgressSink& progress, uint32_t done, uint32_t total) {
    if (progress) progress(done, total);
}

// An old export's ProgressCallback as an instrument call's report and its `user`, for the
// length of one call: a null callback reports nothing.
class ProgressRelay {
public:
    explicit ProgressRelay(ProgressCallback callback) : callback_(callback) {}
    ProgressRelay(const ProgressRelay&) = delete;
    ProgressRelay& operator=(const ProgressRelay&) = delete;

    QUNOProgressReport report() const { return callback_ != nullptr ? &relay : nullptr; }
    void* user() { return &callback_; }

private:
    static void QUNO_CALL relay(void* user, uint32_t done, uint32_t total) {
        (*static_cast<ProgressCallback*>(user))(done, total);
    }
    ProgressCallback callback_;
};

}  // namespace quno
