// The notification thread on Windows: a hidden top-level window whose procedure hands every
// WM_DEVICECHANGE to the sink as a device change. The system broadcasts WM_DEVICECHANGE to all top-level windows (a
// message-only window would not get it): "device nodes changed" for any change, and the
// arrival and removal of ports. Arrivals of USB device interfaces reach only windows that
// register for them, so the window registers for the USB device interface class: the
// instrument's arrival then comes as its own DBT_DEVICEARRIVAL.
#include <process.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/win32/module_pin.h"
#include "platform/win32/win32_headers.h"

#include <dbt.h>

namespace quno::platform {

namespace {

constexpr const char* kWindowClassName = "MsgMonitorWnd-QUNO";

// Set once, before the window thread starts; read on that thread only.
DeviceChangeSink gSink;

// Asks for the arrivals and removals of USB device interfaces at `window`. Kept until the
// process ends, as the window is. Without it the broadcasts still come, only the interface
// arrival does not, so a failure is not fatal.
void registerForUsbInterfaces(HWND window) {
    DEV_BROADCAST_DEVICEINTERFACE_A filter;
    ZeroMemory(&filter, sizeof filter);
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kUsbDeviceInterfaceClass;
    (void)RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

// The broadcast's event code: an arrival of a device, port or interface, its removal, or
// another event (a bare "device nodes changed", a query, a configuration change...).
DeviceChange deviceChangeOfEvent(WPARAM event) {
    switch (event) {
        case DBT_DEVICEARRIVAL: return DeviceChange::Arrived;
        case DBT_DEVICEREMOVECOMPLETE: return DeviceChange::Left;
        default: return DeviceChange::Other;
    }
}

LRESULT CALLBACK messageWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // No exception may unwind through the system's dispatch frames.
    try {
        if (message == WM_DEVICECHANGE && gSink) gSink(deviceChangeOfEvent(wParam));
    } catch (...) {
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Registers the class, makes the window (never shown) and pumps its messages until the
// process ends. Ends at once when the class or the window cannot be made.
unsigned __stdcall messageWindowLoop(void*) {
    // The process's executable, not this library, owns the class and the window.
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA windowClass;
    ZeroMemory(&windowClass, sizeof windowClass);
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = messageWindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(32512));      // IDI_APPLICATION
    windowClass.hIconSm = LoadIconA(nullptr, MAKEINTRESOURCEA(32512));    // IDI_APPLICATION
    windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = kWindowClassName;
    if (!RegisterClassExA(&windowClass)) return 0;

    HWND window = CreateWindowExA(0, kWindowClassName, "title", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                  instance, nullptr);
    if (!window) return 0;
    registerForUsbInterfaces(window);

    // GetMessageA answers -1 on failure: that ends the pump as well, instead of spinning.
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

}  // namespace

bool NativePlatform::startDeviceNotifications(DeviceChangeSink sink) {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return false;  // once per load
    gSink = std::move(sink);
    pinLibraryInMemory();
    unsigned id = 0;
    const uintptr_t handle = _beginthreadex(nullptr, 0, messageWindowLoop, nullptr, 0, &id);
    if (handle == 0) return false;
    CloseHandle(reinterpret_cast<HANDLE>(handle));  // the thread runs detached
    return true;
}

}  // namespace quno::platform
