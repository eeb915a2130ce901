// What is running on this thread, for the trace: the export in progress, the monitor, or
// nothing. Set by the ABI boundary and by the monitor thread; read when a transfer is traced.
#pragma once

#include <atomic>

namespace quno::trace {

// True while a trace is being written. One relaxed load: what tracing costs when it is off.
extern std::atomic<bool> gTracing;
inline bool tracing() noexcept { return gTracing.load(std::memory_order_relaxed); }

// The name set by the outermost Activity of this thread; null when none is.
const char* runningActivity() noexcept;

// Names what the thread runs until the scope ends (the name must outlive it: a literal or a
// function name), unless an outer Activity named it already. While no trace is written it
// does nothing but test tracing().
class Activity {
public:
    explicit Activity(const char* name) noexcept;
    ~Activity();
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;

private:
    const char* previous_ = nullptr;
    bool active_ = false;
};

}  // namespace quno::trace
