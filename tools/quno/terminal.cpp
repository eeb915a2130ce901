#include "terminal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#define QUNO_ISATTY _isatty
#define QUNO_WRITE _write
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#define QUNO_ISATTY isatty
#define QUNO_WRITE write
#endif

#include "stop_signals.h"

namespace quno::cli {

namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr int kStderr = 2;
// A signal's end is 128 + its number, as a shell reports a program that a signal killed.
constexpr int kSignalExitBase = 128;

// What an immediate end prints, and the state of the shields. Stop signals are taken on a
// thread of their own (stop_signals.h), so the action below is ordinary code that shares this
// with the tool's other threads under a lock.
struct EndMessage {
    std::string text = "quno: interrupted\n";
    std::string json;  // the JSON object up to its exit code, which the end adds
};
std::mutex stateMutex;
EndMessage message;
bool jsonOutput = false;
int shieldDepth = 0;
// The outermost shield's step; no name: an interrupt under it only sets the flag.
ShieldedStep shielded;

std::atomic<int> interruptSeen{0};
std::atomic<int> signalSeen{0};

void writeAll(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const auto n = QUNO_WRITE(fd, text, static_cast<unsigned>(left));
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

[[noreturn]] void endNow(int signal, const std::string& text, const std::string& json) {
    const int code = kSignalExitBase + signal;
    writeAll(kStderr, text.c_str());
    if (jsonOutput && !json.empty()) {
        const std::string object = json + std::to_string(code) + "}\n";
        writeAll(kStdout, object.c_str());
    }
    std::_Exit(code);
}

// JSON string content: the activity texts are the tool's own, so quotes and backslashes
// are all that need escaping.
std::string jsonEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string jsonErrorPrefix(const std::string& text) {
    return "{\"error\":\"" + jsonEscaped(text) + "\",\"exit_code\":";
}

// Said at the first interrupt under a named shield, on a terminal.
std::string shieldNote(const ShieldedStep& step) {
    const char* it = step.plural ? "they" : "it";
    return "quno: finishing " + step.name + " first: " + it +
           " must not be cut (Ctrl-C again quits at once, leaving " +
           (step.plural ? "them" : "it") + " unfinished)\n";
}

// A second signal during a named step ends the tool at once: the user insists. The end says
// where each part of the step stands, since nothing will tell it later.
[[noreturn]] void endInsisted(int signal) {
    const std::string line = "interrupted again: " + shielded.name +
                             (shielded.plural ? " were" : " was") + " left unfinished";
    const std::vector<std::string> standing =
        shielded.standing ? shielded.standing() : std::vector<std::string>{};
    std::string text = "\nquno: " + line + (standing.empty() ? "" : ":") + "\n";
    std::string joined;
    for (const std::string& part : standing) {
        text += "  " + part + "\n";
        joined += (joined.empty() ? ": " : "; ") + part;
    }
    endNow(signal, text, jsonErrorPrefix(line + joined));
}

void onInterrupt(int signal) {
    const std::lock_guard<std::mutex> lock(stateMutex);
    if (shieldDepth > 0) {
        if (interruptSeen != 0 && !shielded.name.empty()) endInsisted(signal);
        if (interruptSeen == 0 && !shielded.name.empty() && QUNO_ISATTY(kStderr)) {
            if (shielded.showNote) {
                shielded.showNote(shieldNote(shielded));
            } else {
                // On a line of its own, below a progress bar.
                writeAll(kStderr, ("\n" + shieldNote(shielded)).c_str());
            }
        }
        signalSeen = signal;
        interruptSeen = 1;
        return;
    }
    endNow(signal, message.text, message.json);
}

}  // namespace

bool stderrIsTerminal() { return QUNO_ISATTY(kStderr) != 0; }

int terminalColumns() {
    constexpr int kDefaultColumns = 80;
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const long value = std::strtol(columns, &end, 10);
        if (end != columns && *end == '\0' && value > 0 && value < 10000)
            return static_cast<int>(value);
    }
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO console;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &console))
        return console.srWindow.Right - console.srWindow.Left + 1;
#else
    struct winsize size {};
    if (::ioctl(kStderr, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    return kDefaultColumns;
}

bool terminalRedraws() {
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}
bool stdinIsTerminal() { return QUNO_ISATTY(kStdin) != 0; }

void useBinaryStandardStreams() {
#if defined(_WIN32)
    _setmode(kStdin, _O_BINARY);
    _setmode(kStdout, _O_BINARY);
#endif
}

namespace {

EndMessage endMessage(const std::string& what) {
    const std::string text = "interrupted " + what;
    return {"quno: " + text + "\n", jsonErrorPrefix(text)};
}

}  // namespace

void setInterruptActivity(const std::string& activity) {
    EndMessage next = endMessage(activity);
    const std::lock_guard<std::mutex> lock(stateMutex);
    message = std::move(next);
}

void catchInterrupts(bool json) {
    {
        const std::lock_guard<std::mutex> lock(stateMutex);
        jsonOutput = json;
    }
    setInterruptActivity("before anything was sent to the instrument");
    tools::onStopSignal(onInterrupt);
}

int interruptExitCode() {
    return kSignalExitBase + (signalSeen != 0 ? static_cast<int>(signalSeen) : SIGINT);
}

InterruptShield::InterruptShield(const std::string& step)
    : InterruptShield(ShieldedStep{step, false, nullptr, nullptr}) {}

InterruptShield::InterruptShield(ShieldedStep step) {
    const std::lock_guard<std::mutex> lock(stateMutex);
    if (shieldDepth == 0) shielded = std::move(step);
#if defined(SIGPIPE)
    // Under a step that must finish, a reader that went away (a dropped session) makes writes
    // fail instead of ending the tool.
    if (shieldDepth == 0) std::signal(SIGPIPE, SIG_IGN);
#endif
    ++shieldDepth;
}

InterruptShield::~InterruptShield() {
    const std::lock_guard<std::mutex> lock(stateMutex);
    --shieldDepth;
    if (shieldDepth == 0) shielded = ShieldedStep{};
#if defined(SIGPIPE)
    if (shieldDepth == 0) std::signal(SIGPIPE, SIG_DFL);
#endif
}

bool interrupted() { return interruptSeen != 0; }

void acknowledgeInterrupt() { interruptSeen = 0; }

void sleepUnlessInterrupted(uint32_t ms) {
    using namespace std::chrono;
    const auto end = steady_clock::now() + milliseconds(ms);
    while (!interrupted()) {
        const auto now = steady_clock::now();
        if (now >= end) return;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(end - now, milliseconds(10)));
    }
}

}  // namespace quno::cli
