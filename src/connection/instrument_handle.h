// QUNOInstrument: an instrument as the host holds it: one opened by QUNOOpenInstrument, which
// the handle owns, or the default instrument (QUNODefaultInstrument), which it only names.
#pragma once

#include <condition_variable>
#include <memory>

#include "core/instrument.h"
#include "core/instrument_identity.h"
#include "platform/thread_annotations.h"
#include "quno_sdk.h"

namespace quno {

// Counts the export calls running on one handle, so that QUNOCloseInstrument frees it only
// once they have returned, and refuses the calls that begin once the close has begun.
class HandleCalls {
public:
    // Counts a call in; false (not counted) once the close has begun.
    bool enter() {
        platform::Hold<platform::Mutex> guard(mutex_);
        if (closing_) return false;
        ++running_;
        return true;
    }
    void leave() {
        platform::Hold<platform::Mutex> guard(mutex_);
        --running_;
        // Under the mutex: the closer frees the handle (this object) as soon as it can take
        // the mutex after the count reached 0.
        if (running_ == 0) ended_.notify_all();
    }
    // Refuses the calls from now on.
    void beginClose() {
        platform::Hold<platform::Mutex> guard(mutex_);
        closing_ = true;
    }
    bool closing() {
        platform::Hold<platform::Mutex> guard(mutex_);
        return closing_;
    }
    // Waits until every call counted in has left.
    void waitForNone() {
        platform::Hold<platform::Mutex> guard(mutex_);
        while (running_ != 0) ended_.wait(mutex_);
    }

private:
    platform::Mutex mutex_;
    std::condition_variable_any ended_;
    int running_ QUNO_GUARDED_BY(mutex_) = 0;
    bool closing_ QUNO_GUARDED_BY(mutex_) = false;
};

}  // namespace quno

struct QUNOInstrument {
    // An instrument of its own, for an open.
    QUNOInstrument() : owned(std::make_unique<quno::Instrument>()), instrument(*owned) {}
    // The default instrument's handle.
    explicit QUNOInstrument(quno::Instrument& named) : instrument(named) {}

    bool isDefault() const { return owned == nullptr; }

    std::unique_ptr<quno::Instrument> owned;
    quno::Instrument& instrument;
    quno::InstrumentIdentity opened;  // who it is, as found when it was opened (not the default)
    quno::HandleCalls calls;
};

namespace quno {

// Runs `body` as one call on `handle` (null: `failure`): counted in, so that a close waits
// for it, or `failure` at once when the handle is being closed.
template <typename Result, typename Body>
Result asHandleCall(QUNOInstrument* handle, Result failure, Body&& body) {
    if (handle == nullptr || !handle->calls.enter()) return failure;
    struct Leave {
        HandleCalls& calls;
        ~Leave() { calls.leave(); }
    } leave{handle->calls};
    return body(handle->instrument);
}

}  // namespace quno
