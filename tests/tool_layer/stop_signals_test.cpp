// The tools' stop signals: taken on a thread of their own, whatever the others are doing.
#include "stop_signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace quno::tools {
namespace {

// The first of the action and the watchdog to answer is what the test sees.
std::promise<int> answer;
std::once_flag answered;
std::atomic<bool> done{false};
void answerWith(int value) {
    std::call_once(answered, [value] { answer.set_value(value); });
    done = true;
}
constexpr int kLost = -1;

// The tool's main thread waits in std::future::get, an untimed futex that no sanitizer's
// runtime sees: a signal handed to that thread by a handler would wait as long. The sender
// keeps the signal off itself, so that only the threads of the tool's own set-up could take
// it, and it answers for a lost signal after a minute.
TEST(StopSignals, TheActionRunsWhileTheMainThreadWaitsInAFutex) {
    holdStopSignals();
    std::future<int> result = answer.get_future();
    onStopSignal([](int signal) { answerWith(signal); });
    std::thread sender([] {
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
        ::kill(::getpid(), SIGINT);
        for (int i = 0; i < 600 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        answerWith(kLost);
    });
    EXPECT_EQ(result.get(), SIGINT);
    sender.join();
}

// Each in a fresh process: after a fork, only the forking thread runs, and the signal thread
// of a set-up made before is not there.
TEST(StopSignalsDeathTest, BeforeAnActionIsSetASignalEndsTheProcessAsUntaken) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            holdStopSignals();
            ::kill(::getpid(), SIGTERM);
            std::this_thread::sleep_for(std::chrono::seconds(60));
            std::_Exit(1);  // the signal was lost
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

// A shell starts a command in the background with SIGINT ignored; the tool takes it all the
// same, as Ctrl-C must reach it when it is brought to the foreground.
TEST(StopSignalsDeathTest, ASignalIgnoredByTheParentIsStillTaken) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::signal(SIGINT, SIG_IGN);
            onStopSignal([](int signal) { std::_Exit(100 + signal); });
            ::kill(::getpid(), SIGINT);
            std::this_thread::sleep_for(std::chrono::seconds(60));
            std::_Exit(1);  // the signal was lost
        },
        ::testing::ExitedWithCode(100 + SIGINT), "");
}

}  // namespace
}  // namespace quno::tools
