/*
 * One thread reads the instrument on a schedule and publishes each value, while the public methods
 * only change the state under mutex_ and wake it through changed_. The lock is released during the
 * instrument call, so the state can change meanwhile; run() then compares generation_ and running_
 * to decide whether the reading still counts. State events are published under the lock, which
 * keeps them in the order of the changes.
 */
#include "readout_stream.h"

#include "json_text.h"
#include "quno_sdk.h"

namespace quno::serve {

namespace {

// The reading's time of day, for a record that outlives the page: ms since 1970 (UTC).
int64_t wallClockMs() {
    // The system clock can be set while readouts run, so the schedule and "t" use the steady clock
    // instead.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The thread starts at once and sleeps until start(); thread_ is the last member, so the fields it
// reads are already built.
ReadoutStream::ReadoutStream(EventHub& events, const ConnectionWatch& watch)
    : events_(events), watch_(watch), thread_([this] { run(); }) {}

ReadoutStream::~ReadoutStream() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quitting_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void ReadoutStream::start(double rate) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
        rate_ = rate;
        // Lets run() tell a restart from the stream it was serving, even when running_ stayed true
        // throughout.
        ++generation_;
        readings_ = 0;
        failures_ = 0;
        failing_ = false;
        reason_.clear();
        origin_ = Clock::now();
        publishStatusLocked();
    }
    changed_.notify_all();
}

void ReadoutStream::stop(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second stop keeps the first one's reason and sends no event.
        if (!running_) return;
        running_ = false;
        reason_ = reason;
        publishStatusLocked();
    }
    changed_.notify_all();
}

void ReadoutStream::reset(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Unlike stop(), this goes on when nothing runs, because the counts and reason change even
        // then.
        running_ = false;
        readings_ = 0;
        failures_ = 0;
        failing_ = false;
        reason_ = reason;
        publishStatusLocked();
    }
    changed_.notify_all();
}

void ReadoutStream::clearReason(const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The comparison keeps a later stop's different reason from being wiped.
    if (running_ || reason_ != reason) return;
    reason_.clear();
    publishStatusLocked();
}

json ReadoutStream::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statusLocked();
}

json ReadoutStream::statusLocked() const {
    return json{{"running", running_},   {"rate", rate_},       {"readings", readings_},
                {"failures", failures_}, {"failing", failing_}, {"reason", reason_}};
}

// The caller holds mutex_; status() would lock it a second time, hence statusLocked().
void ReadoutStream::publishStatusLocked() { events_.publish("readout", jsonText(statusLocked())); }

void ReadoutStream::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // start() makes the first generation 1, so the first stream already counts as new.
    uint64_t generation = 0;
    Clock::time_point next;
    for (;;) {
        changed_.wait(lock, [this] { return quitting_ || running_; });
        if (quitting_) return;
        // A rate of 200 gives 5 ms, a rate of 0.1 gives 10 s; rate_ must not be zero here.
        const auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate_));
        if (generation != generation_) {  // a new start: read at once
            generation = generation_;
            next = Clock::now();
        }
        // Wait for the reading's time; a stop, restart or the end wakes the wait early.
        if (changed_.wait_until(
                lock, next, [&] { return quitting_ || !running_ || generation != generation_; }))
            continue;
        // Copied under the lock, since start() may set a new origin during the read.
        const Clock::time_point origin = origin_;
        lock.unlock();

        int32_t status[5] = {};
        double value = 0;
        QUNOStatus outcome = QUNO_STATUS_OK;
        {
            // The inner block ends this use of the connection before mutex_ is taken again.
            const ConnectionWatch::Use use = watch_.use();
            outcome = QUNOInstrumentReadValue(use.handle(), &status[0], &status[1], &status[2],
                                              &status[3], &status[4], &value);
        }
        const bool read = outcome == QUNO_STATUS_OK;
        // Taken after the reply, so it includes the time the readout took.
        const double t = std::chrono::duration<double, std::milli>(Clock::now() - origin).count();

        lock.lock();
        // A dropped reading counts neither as a reading nor as a failure.
        if (generation != generation_ || !running_) continue;  // stopped meanwhile: drop it
        if (read) {
            ++readings_;
            events_.publish(
                "reading",
                jsonText(json{{"t", t},
                              {"wall_ms", wallClockMs()},
                              {"status", {status[0], status[1], status[2], status[3], status[4]}},
                              {"value", value}}));
        } else {
            ++failures_;
        }
        // The page is told when replies stop or resume, and why they fail.
        const std::string reason = read ? "" : QUNOStatusText(outcome);
        // Repeated failures with the same reason send one event; the growing count goes out with
        // the next state event or status().
        if (failing_ != !read || reason_ != reason) {
            failing_ = !read;
            reason_ = reason;
            publishStatusLocked();
        }
        // Keep to the rate's schedule; when a readout took longer than a period (the
        // instrument was busy with a transfer), go on from now instead of catching up.
        next += period;
        const Clock::time_point now = Clock::now();
        // With a 5 ms period, a read due at 100 ms that ends at 112 ms leaves next at 105, already
        // past, so it moves to 112 and the next read follows at once.
        if (next < now) next = now;
    }
}

}  // namespace quno::serve
