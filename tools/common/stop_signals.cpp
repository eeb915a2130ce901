#include "stop_signals.h"

#include <atomic>
#include <csignal>
#include <mutex>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>

#include <cerrno>
#include <thread>
#endif

namespace quno::tools {

namespace {

std::atomic<StopAction> currentAction{nullptr};
static_assert(std::atomic<StopAction>::is_always_lock_free);
std::once_flag started;

#if defined(_WIN32)

BOOL WINAPI onConsoleEvent(DWORD event) {
    const StopAction action = currentAction.load();
    if (action == nullptr) return FALSE;  // the system's own end
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT: action(SIGINT); return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: action(SIGTERM); return TRUE;
        default: return FALSE;
    }
}

void startTaking() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

#else

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// No action yet: the signal does what it does by default, to this thread alone, which is the
// only one that lets it through.
void endAsUntaken(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(signal);
}

[[noreturn]] void takeSignals(sigset_t set) {
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        const StopAction action = currentAction.load();
        if (action == nullptr) {
            endAsUntaken(signal);
        } else {
            action(signal);
        }
    }
}

void startTaking() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A shell starts a command in the background with SIGINT ignored: the tool takes it all
    // the same, and so does a program it runs (an ignored signal stays ignored across exec).
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    // Never joined: it waits for as long as the process lives.
    std::thread([set] { takeSignals(set); }).detach();
}

#endif

}  // namespace

void holdStopSignals() { std::call_once(started, startTaking); }

void onStopSignal(StopAction action) {
    holdStopSignals();
    currentAction.store(action);
}

void releaseStopSignalsInChild() {
#if !defined(_WIN32)
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
#endif
}

}  // namespace quno::tools
