// A MinGW-built host as Qt's are: libgcc_s_dw2-1.dll is loaded before QUNO_SDK.dll. An
// exception thrown and caught inside the DLL must still be caught there. Connected to the
// simulator (firmware byte 14 is 3), QUNOLoadBinFile of the largest image the instrument
// takes, with the host holding all but small pieces of its address space, finds no room for
// the image (std::bad_alloc inside the DLL) and returns -4, and the process goes on.
//
// Usage: libgcc_host LIBGCC-DLL QUNO_SDK-DLL SERIAL, with the simulator behind the fake
// instrument's interface path as for win32_path. Exit status 0 when every check passed.
#include <cstdio>
#include <string>
#include <vector>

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

// The largest image an instrument with firmware byte 14 of 3 takes: its first 32 KiB and
// flash region 3.
constexpr LONGLONG kLargestImage = 0x1F0000;

// A sparse file of kLargestImage bytes in the temporary folder.
std::string makeLargestImageFile() {
    char folder[MAX_PATH];
    if (!GetTempPathA(sizeof folder, folder)) return {};
    const std::string path =
        std::string(folder) + "quno_large_" + std::to_string(GetCurrentProcessId()) + ".bin";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    DWORD ignored = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER size;
    size.QuadPart = kLargestImage;
    const bool ok = SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return ok ? path : std::string();
}

// Holds the process's free address space in blocks of 256 KiB and more, so that no piece
// large enough for the image is left; lets it go again when it goes.
class AddressSpaceHold {
public:
    AddressSpaceHold() {
        held_.reserve(65536);
        for (SIZE_T block = SIZE_T{256} << 20; block >= (SIZE_T{256} << 10); block /= 2)
            while (held_.size() < held_.capacity()) {
                void* taken = VirtualAlloc(nullptr, block, MEM_RESERVE, PAGE_NOACCESS);
                if (taken == nullptr) break;
                held_.push_back(taken);
            }
    }
    ~AddressSpaceHold() {
        for (void* taken : held_) VirtualFree(taken, 0, MEM_RELEASE);
    }
    AddressSpaceHold(const AddressSpaceHold&) = delete;
    AddressSpaceHold& operator=(const AddressSpaceHold&) = delete;

private:
    std::vector<void*> held_;
};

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

    const std::string path = makeLargestImageFile();
    if (path.empty()) return fail("no file of the largest image's size");
    int32_t version1 = -1, version2 = -1;
    int32_t result = 0;
    {
        const AddressSpaceHold hold;
        result = load(path.c_str(), &version1, &version2);
    }
    DeleteFileA(path.c_str());
    freeWatch();
    if (result != QUNO_LOAD_NO_MEMORY) {
        std::fprintf(stderr, "FAILED: QUNOLoadBinFile with no room for the image gave %ld\n",
                     static_cast<long>(result));
        return 1;
    }
    std::printf(
        "libgcc_host: the exception inside QUNO_SDK.dll was caught there, "
        "with libgcc_s_dw2-1.dll loaded first\n");
    return 0;
}
