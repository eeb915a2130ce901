#include "terminal.h"

#include <algorithm>
#include <array>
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
#else
#include <unistd.h>
#define QUNO_ISATTY isatty
#define QUNO_WRITE write
#endif

namespace quno::cli {

namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr int kStderr = 2;
constexpr int kInterruptedExit = 130;

// What the handler prints on an immediate end. Two slots, so that a message is composed in
// one while the handler may read the other; `current` names the finished one.
struct EndMessage {
    char text[512] = "quno: interrupted\n";
    char json[640] = "";
};
std::array<EndMessage, 2> messages;
volatile std::sig_atomic_t current = 0;
bool jsonOutput = false;

volatile std::sig_atomic_t shieldDepth = 0;
volatile std::sig_atomic_t interruptSeen = 0;
char shieldNote[256] = "";

void writeAll(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const auto n = QUNO_WRITE(fd, text, static_cast<unsigned>(left));
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

extern "C" void onInterrupt(int signal) {
    std::signal(signal, onInterrupt);  // some systems reset the handler on delivery
    if (shieldDepth > 0) {
        if (interruptSeen == 0 && shieldNote[0] != '\0' && QUNO_ISATTY(kStderr))
            writeAll(kStderr, shieldNote);
        interruptSeen = 1;
        return;
    }
    const EndMessage& message = messages[static_cast<std::size_t>(current)];
    writeAll(kStderr, message.text);
    if (jsonOutput) writeAll(kStdout, message.json);
    std::_Exit(kInterruptedExit);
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
    std::snprintf(slot.json, sizeof slot.json, "{\"error\":\"%s\",\"exit_code\":%d}\n",
                  jsonEscaped(message).c_str(), kInterruptedExit);
    current = next;
}

void catchInterrupts(bool json) {
    jsonOutput = json;
    setInterruptActivity("before anything was sent to the instrument");
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

InterruptShield::InterruptShield(const std::string& step) {
    if (shieldDepth == 0 && step.empty())
        shieldNote[0] = '\0';
    else if (shieldDepth == 0)
        std::snprintf(shieldNote, sizeof shieldNote,
                      "\nquno: finishing %s first: it must not be cut\n", step.c_str());
    shieldDepth = shieldDepth + 1;
}

InterruptShield::~InterruptShield() { shieldDepth = shieldDepth - 1; }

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
