#include "terminal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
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

namespace quno::cli {

namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr int kStderr = 2;
// A signal's end is 128 + its number, as a shell reports a program that a signal killed.
constexpr int kSignalExitBase = 128;

// What the handler prints on an immediate end. Two slots, so that a message is composed in
// one while the handler may read the other; `current` names the finished one. The JSON
// object's exit code is the signal's, so the handler ends it.
struct EndMessage {
    char text[512] = "quno: interrupted\n";
    char json[640] = "";
};
std::array<EndMessage, 2> messages;
// The flags are lock-free atomics, not volatile sig_atomic_t: a signal may be handled on
// any of the tool's threads, and the atomics also order the texts written before them.
std::atomic<int> current{0};
static_assert(std::atomic<int>::is_always_lock_free);
bool jsonOutput = false;

std::atomic<int> shieldDepth{0};
std::atomic<int> interruptSeen{0};
std::atomic<int> signalSeen{0};
char shieldNote[256] = "";
char forcedNote[256] = "";
// The message slot in use before a named shield put its own in; restored when it ends.
volatile std::sig_atomic_t beforeShield = 0;

void writeAll(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const auto n = QUNO_WRITE(fd, text, static_cast<unsigned>(left));
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The exit code's digits and the object's end, without formatting in a handler.
void writeExitCode(int fd, int code) {
    char digits[8] = {static_cast<char>('0' + code / 100 % 10),
                      static_cast<char>('0' + code / 10 % 10),
                      static_cast<char>('0' + code % 10),
                      '}',
                      '\n',
                      '\0'};
    writeAll(fd, digits);
}

[[noreturn]] void endNow(int signal, const char* text, const char* json) {
    const int code = kSignalExitBase + signal;
    writeAll(kStderr, text);
    if (jsonOutput && json[0] != '\0') {
        writeAll(kStdout, json);
        writeExitCode(kStdout, code);
    }
    std::_Exit(code);
}

extern "C" void onInterrupt(int signal) {
    std::signal(signal, onInterrupt);  // some systems reset the handler on delivery
    if (shieldDepth > 0) {
        // A second signal during a named step ends the tool at once: the user insists.
        if (interruptSeen != 0 && forcedNote[0] != '\0')
            endNow(signal, forcedNote, messages[static_cast<std::size_t>(current)].json);
        if (interruptSeen == 0 && shieldNote[0] != '\0' && QUNO_ISATTY(kStderr))
            writeAll(kStderr, shieldNote);
        signalSeen = signal;
        interruptSeen = 1;
        return;
    }
    const EndMessage& message = messages[static_cast<std::size_t>(current)];
    endNow(signal, message.text, message.json);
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

void setInterruptActivity(const std::string& activity) {
    const std::string message = "interrupted " + activity;
    const int next = 1 - current;
    EndMessage& slot = messages[static_cast<std::size_t>(next)];
    std::snprintf(slot.text, sizeof slot.text, "quno: %s\n", message.c_str());
    std::snprintf(slot.json, sizeof slot.json,
                  "{\"error\":\"%s\",\"exit_code\":", jsonEscaped(message).c_str());
    current = next;
}

void catchInterrupts(bool json) {
    jsonOutput = json;
    setInterruptActivity("before anything was sent to the instrument");
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
#if defined(SIGHUP)
    // A closed terminal or a dropped SSH session: the same as Ctrl-C.
    std::signal(SIGHUP, onInterrupt);
#endif
}

int interruptExitCode() {
    return kSignalExitBase + (signalSeen != 0 ? static_cast<int>(signalSeen) : SIGINT);
}

InterruptShield::InterruptShield(const std::string& step) {
    if (shieldDepth == 0 && step.empty()) {
        shieldNote[0] = '\0';
        forcedNote[0] = '\0';
    } else if (shieldDepth == 0) {
        std::snprintf(shieldNote, sizeof shieldNote,
                      "\nquno: finishing %s first: it must not be cut (Ctrl-C again quits at "
                      "once, leaving it unfinished)\n",
                      step.c_str());
        std::snprintf(forcedNote, sizeof forcedNote,
                      "\nquno: interrupted again: %s was left unfinished\n", step.c_str());
        beforeShield = current;
        const std::string message = "interrupted again: " + step + " was left unfinished";
        EndMessage& slot = messages[static_cast<std::size_t>(1 - current)];
        std::snprintf(slot.text, sizeof slot.text, "quno: %s\n", message.c_str());
        std::snprintf(slot.json, sizeof slot.json,
                      "{\"error\":\"%s\",\"exit_code\":", jsonEscaped(message).c_str());
        current = 1 - current;
    }
#if defined(SIGPIPE)
    // Under a step that must finish, a reader that went away (a dropped session) makes writes
    // fail instead of ending the tool.
    if (shieldDepth == 0) std::signal(SIGPIPE, SIG_IGN);
#endif
    shieldDepth = shieldDepth + 1;
}

InterruptShield::~InterruptShield() {
    shieldDepth = shieldDepth - 1;
    if (shieldDepth == 0 && forcedNote[0] != '\0') {
        forcedNote[0] = '\0';
        current = beforeShield;
    }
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
