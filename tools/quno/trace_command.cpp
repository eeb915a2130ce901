// quno trace show FILE: a trace written by the library (QUNO_TRACE) printed for people, each
// request named by its kind and each answer told by what it carries. And --trace FILE: the
// same trace for one run of the tool.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "commands.h"
#include "data_files.h"
#include "exit_codes.h"
#include "replacing_file.h"
#include "trace/reading/frame_kinds.h"
#include "trace/reading/trace_events.h"
#include "trace/trace.h"

namespace quno::cli {

namespace {

// Filled while the command line is parsed and read later, when the command runs.
struct ShowOptions {
    std::string path;
    bool allBytes = false;
};

// At most this many bytes of a transfer are shown unless --all-bytes asks for every one.
constexpr std::size_t kShownBytes = 24;

// A transfer of 24 bytes is shown whole; one of 100 bytes shows its first 24 and then " ... (100
// bytes)", so the reader still learns the true length.
std::string shownBytes(const trace::Bytes& bytes, bool all) {
    if (all || bytes.size() <= kShownBytes) return trace::hexText(bytes);
    const trace::Bytes head(bytes.begin(), bytes.begin() + kShownBytes);
    return trace::hexText(head) + " ... (" + std::to_string(bytes.size()) + " bytes)";
}

// Microseconds in, milliseconds with one decimal out: 1540 gives "1.5 ms".
std::string millis(uint64_t micros) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(micros) / 1000.0);
    return text;
}

// A key the event lacks reads as 0, so an event with a missing field still prints; callers cannot
// tell the two cases apart.
int64_t numberOf(const trace::TraceEvent& event, const char* key) {
    const auto it = event.numbers.find(key);
    return it == event.numbers.end() ? 0 : it->second;
}

// Events must go through one printer in the order of the trace: a read is explained by the last
// write seen on the same port, which the printer remembers between calls.
class TracePrinter {
public:
    explicit TracePrinter(bool allBytes) : allBytes_(allBytes) {}

    // Chooses the wording by the event's name; write and read have helpers of their own because
    // they also show bytes. A name not handled here comes back unchanged, so an unfamiliar event
    // still gets a line.
    std::string describe(const trace::TraceEvent& event) {
        // Starts with a space, so it can follow a word directly.
        const std::string port = " port " + std::to_string(event.port);
        if (event.event == "trace")
            return "trace begins (format " + std::to_string(numberOf(event, "version")) + ")";
        if (event.event == "open")
            return "open" + port + " " + event.path + (event.ok ? "" : ": failed");
        if (event.event == "close") return "close" + port;
        if (event.event == "purge") return "purge" + port;
        if (event.event == "discard_input") return "input discarded" + port;
        if (event.event == "timeouts")
            return "time-outs" + port + ": read " + std::to_string(numberOf(event, "read_ms")) +
                   " ms, write " + std::to_string(numberOf(event, "write_ms")) + " ms";
        if (event.event == "queues")
            return "queue sizes" + port + ": in " + std::to_string(numberOf(event, "in_bytes")) +
                   ", out " + std::to_string(numberOf(event, "out_bytes"));
        if (event.event == "pause")
            return "pause " + std::to_string(numberOf(event, "ms")) + " ms (took " +
                   millis(event.durationMicros) +
                   (event.woken ? ", cut short by a device change)" : ")");
        if (event.event == "device_change") {
            // The fixed text takes 37 characters and two 64-bit values at most 16 hex digits each,
            // 69 in all, so 80 leaves room for the terminator.
            char text[80];
            std::snprintf(text, sizeof text, "device change (message 0x%04llx, wParam 0x%04llx)",
                          static_cast<unsigned long long>(numberOf(event, "message")),
                          static_cast<unsigned long long>(numberOf(event, "wparam")));
            return text;
        }
        if (event.event == "dropped")
            return std::to_string(numberOf(event, "count")) +
                   " events left out: the trace fell behind";
        if (event.event == "write") return write(event, port);
        if (event.event == "read") return read(event, port);
        return event.event;
    }

private:
    // Bytes moved over bytes asked for, then the outcome and the time taken: 5 bytes of 64 begin
    // with "5/64".
    std::string counts(const trace::TraceEvent& event) const {
        return std::to_string(event.moved) + "/" + std::to_string(event.asked) + " " +
               event.outcome + ", " + millis(event.durationMicros);
    }

