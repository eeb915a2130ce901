/*
 * Builds closures that carry out one instrument operation when the runner calls them, and not
 * before. They keep the watch, and for a burn the readout, by reference, so both must outlive the
 * job. Inside a job a Use of the watch gives the handle for the library calls, and the library's
 * callbacks come back through a `user` pointer to a reporter object on the job's stack. A job ends
 * by returning its JSON result or by throwing OperationFailed, mostly with details as JSON. The
 * result of a firmware load later comes back as the image of a burn, which compares its
 * "instrument" with the one then driven.
 */
#include "instrument_jobs.h"

#include <filesystem>
#include <fstream>

#include "code_answers.h"
#include "code_texts.h"
#include "hex_text.h"
#include "instrument_identity.h"
#include "instrument_info.h"
#include "quno_sdk.h"
#include "ready_image.h"
#include "request_guard.h"
#include "sha256.h"
#include "transfer_runs.h"

namespace quno::serve {

using nlohmann::json;

namespace {

// Sizes the buffer, the read and the hex text in lcmStopJob alike.
constexpr uint32_t kCalibrationBytes = 24;

// A restarted instrument lost again after its burn is found by the watch within a few of its
// one-second searches; this bounds the wait for it.
constexpr std::chrono::seconds kReconnectLimit{20};

// Reports a transfer's progress to its operation, through the report's `user` pointer.
class TransferReports {
public:
    // The step names must stand in the order in which the library runs its transfers, since its
    // reports carry numbers but no names.
    TransferReports(OperationContext& context, std::vector<std::string> steps)
        : context_(context), runs_(std::move(steps)) {}

    static QUNOProgressReport callback() { return &onReport; }
    const TransferRuns& runs() const { return runs_; }
    bool started() const { return started_; }

private:
    // The library takes a plain function, so the object travels as `user`. The call that is given
    // callback() must also be given a pointer to a TransferReports, as the cast back checks
    // nothing.
    static void QUNO_CALL onReport(void* user, uint32_t done, uint32_t total) {
        static_cast<TransferReports*>(user)->report(done, total);
    }
    void report(uint32_t done, uint32_t total) {
        // Set by the first report, whatever its numbers. A failing job reads it to tell a call
        // that broke off during a transfer from one that never began any.
        started_ = true;
        // The report goes to runs_ before its name is asked, so that the progress sent carries the
        // step this report belongs to.
        runs_.report(done, total);
        context_.progress(runs_.runName(), done, total);
    }

    OperationContext& context_;
    TransferRuns runs_;
    bool started_ = false;
};

// Collects what a burn reports: the stages in the order they came, which also go out as progress,
// and the final outcome, which is kept apart from them. It must live until the burn call has
// returned, and the job reads it after that.
class BurnReports {
public:
    explicit BurnReports(OperationContext& context) : context_(context) {}

    static QUNOBurnReport callback() { return &onReport; }
    const json& stages() const { return stages_; }
    bool sawOutcome() const { return sawOutcome_; }
    int32_t outcome() const { return outcome_; }

private:
    static void QUNO_CALL onReport(void* user, int32_t stage, int32_t value) {
        static_cast<BurnReports*>(user)->report(stage, value);
    }
    void report(int32_t stage, int32_t value) {
        // For this stage `value` is a result code and not a percentage, so it is neither listed as
        // a stage nor sent as progress.
        if (stage == QUNO_STAGE_OUTCOME) {
            sawOutcome_ = true;
            outcome_ = value;
            return;
        }
        const std::string name = stageName(stage);
        // Repeated reports of one stage make one entry: preparing, writing, writing, verifying
        // gives three names. A stage that comes back after another is listed again.
        if (stages_.empty() || stages_.back() != name) stages_.push_back(name);
        // A negative value counts as 0, since the cast to an unsigned type would turn -1 into
        // 18446744073709551615 of 100.
        context_.progress(name, static_cast<uint64_t>(value < 0 ? 0 : value), 100);
    }

