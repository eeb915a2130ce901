#include "trace/trace_sink.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "trace/activity.h"
#include "trace/event_line.h"

namespace quno::trace {

namespace {

// A small number per thread, in the order threads first trace something: easier to follow
// than the system's thread ids.
int threadNumber() {
    static std::atomic<int> next{1};
    thread_local const int number = next.fetch_add(1);
    return number;
}

}  // namespace

TraceSink::TraceSink(std::unique_ptr<platform::TraceFile> file, std::string path)
    : path_(std::move(path)), file_(std::move(file)) {}

std::shared_ptr<TraceSink> TraceSink::open(std::unique_ptr<platform::TraceFile> file,
                                           std::string path) {
    auto sink = std::make_shared<TraceSink>(std::move(file), std::move(path));
    std::shared_ptr<TraceSink> self = sink;
    // The thread handle is released at once: the thread runs on detached, holding the sink.
    if (!platform::Thread::start([self] { self->writeLoop(); })) return nullptr;
    return sink;
}

void TraceSink::emit(uint64_t timeMicros, const std::string& body) {
    const int thread = threadNumber();
    const char* running = runningActivity();
    std::lock_guard<std::mutex> guard(mutex_);
    if (closing_ || failed_) return;
    if (queued_.size() + body.size() > kMaxQueuedBytes) {
        ++dropped_;
        ++droppedUnreported_;
        return;
    }
    EventLine head;
    head.number("n", nextNumber_++).number("t_us", timeMicros).number("thread", thread);
    if (running) head.text("in", running);
    // Only the first line of a batch wakes the writer; it gathers the rest for a moment.
    const bool wakeWriter = queued_.empty();
    queued_ += '{';
    queued_ += head.fields();
    queued_ += ',';
    queued_ += body;
    queued_ += "}\n";
    if (wakeWriter || queued_.size() >= kPromptWriteBytes) changed_.notify_all();
}

void TraceSink::writeLoop() {
    std::string batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(mutex_);
            writing_ = false;
            changed_.notify_all();
            changed_.wait(guard, [&] { return !queued_.empty() || closing_; });
            // One write for the lines of a few milliseconds, not one for each: the
            // exchanges that make them are not woken against a busy writer.
            changed_.wait_for(guard, std::chrono::milliseconds(kGatherMs), [&] {
                return closing_ || flushWanted_ || queued_.size() >= kPromptWriteBytes;
            });
            flushWanted_ = false;
            if (queued_.empty()) break;  // closing, nothing left
            if (droppedUnreported_ != 0) {
                // The writer fell behind: say how much is missing, in the file's own order.
                EventLine line;
                line.number("n", nextNumber_++)
                    .number("t_us", platform::monotonicMicros())
                    .text("event", "dropped")
                    .number("count", droppedUnreported_);
                queued_ += "{" + line.fields() + "}\n";
                droppedUnreported_ = 0;
            }
            batch.swap(queued_);
            writing_ = true;
        }
        const bool written = file_->write(batch.data(), batch.size());
        batch.clear();
        if (!written) {
            std::fprintf(stderr,
                         "quno_sdk: trace %s: cannot write any more (disk full, size "
                         "limit or reader gone); tracing stopped\n",
                         path_.c_str());
            std::lock_guard<std::mutex> guard(mutex_);
            failed_ = true;
            queued_.clear();
            break;
        }
    }
    std::lock_guard<std::mutex> guard(mutex_);
    writing_ = false;
    writerEnded_ = true;
    changed_.notify_all();
}

bool TraceSink::flush(uint32_t limitMs) {
    std::unique_lock<std::mutex> guard(mutex_);
    flushWanted_ = true;
    changed_.notify_all();
    return changed_.wait_for(guard, std::chrono::milliseconds(limitMs), [&] {
        return failed_ || writerEnded_ || (queued_.empty() && !writing_);
    });
}

void TraceSink::close(uint32_t limitMs) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (closing_) return;
        closing_ = true;
        changed_.notify_all();
    }
    // A writer stuck on a file that never takes its bytes is left behind with its own
    // reference to the sink.
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait_for(guard, std::chrono::milliseconds(limitMs), [&] { return writerEnded_; });
}

bool TraceSink::accepting() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return !closing_ && !failed_;
}

uint64_t TraceSink::dropped() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return dropped_;
}

}  // namespace quno::trace