    std::string write(const trace::TraceEvent& event, const std::string& port) {
        const trace::FrameKind kind = trace::requestKind(event.bytes);
        // Kept whatever the outcome of the write, and until the next write on this port, so an
        // answer spread over several reads is explained by the same request each time.
        lastRequest_[event.port] = kind.kind;
        return "write" + port + " " + kind.kind + (kind.detail.empty() ? "" : " " + kind.detail) +
               " (" + counts(event) + "): " + shownBytes(event.bytes, allBytes_);
    }

    // The account of the answer is left out when the read brought no bytes, when no write on this
    // port came before it, or when describeAnswer has nothing to say. The lookup uses find, not
    // [], so that a read adds no empty entry to the map.
    std::string read(const trace::TraceEvent& event, const std::string& port) const {
        std::string text = "read" + port + " (" + counts(event) + ")";
        if (event.bytes.empty()) return text;
        const auto request = lastRequest_.find(event.port);
        const std::string account = request == lastRequest_.end()
                                        ? ""
                                        : trace::describeAnswer(request->second, event.bytes);
        if (!account.empty()) text += " " + account;
        return text + ": " + shownBytes(event.bytes, allBytes_);
    }

    const bool allBytes_;
    std::map<uint64_t, std::string> lastRequest_;  // by port: what a read answers
};

// The file's lines, read whole: a regular file, a pipe, or standard input for "-". A folder
// or a device (/dev/null, /dev/zero) holds no trace.
std::vector<std::string> traceLines(const std::string& path, bool& endsCut) {
    std::FILE* file = stdin;
    if (path != "-") {
        struct stat status {};
        // Follows symbolic links, so a link to a folder or a device is refused like its target. A
        // pipe passes the checks below.
        if (::stat(path.c_str(), &status) != 0)
            throw CommandError(ExitCode::FileError,
                               "cannot read " + path + ": " + std::strerror(errno));
        if (S_ISDIR(status.st_mode))
            throw CommandError(ExitCode::FileError, path + " is a folder, not a trace file");
        // Checked before anything is read: /dev/zero has no end, and the loop below would gather
        // it into one ever longer line.
        if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
            throw CommandError(ExitCode::FileError, path + " is a device, not a trace file");
        file = std::fopen(path.c_str(), "rb");
        if (file == nullptr)
            throw CommandError(ExitCode::FileError,
                               "cannot read " + path + ": " + std::strerror(errno));
    }
    std::vector<std::string> lines;
    std::string line;
    char chunk[65536];
    std::size_t n;
    // A return of 0 means the end or an error; ferror tells them apart after the loop. A line may
    // run across two chunks, so its beginning stays in `line` from one round to the next.
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        for (std::size_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                lines.push_back(std::move(line));
                // A moved-from string has no guaranteed content; clearing it makes the next line
                // start empty.
                line.clear();
            } else {
                line += chunk[i];
            }
        }
    }
    // Both are taken before fclose, which ends the use of the stream and may change errno.
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    if (file != stdin) std::fclose(file);
    if (failed)
        throw CommandError(ExitCode::FileError,
                           "cannot read " + inputName(path) + ": " + std::strerror(error));
    // A last line without its newline: a run ended while writing it.
    endsCut = !line.empty();
    // "a\nb" gives the lines a and b with endsCut true; "a\nb\n" gives the same two lines with
    // endsCut false.
    if (endsCut) lines.push_back(std::move(line));
    return lines;
}

