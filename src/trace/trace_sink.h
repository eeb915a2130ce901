// Where traced events go: a bounded queue in memory, emptied into the trace file by a writer
// thread. emit() takes a small lock and copies a line; it never waits for the file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "platform/trace_file.h"

namespace quno::trace {

class TraceSink : public std::enable_shared_from_this<TraceSink> {
public:
    // Text queued beyond this is dropped (and counted) until the writer catches up.
    static constexpr std::size_t kMaxQueuedBytes = 8u << 20;
    // The writer gathers lines for this long after the first of a batch arrives, unless this
    // much is queued, a flush waits or the sink closes.
    static constexpr uint32_t kGatherMs = 5;
    static constexpr std::size_t kPromptWriteBytes = 256u << 10;

    // A sink writing to `file` (named `path` in messages). Its writer thread keeps it alive
    // until the thread ends, so a writer stuck on a file that takes nothing never runs on
    // freed memory. Null when the writer thread cannot be started.
    static std::shared_ptr<TraceSink> open(std::unique_ptr<platform::TraceFile> file,
                                           std::string path);
    TraceSink(std::unique_ptr<platform::TraceFile> file, std::string path);
    TraceSink(const TraceSink&) = delete;
    TraceSink& operator=(const TraceSink&) = delete;

    // Queues one event: `body` holds its own fields (`"event":"read",...`, no braces); the
    // sink puts the event number, `timeMicros`, the thread and what it runs in front.
    void emit(uint64_t timeMicros, const std::string& body);

    // Waits up to `limitMs` for the queue to be written. True when it was (or the file failed).
    bool flush(uint32_t limitMs);

    // Stops taking events, writes what is queued (up to `limitMs`) and ends the writer.
    void close(uint32_t limitMs);

    bool accepting() const;
    uint64_t dropped() const;

private:
    void writeLoop();

    const std::string path_;
    std::unique_ptr<platform::TraceFile> file_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string queued_;
    uint64_t nextNumber_ = 0;
    uint64_t dropped_ = 0;
    uint64_t droppedUnreported_ = 0;
    bool writing_ = false;  // the writer holds text taken from the queue
    bool closing_ = false;
    bool flushWanted_ = false;
    bool failed_ = false;
    bool writerEnded_ = false;
};

}  // namespace quno::trace
