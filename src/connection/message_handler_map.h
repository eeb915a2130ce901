// MessageHandlerMap: window message number -> handler. Written on the monitor thread, read on
// the notification thread; the mutex makes every lookup see an entry whole or not at all.
#pragma once

#include <cstdint>
#include <map>

#include "platform/thread_annotations.h"
namespace quno {

class Instrument;

// Runs for the instrument whose monitor's map holds it.
using MessageHandler = void (*)(Instrument& instrument, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);

class MessageHandlerMap {
public:
    // Sets the handler of `message`, creating the entry the first time. A null handler
    // takes it out while the entry stays.
    void setHandler(uint32_t message, MessageHandler handler) {
        platform::Hold<platform::Mutex> guard(mutex_);
        entries_[message] = handler;
    }

    // The handler of `message`, or null when there is no entry or it holds none. Inserts
    // nothing.
    MessageHandler find(uint32_t message) const {
        platform::Hold<platform::Mutex> guard(mutex_);
        auto it = entries_.find(message);
        return it == entries_.end() ? nullptr : it->second;
    }

    bool hasEntry(uint32_t message) const {
        platform::Hold<platform::Mutex> guard(mutex_);
        return entries_.count(message) != 0;
    }

private:
    mutable platform::Mutex mutex_;
    std::map<uint32_t, MessageHandler> entries_ QUNO_GUARDED_BY(mutex_);
};

}  // namespace quno
