// The notification thread: its hidden top-level window receives the system's device-change
// broadcasts and hands each to the sink as the device change it stands for.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/win32_fake_device.h"

namespace quno::platform {
namespace {

TEST(Win32Notifications, HiddenTopLevelWindowPassesBroadcastsToTheSink) {
    std::mutex mutex;
    std::vector<DeviceChange> received;
    std::atomic<DWORD> sinkThread{0};
    NativePlatform native;
    ASSERT_TRUE(native.startDeviceNotifications([&](DeviceChange change) {
        sinkThread = GetCurrentThreadId();
        std::lock_guard<std::mutex> guard(mutex);
        received.push_back(change);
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
        EXPECT_NE(std::find(received.begin(), received.end(), DeviceChange::Other), received.end());
        received.clear();
    }

    // Each event code as the device change it stands for; messages other than
    // WM_DEVICECHANGE reach no sink. Sent to the window alone, each returns once handled.
    SendMessageA(window, WM_USER + 1, 0x8000, 0);
    SendMessageA(window, WM_DEVICECHANGE, 0x8000, 0);  // DBT_DEVICEARRIVAL
    SendMessageA(window, WM_DEVICECHANGE, 0x8004, 0);  // DBT_DEVICEREMOVECOMPLETE
    SendMessageA(window, WM_DEVICECHANGE, 0x8001, 0);  // DBT_DEVICEQUERYREMOVE
    SendMessageA(window, WM_DEVICECHANGE, 0x0018, 0);  // DBT_CONFIGCHANGED
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(received, (std::vector<DeviceChange>{DeviceChange::Arrived, DeviceChange::Left,
                                                       DeviceChange::Other, DeviceChange::Other}));
    }
    EXPECT_EQ(sinkThread.load(), GetWindowThreadProcessId(window, nullptr));

    EXPECT_FALSE(native.startDeviceNotifications([](DeviceChange) {}))
        << "one notification thread per load";
}

}  // namespace
}  // namespace quno::platform
