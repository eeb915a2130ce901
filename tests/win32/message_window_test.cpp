// The notification thread: its hidden top-level window receives the system's device-change
// broadcasts and hands every message to the sink.
#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/win32_fake_device.h"

namespace quno::platform {
namespace {

struct Received {
    uint32_t message;
    uintptr_t wParam;
};

TEST(Win32Notifications, HiddenTopLevelWindowPassesBroadcastsToTheSink) {
    std::mutex mutex;
    std::vector<Received> received;
    std::atomic<DWORD> sinkThread{0};
    NativePlatform native;
    ASSERT_TRUE(native.startDeviceNotifications([&](uint32_t message, uintptr_t wParam, intptr_t) {
        sinkThread = GetCurrentThreadId();
        std::lock_guard<std::mutex> guard(mutex);
        received.push_back({message, wParam});
    }));

    HWND window = nullptr;
    for (int i = 0; i < 500 && !window; ++i) {
        window = FindWindowA("MsgMonitorWnd-QUNO", "title");
        if (!window) Sleep(10);
    }
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetParent(window), nullptr);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & WS_OVERLAPPEDWINDOW,
              static_cast<DWORD>(WS_OVERLAPPEDWINDOW));
    EXPECT_EQ(GetClassLongA(window, GCL_STYLE), static_cast<DWORD>(CS_DBLCLKS));
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId(), false);

    // DBT_DEVNODES_CHANGED, as the system sends it after a device came or went. The send
    // returns once every top-level window has handled it.
    DWORD_PTR result = 0;
    SendMessageTimeoutA(HWND_BROADCAST, WM_DEVICECHANGE, 0x0007, 0, SMTO_ABORTIFHUNG, 2000,
                        &result);
    {
        std::lock_guard<std::mutex> guard(mutex);
        bool deviceChange = false;
        for (const Received& r : received)
            deviceChange |= r.message == kWmDeviceChange && r.wParam == 7;
        EXPECT_TRUE(deviceChange);
        EXPECT_GT(received.size(), 1u) << "the sink sees every message, not only device changes";
    }
    EXPECT_EQ(sinkThread.load(), GetWindowThreadProcessId(window, nullptr));

    EXPECT_FALSE(native.startDeviceNotifications([](uint32_t, uintptr_t, intptr_t) {}))
        << "one notification thread per load";
}

}  // namespace
}  // namespace quno::platform
