// One operation on the instrument at a time (a memory transfer, a calibration step, a
// firmware load or burn): a second one asked for while it runs is refused as busy. Long
// operations run on the runner's own thread and report progress and their end as
// "operation" events; short ones run on the caller's thread under the same rule.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "event_hub.h"
#include "json_text.h"

namespace quno::serve {

// An operation that did not succeed: `message` for the user, `details` added to its result.
class OperationFailed : public std::runtime_error {
public:
    explicit OperationFailed(const std::string& message,
                             nlohmann::json details = nlohmann::json::object())
        : std::runtime_error(message), details_(std::move(details)) {}
    const nlohmann::json& details() const { return details_; }

private:
    nlohmann::json details_;
};

// What a running operation reports through.
class OperationContext {
public:
    virtual ~OperationContext() = default;
    // Progress of the step `step` (e.g. "erase"): `done` of `total` units.
    virtual void progress(const std::string& step, uint64_t done, uint64_t total) = 0;
    // Keeps bytes the operation produced (a read) for download until the next operation.
    virtual void keepData(std::vector<uint8_t> data, std::string fileName) = 0;
};

struct KeptData {
    std::vector<uint8_t> bytes;
    std::string fileName;
};

class OperationRunner {
public:
    // Returns the operation's result, or throws OperationFailed.
    using Job = std::function<nlohmann::json(OperationContext&)>;

    explicit OperationRunner(EventHub& events);
    // Waits for a running operation to end (an instrument operation cannot be broken off).
    ~OperationRunner();
    OperationRunner(const OperationRunner&) = delete;
    OperationRunner& operator=(const OperationRunner&) = delete;

    struct Started {
        bool started = false;
        uint64_t id = 0;
        std::string busyWith;  // the running operation's kind, when not started
    };

    // Starts `job` on the runner's thread unless an operation runs.
    Started start(const std::string& kind, Job job);

    // Runs `job` on this thread unless an operation runs; its result or failure is in the
    // returned status (as status() gives it). `busyWith` is set when it did not run.
    nlohmann::json runNow(const std::string& kind, const Job& job, std::string& busyWith);

    // The running operation, or the last one: {"id", "kind", "state", "step", "done",
    // "total", "result" | "error"}; null before any.
    nlohmann::json status() const;

    // The data kept by the last operation, if any.
    std::shared_ptr<const KeptData> keptData() const;

    // The kind of the running operation, if one runs.
    std::optional<std::string> running() const;

private:
    class Context;
    void work();
    nlohmann::json execute(uint64_t id, const std::string& kind, const Job& job);
    void publish(const nlohmann::json& status);

    EventHub& events_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
    bool quitting_ = false;
    uint64_t nextId_ = 1;
    std::optional<std::pair<uint64_t, std::string>> queued_;  // id and kind of the job to run
    Job queuedJob_;
    nlohmann::json status_;
    std::chrono::steady_clock::time_point lastPublished_{};
    std::shared_ptr<const KeptData> kept_;
    std::thread worker_;
};

}  // namespace quno::serve