    OperationContext& context_;
    json stages_ = json::array();
    bool sawOutcome_ = false;
    int32_t outcome_ = 0;
};

// Gives the place as the messages name it, such as "flash region 2".
std::string regionText(Space space, int region) {
    return std::string(space == Space::Flash ? "flash" : "memory-map") + " region " +
           std::to_string(region);
}

// A file of its own for the firmware image, since the loader reads a path; gone at the end.
class ImageFile {
public:
    explicit ImageFile(const std::vector<uint8_t>& bytes)
        : path_(std::filesystem::temp_directory_path() /
                ("quno-serve-image-" + makeToken() + ".bin")) {
        std::ofstream file(path_, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        // Closing flushes what is still buffered, so the test below also catches a disk that fills
        // up only then.
        file.close();
        if (!file) {
            // A constructor that throws gets no destructor call, so the partial file has to be
            // removed here.
            remove();
            throw OperationFailed("the image could not be stored for loading in " +
                                  path_.parent_path().string());
        }
    }
    ~ImageFile() { remove(); }
    // Two copies would share one path, and the first to go would delete the file under the other.
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    std::string path() const { return path_.string(); }

private:
    void remove() {
        // With an error code the removal does not throw for a file system error, which matters
        // because the destructor calls it too.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    std::filesystem::path path_;
};

QUNOStatus readRegion(const ConnectionWatch& watch, Space space, int region, uint8_t* bytes,
                      uint32_t count, TransferReports* reports) {
    const ConnectionWatch::Use use = watch.use();
    // Without a reporter both the callback and its `user` pointer are null. With one, both are
    // set, so onReport never gets a null object from here.
    const QUNOProgressReport report = reports != nullptr ? TransferReports::callback() : nullptr;
    return space == Space::Flash
               ? QUNOInstrumentSPIFlashReadEx(use.handle(), region, bytes, count, report, reports)
               : QUNOInstrumentMemMapReadEx(use.handle(), region, bytes, count, report, reports);
}

QUNOStatus writeRegion(const ConnectionWatch& watch, Space space, int region, const uint8_t* data,
                       uint32_t count, TransferReports& reports) {
    const ConnectionWatch::Use use = watch.use();
    const QUNOProgressReport report = TransferReports::callback();
    return space == Space::Flash
               ? QUNOInstrumentSPIFlashWriteEx(use.handle(), region, data, count, report, &reports)
               : QUNOInstrumentMemMapWriteEx(use.handle(), region, data, count, report, &reports);
}

}  // namespace

// The buffer is handed over for download only after a successful read. A failed one throws first,
// and its partly filled bytes go with the job.
OperationRunner::Job readRegionJob(const ConnectionWatch& watch, Space space, int region,
                                   uint32_t count) {
    return [&watch, space, region, count](OperationContext& context) {
        std::vector<uint8_t> bytes(count);
        TransferReports reports(context, {"read"});
        const QUNOStatus status = readRegion(watch, space, region, bytes.data(), count, &reports);
        if (status != QUNO_STATUS_OK)
            throw OperationFailed("the read of " + regionText(space, region) +
                                      " failed: " + tool::statusMessage(status),
                                  json{{"status", statusAnswer(status)}});
        // Region 2 gives a file name that ends in "-region2.bin".
        context.keepData(std::move(bytes), std::string(spaceName(space)) + "-region" +
                                               std::to_string(region) + ".bin");
        return json{{"space", spaceName(space)}, {"region", region}, {"count", count}};
    };
}

// The job owns the bytes it writes, so they last until it has run, whatever becomes of the
// caller's. On failure the result still goes with the error, with "verified" false and the status
// added.
OperationRunner::Job writeRegionJob(const ConnectionWatch& watch, Space space, int region,
                                    std::vector<uint8_t> data) {
    return [&watch, space, region, data = std::move(data)](OperationContext& context) {
        const auto count = static_cast<uint32_t>(data.size());
        TransferReports reports(context, {"erase", "write", "read-back"});
        const QUNOStatus status = writeRegion(watch, space, region, data.data(), count, reports);
        json result = {{"space", spaceName(space)},
                       {"region", region},
                       {"count", count},
                       {"verified", status == QUNO_STATUS_OK}};
        if (status == QUNO_STATUS_OK) return result;
        result["status"] = statusAnswer(status);
        // A mismatch gets words of its own, because here the transfers ran and the content is
        // wrong. Other failures name the step they stopped in, if a transfer had begun.
        if (status == QUNO_STATUS_VERIFY)
            throw OperationFailed("verification failed: what was read back from " +
                                      regionText(space, region) + " differs from what was written",
                                  result);
        throw OperationFailed(
            "the write to " + regionText(space, region) + " failed" +
                (reports.started() ? " during its " + reports.runs().runName() + " step" : "") +
                ": " + tool::statusMessage(status),
            result);
    };
}

OperationRunner::Job lcmStartJob(const ConnectionWatch& watch) {
    return [&watch](OperationContext&) {
        QUNOStatus status = QUNO_STATUS_OK;
        {
            // The Use ends with this block, before the status is looked at; that is why `status`
            // is declared outside it.
            const ConnectionWatch::Use use = watch.use();
            status = QUNOInstrumentStartLCMCalibration(use.handle());
        }
        if (status != QUNO_STATUS_OK)
            throw OperationFailed(
                "the calibration could not be started: " + tool::statusMessage(status),
                json{{"status", statusAnswer(status)}});
        return json{{"calibrating", true}};
    };
}

OperationRunner::Job lcmStopJob(const ConnectionWatch& watch) {
    return [&watch](OperationContext& context) {
        {
            // One reporter covers the whole stop call, which stores the calibration through the
            // same three steps as a region write.
            TransferReports reports(context, {"erase", "write", "read-back"});
            QUNOStatus status = QUNO_STATUS_OK;
            {
                const ConnectionWatch::Use use = watch.use();
                status = QUNOInstrumentStopLCMCalibration(use.handle(), TransferReports::callback(),
                                                          &reports);
            }
            // The stop both ends the calibration and stores its data. A report having come means
            // that the storing had begun, so the message blames the flash and not the ending.
            if (status != QUNO_STATUS_OK)
                throw OperationFailed(
                    (reports.started() ? "the calibration data could not be stored in flash "
                                         "region 2: "
                                       : "the calibration could not be ended: ") +
                        tool::statusMessage(status),
                    json{{"status", statusAnswer(status)}});
        }
        // The stop stored the calibration bytes at the start of flash region 2: show them.
        uint8_t bytes[kCalibrationBytes] = {};
        // The Use above has ended, and readRegion takes its own. So short a read reports no
        // progress, hence the null reporter.
        const QUNOStatus status = readRegion(watch, Space::Flash, QUNO_CALIBRATION_REGION, bytes,
                                             kCalibrationBytes, nullptr);
        if (status != QUNO_STATUS_OK)
            throw OperationFailed(
                "the calibration was stored, but could not be read back for display: " +
                    tool::statusMessage(status),
                json{{"status", statusAnswer(status)}});
        return json{
            {"calibrating", false},
            {"calibration", tool::hexText(bytes, kCalibrationBytes, tool::HexStyle::Packed)}};
    };
}

// The result is what the burn route and firmwareBurnJob work from: the route matches a request
// against "sha256" and "version", and both compare "instrument". Renaming one of these fields
// breaks the burn.
OperationRunner::Job firmwareLoadJob(const ConnectionWatch& watch, std::vector<uint8_t> image,
                                     std::string name) {
    return [&watch, image = std::move(image), name = std::move(name)](OperationContext&) {
        // Stays until the job ends, so the path is valid throughout the load, and the file is
        // removed also when a step below throws.
        const ImageFile file(image);
        const ConnectionWatch::Use use = watch.use();
        // The firmware the instrument runs, as it identified last, bounds the image's size
        // and picks the burn's procedure.
        QUNOInstrumentInfo info = tool::emptyInstrumentInfo();
        // A successful call is not enough: a negative firmware1 also counts as not identified.
        if (QUNOInstrumentGetInfo(use.handle(), &info) != QUNO_STATUS_OK || info.firmware1 < 0)
            throw OperationFailed("the instrument has not identified: connect it first");
        int32_t version1 = 0;
        int32_t version2 = 0;
        const QUNOStatus status =
            QUNOInstrumentLoadBinFile(use.handle(), file.path().c_str(), &version1, &version2);
        if (status != QUNO_STATUS_OK) {
            const json failure = loadFailure(status);
            throw OperationFailed(failure["message"].get<std::string>(), json{{"load", failure}});
        }
        QUNOBurnPlan plan = {};
        // Filled in after the zeroing and before the call, so that the library gets the struct's
        // true size.
        plan.size = sizeof plan;
        if (QUNOInstrumentGetBurnPlan(use.handle(), &plan) != QUNO_STATUS_OK)
            throw OperationFailed("the image was loaded, but the library holds none to burn");
        const bool large = plan.procedure == QUNO_PROCEDURE_LARGE_IMAGE;
        // The load takes the file whole: the size loaded is the image's.
        return json{{"size", image.size()},
                    {"version", {version1, version2}},
                    {"sha256", sha256Hex(image.data(), image.size())},
                    {"name", name},
                    {"blocks", plan.blocks},
                    {"instrument", identityJson(info)},
                    {"instrument_firmware", {info.firmware1, info.firmware2}},
                    {"procedure", large ? "large image" : "boot loader"},
                    {"rewrites_flash_region3", large},
                    {"unburned_tail", plan.unburnedTail}};
    };
}

OperationRunner::Job firmwareBurnJob(ReadoutStream& readout, const ConnectionWatch& watch,
                                     json image) {
    return [&readout, &watch, image = std::move(image)](OperationContext& context) {
        // Static because the local struct below uses it, and a local struct cannot use its
        // function's automatic variables. The same text is thus given to stop and to clearReason.
        static const std::string kBurnReason = "a firmware burn is running";
        readout.stop(kBurnReason);
        // However the burn ends, the page is not told any more that one runs.
        struct ReasonClear {
            ReadoutStream& readout;
            ~ReasonClear() { readout.clearReason(kBurnReason); }
        } reasonClear{readout};
        // Taken before the burn, so that the wait further down starts from the state before the
        // restart and a connection made meanwhile is not overlooked.
        uint64_t connections = watch.connections();
        BurnReports reports(context);
        int32_t returned = 0;  // a burn outcome or a QUNOStatus
        {
            const ConnectionWatch::Use use = watch.use();
            // The default instrument's watch may have found another instrument since the
            // load: the image was checked against the one it was loaded for.
            const json now = watch.driven();
            // Compared only once the Use is held, and before anything is written. The route's own
            // check ran before this job started and cannot stand in for it.
            if (!sameInstrument(now, image["instrument"]))
                throw OperationFailed(loadedForAnother(image, now), json{{"image", image}});
            returned = QUNOInstrumentBurnBinFile(use.handle(), BurnReports::callback(), &reports);
        }
        // The outcome comes as the last report and as the result; they agree.
        const int32_t code = reports.sawOutcome() ? reports.outcome() : returned;
        // Built before the outcome is judged, so that a failed burn also shows its stages and the
        // image it was given.
        json result = {
            {"outcome", burnOutcome(code)}, {"stages", reports.stages()}, {"image", image}};
        if (code != QUNO_BURN_OK)
            throw OperationFailed(result["outcome"]["message"].get<std::string>(), result);

        // The burn opened the restarted instrument again itself; should it have been lost
        // since, its watch finds it.
        const auto deadline = std::chrono::steady_clock::now() + kReconnectLimit;
        // Asked at once, so an instrument that is still open and identified costs no wait.
        std::optional<FirmwareVersion> after = askFirmwareVersion(watch);
        while (!after && std::chrono::steady_clock::now() < deadline) {
            // Worked out anew in each round, so the rounds share one limit: if the first wait
            // takes 3 of the 20 seconds and no version follows, the next gets at most 17.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (!watch.waitConnected(connections, left)) break;
            // Renewed before the version is asked, so that a connection made during the question
            // still counts as new in the next wait.
            connections = watch.connections();
            after = askFirmwareVersion(watch);
        }
        // The burn has succeeded by now, so a version that cannot be had adds a warning and does
        // not fail the operation.
        if (after) {
            result["firmware_after"] = {after->major, after->minor};
        } else {
            result["warning"] =
                "the restarted instrument was not found again to ask for its version";
        }
        return result;
    };
}

}  // namespace quno::serve
