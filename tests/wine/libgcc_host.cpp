// A MinGW-built host as Qt's are: libgcc_s_dw2-1.dll is loaded before QUNO_SDK.dll. An
// exception thrown and caught inside the DLL must still be caught there. Connected to the
// simulator (firmware byte 14 is 3, so no 1 MiB bound), QUNOLoadBinFile of a 2 GiB - 1 byte
// file finds no room for it in a 32-bit process (std::bad_alloc inside the DLL) and returns
// -4, and the process goes on.
//
// Usage: libgcc_host LIBGCC-DLL QUNO_SDK-DLL SERIAL, with the simulator behind the fake
// instrument's interface path as for win32_path. Exit status 0 when every check passed.
#include <cstdio>
#include <string>

#include "quno_sdk.h"
#include "support/win32_fake_device.h"

#include <winioctl.h>

namespace {

using ConnectFn = QUNO_BOOL(QUNO_CALL*)(int32_t, uint32_t);
using LoadFn = int32_t(QUNO_CALL*)(const char*, int32_t*, int32_t*);
using FreeFn = int32_t(QUNO_CALL*)(void);

template <typename Fn>
Fn resolve(HMODULE dll, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
}

// A sparse file of 2 GiB - 1 bytes in the temporary folder.
std::string makeHugeFile() {
    char folder[MAX_PATH];
    if (!GetTempPathA(sizeof folder, folder)) return {};
    const std::string path =
        std::string(folder) + "quno_huge_" + std::to_string(GetCurrentProcessId()) + ".bin";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    DWORD ignored = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER size;
    size.QuadPart = 0x7FFFFFFF;
    const bool ok = SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return ok ? path : std::string();
}

int fail(const char* what) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: libgcc_host LIBGCC-DLL QUNO_SDK-DLL SERIAL\n");
        return 2;
    }
    // Its own folder first for what it needs itself (libwinpthread-1.dll).
    if (!LoadLibraryExA(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
        return fail("libgcc_s_dw2-1.dll does not load");
    HMODULE dll = LoadLibraryA(argv[2]);
    if (!dll) return fail("QUNO_SDK.dll does not load");
    const auto connect = resolve<ConnectFn>(dll, "QUNOConnect");
    const auto load = resolve<LoadFn>(dll, "QUNOLoadBinFile");
    const auto freeWatch = resolve<FreeFn>(dll, "QUNOFree");
    if (!connect || !load || !freeWatch) return fail("an export is missing");

    quno::testing::FakeUsbDevice instrument(std::string("USB\\VID_04D8&PID_000A\\") + argv[3],
                                            "USB Serial Device (COM5)");
    if (!instrument.ok()) return fail("the fake instrument could not be registered");
    if (!connect(-1, 10000)) return fail("QUNOConnect did not connect to the simulator");

    const std::string path = makeHugeFile();
    if (path.empty()) return fail("no 2 GiB - 1 byte file");
    int32_t version1 = -1, version2 = -1;
    const int32_t result = load(path.c_str(), &version1, &version2);
    DeleteFileA(path.c_str());
    freeWatch();
    if (result != QUNO_LOAD_NO_MEMORY) {
        std::fprintf(stderr, "FAILED: QUNOLoadBinFile of 2 GiB - 1 bytes gave %ld\n",
                     static_cast<long>(result));
        return 1;
    }
    std::printf(
        "libgcc_host: the exception inside QUNO_SDK.dll was caught there, "
        "with libgcc_s_dw2-1.dll loaded first\n");
    return 0;
}
