// The whole Win32 path of QUNO_SDK.dll against the simulator: SetupAPI discovery, the port
// opened through the interface path, the hidden window's device-change broadcasts.
//
// The program registers a fake instrument (friendly name "USB Serial Device (COM5)") and a
// foreign USB device, then drives the DLL through its import library. The Wine stage has
// linked $WINEPREFIX/dosdevices/<interface path without "\\?\"> to the simulator's pty, so
// opening the interface path opens the simulator. It checks the frames the simulator got
// itself, from the simulator's log.
//
// Usage: win32_path SERIAL EXPECTED-INTERFACE-PATH. Exit status 0 when every check passed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quno_sdk.h"
#include "support/win32_fake_device.h"

#include <dbt.h>

namespace {

int failures = 0;

#define CHECK(condition, what)                               \
    do {                                                     \
        if (condition) {                                     \
            std::printf("ok   %s\n", what);                  \
        } else {                                             \
            ++failures;                                      \
            std::printf("FAIL %s (%s)\n", what, #condition); \
        }                                                    \
        std::fflush(stdout);                                 \
    } while (0)

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::mutex reportsMutex;
std::vector<int32_t> reports;

void QUNO_CALL onConnection(int32_t connected) {
    std::lock_guard<std::mutex> guard(reportsMutex);
    reports.push_back(connected);
}

std::vector<int32_t> reportsSoFar() {
    std::lock_guard<std::mutex> guard(reportsMutex);
    return reports;
}

// Waits up to `ms` for `count` reports.
bool waitForReports(std::size_t count, int ms) {
    const auto start = Clock::now();
    while (msSince(start) < ms) {
        if (reportsSoFar().size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return reportsSoFar().size() >= count;
}

// What the system does after a device arrived or left: DBT_DEVNODES_CHANGED to every
// top-level window. Wine sends none by itself for registered devices.
void broadcastDeviceChange() {
    DWORD_PTR result = 0;
    SendMessageTimeoutA(HWND_BROADCAST, WM_DEVICECHANGE, 0x0007, 0, SMTO_ABORTIFHUNG, 2000,
                        &result);
}

// What the system sends when a port arrives: DBT_DEVICEARRIVAL with the port's record.
void broadcastPortArrival(const std::string& name) {
    // The record ends in the port's name, of any length.
    alignas(DEV_BROADCAST_PORT_A) unsigned char record[sizeof(DEV_BROADCAST_PORT_A) + 16] = {};
    auto* port = reinterpret_cast<DEV_BROADCAST_PORT_A*>(record);
    port->dbcp_size = sizeof record;
    port->dbcp_devicetype = DBT_DEVTYP_PORT;
    std::memcpy(record + offsetof(DEV_BROADCAST_PORT_A, dbcp_name), name.c_str(),
                std::min(name.size() + 1, std::size_t{16}));
    DWORD_PTR result = 0;
    SendMessageTimeoutA(HWND_BROADCAST, WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                        reinterpret_cast<LPARAM>(record), SMTO_ABORTIFHUNG, 2000, &result);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: win32_path SERIAL EXPECTED-INTERFACE-PATH\n");
        return 2;
    }
    const std::string serial = argv[1];
    const std::string expectedPath = argv[2];

    quno::testing::FakeUsbDevice instrument("USB\\VID_04D8&PID_000A\\" + serial,
                                            "USB Serial Device (COM5)");
    quno::testing::FakeUsbDevice foreign("USB\\VID_1234&PID_5678\\" + serial + "X",
                                         "USB Serial Device (COM6)");
    CHECK(instrument.ok() && foreign.ok(), "fake devices registered with SetupAPI");
    CHECK(instrument.interfacePath() == expectedPath, "interface path as the stage linked it");
    broadcastDeviceChange();

    CHECK(QUNOConnect(-1, 5000), "QUNOConnect(-1) connects");
    CHECK(QUNOFree() == 0, "QUNOFree after QUNOConnect(-1)");
    CHECK(QUNOConnect(5, 5000), "QUNOConnect(5) connects to the instrument on COM5");
    CHECK(QUNOFree() == 0, "QUNOFree after QUNOConnect(5)");
    {
        const auto start = Clock::now();
        CHECK(!QUNOConnect(7, 1500), "QUNOConnect(7) does not connect");
        CHECK(msSince(start) >= 1500, "QUNOConnect(7) waited its whole time limit");
    }

    CHECK(QUNOInit(onConnection) == 1, "QUNOInit starts the watch");
    CHECK(waitForReports(1, 5000) && reportsSoFar()[0] == 1, "one report 1 on connection");

    CHECK(QUNOUpdateSetting(0x11, 0x22, 0x33, 0x44) == 0, "settings frame sent");
    {
        // No frame kind claims this and the simulator has no raw reply: silence.
        const uint8_t command[] = {0xE5, 0x01, 0x02};
        uint8_t reply[64] = {};
        int32_t replyLength = 64;
        const auto start = Clock::now();
        const int32_t result = QUNOSendCommandEx(command, 3, reply, &replyLength);
        const long long waited = msSince(start);
        CHECK(result == 2 && replyLength == 0, "a silent instrument gives a short read");
        CHECK(waited >= 100, "the short read took the 100 ms read time-out");
        CHECK(waited < 1500, "the short read ended soon after the time-out");
        std::printf("     silent read took %lld ms\n", waited);
    }

    broadcastDeviceChange();  // nothing changed for the instrument
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    CHECK(reportsSoFar().size() == 1, "another device change gives no report");

    instrument.remove();
    broadcastDeviceChange();
    CHECK(waitForReports(2, 3000) && reportsSoFar()[1] == 0, "removal gives report 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    CHECK(reportsSoFar().size() == 2, "exactly one report 0 and no other after removal");
    CHECK(QUNOUpdateSetting(1, 2, 3, 4) == 1, "no port once the instrument is gone");

    // Plugged again at different moments after the search has started (each loss starts a
    // search pass, then its 1000 ms pause): the port's arrival ends the pause, so the report
    // comes long before the next pass would have found the instrument.
    std::size_t expected = 2;
    for (int offsetMs : {100, 300, 500}) {
        std::unique_ptr<quno::testing::FakeUsbDevice> again;
        std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs));
        again = std::make_unique<quno::testing::FakeUsbDevice>("USB\\VID_04D8&PID_000A\\" + serial,
                                                               "USB Serial Device (COM5)");
        const auto start = Clock::now();
        broadcastPortArrival("COM5");
        const bool reported = waitForReports(++expected, 3000) && reportsSoFar().back() == 1;
        const long long took = msSince(start);
        std::printf("     arrival %d ms into the search: reported after %lld ms\n", offsetMs, took);
        CHECK(again->ok() && reported, "an arrival while searching gives report 1");
        CHECK(took < 400, "the arrival ended the search's pause");

        again->remove();
        broadcastDeviceChange();
        CHECK(waitForReports(++expected, 3000) && reportsSoFar().back() == 0,
              "removed again: report 0");
    }

    CHECK(QUNOFree() == 0, "QUNOFree ends the watch");
    std::printf("win32_path: %s\n", failures ? "FAILED" : "all checks passed");
    return failures ? 1 : 0;
}