// Reads and parses the whole input before printing the first event, so nothing appears while a
// pipe is still being written. Problems with a line are kept in `cut` and told after the events.
void runShow(const Context& context, const ShowOptions& options) {
    const std::string name = inputName(options.path);
    bool endsCut = false;
    const std::vector<std::string> lines = traceLines(options.path, endsCut);
    // Each line is shown as it parses. A last line that does not and lacks its newline (a run
    // that ended while it was written) is named after the rest; any other is an error once
    // the events before it are shown.
    std::vector<trace::TraceEvent> events;
    // Empty when every line parsed. Otherwise it holds the message for the line that stopped the
    // parsing, with a leading '!' when that is an error and not just a cut last line.
    std::string cut;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Blank lines are skipped but still counted, so the line numbers in messages match the
        // file.
        if (lines[i].find_first_not_of(" \t\r") == std::string::npos) continue;
        try {
            events.push_back(trace::parseTraceLine(lines[i]));
        } catch (const trace::TraceFormatError& error) {
            const bool last = endsCut && i + 1 == lines.size();
            cut = "line " + std::to_string(i + 1);
            cut += last ? " is cut short" : " is no trace event";
            cut += " (";
            cut += error.what();
            cut += ")";
            if (!last) cut.insert(0, 1, '!');
            // Nothing after the first line that fails is parsed, even if it would be valid.
            break;
        }
    }
    // With `cut` set there is a more exact message to give, so a file whose very first line fails
    // goes on to the checks at the end.
    if (events.empty() && cut.empty())
        throw CommandError(ExitCode::FileError, name + " holds no trace events");
    TracePrinter printer(options.allBytes);
    const uint64_t start = events.empty() ? 0 : events.front().timeMicros;
    const Output output = context.output();
    for (const trace::TraceEvent& event : events) {
        // Times are shown relative to the first event. One stamped earlier than that shows 0,
        // because the unsigned subtraction would wrap to a huge number.
        const uint64_t since = event.timeMicros >= start ? event.timeMicros - start : 0;
        const std::string description = printer.describe(event);
        // Holds only the columns before the description, which is appended as a string and so is
        // not limited by this size. A very long event.running is cut here but stays whole in the
        // JSON.
        char text[160];
        std::snprintf(text, sizeof text, "%6llu %10.3f ms  thread %-2d %-22s ",
                      static_cast<unsigned long long>(event.number),
                      static_cast<double>(since) / 1000.0, event.thread,
                      event.running.empty() ? "-" : event.running.c_str());
        Json json = Json::object();
        json["n"] = event.number;
        json["time_ms"] = static_cast<double>(since) / 1000.0;
        json["thread"] = event.thread;
        json["in"] = event.running;
        json["event"] = event.event;
        json["text"] = description;
        output.result(json, text + description + "\n");
    }
    // Thrown only now, after the loop has put out the good events; substr(1) drops the '!' mark.
    if (!cut.empty() && cut[0] == '!')
        throw CommandError(ExitCode::FileError, name + " is no trace: " + cut.substr(1) +
                                                    "; the events before it are shown");
    // A cut last line gets a note only, and the command returns normally.
    if (!cut.empty())
        context.output().note("quno: " + name + ": " + cut +
                              ": a run that ended while writing it; the " +
                              std::to_string(events.size()) + " events before it are shown");
}

}  // namespace

// Only registers the option and the command. The callback stores the work in context.command for
// the caller to run, and it holds `context` by reference, so that must outlive the parsing.
void addTraceCommand(CLI::App& app, Context& context) {
    // Started as the option is read: the command runs with every transfer traced. A trace
    // asked for and not made fails the run (exit 6) before anything is sent.
    app.add_option_function<std::string>(
           "--trace",
           [](const std::string& path) {
               // The path is checked first because outputPathProblem can say what is wrong, while
               // trace::start only reports that it failed. "-" names no file and skips the check.
               if (path != "-") {
                   const std::string problem = tools::outputPathProblem(path);
                   if (!problem.empty())
                       throw CommandError(ExitCode::FileError, "--trace: " + problem);
               }
               if (!trace::start(path))
                   throw CommandError(ExitCode::FileError, "--trace: cannot trace into " + path);
           },
           "Write a trace of every transfer to FILE ('-': standard error), as QUNO_TRACE does")
        ->option_text("FILE");

    auto* trace = app.add_subcommand("trace", "Read a trace written with QUNO_TRACE or --trace");
    trace->require_subcommand(1);
    // Shared because the parser writes into these fields after this function has returned; the
    // copies of the pointer in the lambdas keep them alive until the command has run.
    auto options = std::make_shared<ShowOptions>();
    auto* show = trace->add_subcommand(
        "show", "Print a trace readably: every event, frames decoded by kind");
    show->add_option("FILE", options->path, "The trace file ('-': standard input)")->required();
    show->add_flag("--all-bytes", options->allBytes,
                   "Show every byte of each transfer (default: the first 24)");
    show->callback([&context, options] {
        context.command = [options](const Context& c) { runShow(c, *options); };
    });
}

}  // namespace quno::cli
