/*
 * Admits one operation at a time, with busy_ as the gate. start() hands a job to the worker thread
 * through queued_ and queuedJob_, while runNow() runs it on the calling thread. Both paths meet in
 * execute(), which gives the job a Context to report through, turns its exceptions into a failed
 * status and clears busy_. mutex_ guards the shared state, but it is released while a job runs and
 * while events go out.
 */
#include "operation_runner.h"

namespace quno::serve {

using nlohmann::json;

namespace {

// Progress events come at most this often within a step, so that a read of thousands of
// pieces does not flood the page; a step's first and last report always go out.
constexpr std::chrono::milliseconds kProgressInterval{100};

}  // namespace

// Lives on execute()'s stack for a single job, so a job must not keep the reference after it
// returns.
class OperationRunner::Context final : public OperationContext {
public:
    explicit Context(OperationRunner& runner) : runner_(runner) {}

    void progress(const std::string& step, uint64_t done, uint64_t total) override {
        json snapshot;
        {
            std::lock_guard<std::mutex> lock(runner_.mutex_);
            json& status = runner_.status_;
            // A fresh status has no "step" and reads as the empty string, so the first named step
            // counts as new.
            const bool newStep = status.value("step", std::string()) != step;
            status["step"] = step;
            status["done"] = done;
            status["total"] = total;
            const auto now = std::chrono::steady_clock::now();
            // After an event at 0 ms, a report at 40 ms is not sent but one at 120 ms is. status_
            // is already updated either way, so status() shows the latest numbers.
            if (!newStep && done != total && now - runner_.lastPublished_ < kProgressInterval)
                return;
            runner_.lastPublished_ = now;
            snapshot = status;
        }
        runner_.publish(snapshot);
    }

    void keepData(std::vector<uint8_t> data, std::string fileName) override {
        // A second call within one operation replaces the data of the first.
        auto kept = std::make_shared<KeptData>(KeptData{std::move(data), std::move(fileName)});
        std::lock_guard<std::mutex> lock(runner_.mutex_);
        runner_.kept_ = std::move(kept);
    }

private:
    OperationRunner& runner_;
};

// The worker starts in the initializer list; worker_ is declared last, so the mutex, condition and
// flags it uses exist by then.
OperationRunner::OperationRunner(EventHub& events) : events_(events), worker_([this] { work(); }) {}

OperationRunner::~OperationRunner() {
    {
        // Set under the mutex, so the worker cannot miss it between testing its condition and
        // going to sleep. A job already queued is still run before the join returns.
        std::lock_guard<std::mutex> lock(mutex_);
        quitting_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

OperationRunner::Started OperationRunner::start(const std::string& kind, Job job) {
    Started started;
    json snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (busy_) {
            started.busyWith = status_.value("kind", std::string());
            return started;
        }
        // Taken when the job is queued, not when the worker picks it up, so a second request in
        // between is refused too.
        busy_ = true;
        started.started = true;
        started.id = nextId_++;
        queued_ = std::make_pair(started.id, kind);
        queuedJob_ = std::move(job);
        kept_.reset();
        status_ = json{{"id", started.id}, {"kind", kind}, {"state", "running"}};
        snapshot = status_;
    }
    publish(snapshot);
    changed_.notify_all();
    return started;
}

json OperationRunner::runNow(const std::string& kind, const Job& job, std::string& busyWith) {
    uint64_t id = 0;
    json snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A refusal returns null JSON. `busyWith` is not cleared when the job does run, so the
        // caller should pass it in empty.
        if (busy_) {
            busyWith = status_.value("kind", std::string());
            return json();
        }
        busy_ = true;
        id = nextId_++;
        kept_.reset();
        status_ = json{{"id", id}, {"kind", kind}, {"state", "running"}};
        snapshot = status_;
    }
    publish(snapshot);
    return execute(id, kind, job);
}

void OperationRunner::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quitting_ || queued_.has_value(); });
        if (!queued_) return;  // quitting with nothing left to run
        // A copy of the pair, so id and kind outlive the reset of queued_ below.
        const auto [id, kind] = *queued_;
        Job job = std::move(queuedJob_);
        queued_.reset();
        queuedJob_ = nullptr;
        // Released for the length of the job, so that status(), start() and the job's own progress
        // reports can take the mutex.
        lock.unlock();
        execute(id, kind, job);
        lock.lock();
    }
}

json OperationRunner::execute(uint64_t id, const std::string& kind, const Job& job) {
    Context context(*this);
    json final = {{"id", id}, {"kind", kind}};
    try {
        final["result"] = job(context);
        final["state"] = "done";
    } catch (const OperationFailed& failure) {
        // This handler precedes the one for std::exception, its base class, so the failure's
        // details reach the result.
        final["state"] = "failed";
        final["error"] = failure.what();
        final["result"] = failure.details();
    } catch (const std::exception& error) {
        final["state"] = "failed";
        final["error"] = std::string("unexpected error: ") + error.what();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The last progress stays in the final status: a job that fails at 3 of 8 in "erase" still
        // shows that. Jobs that reported none leave the keys out.
        for (const char* key : {"step", "done", "total"})
            if (status_.contains(key)) final[key] = status_[key];
        status_ = final;
        // Free before the end is told: a client that starts the next operation on hearing
        // of this one's end is not told that this one still runs.
        busy_ = false;
    }
    publish(final);
    // Returns this operation's own status; status_ may already belong to the next one.
    return final;
}

void OperationRunner::publish(const json& status) {
    events_.publish("operation", jsonText(status));
}

json OperationRunner::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

std::shared_ptr<const KeptData> OperationRunner::keptData() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
}

std::optional<std::string> OperationRunner::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!busy_) return std::nullopt;
    return status_.value("kind", std::string());
}

}  // namespace quno::serve
