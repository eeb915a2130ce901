// The trace file on Windows: created with a protected DACL that grants its owner alone.
#include "platform/trace_file.h"
#include "platform/win32/win32_headers.h"

// After windows.h, which it builds on.
#include <sddl.h>

namespace quno::platform {

namespace {

class Win32TraceFile final : public TraceFile {
public:
    Win32TraceFile(HANDLE handle, bool owned) : handle_(handle), owned_(owned) {}
    ~Win32TraceFile() override {
        if (owned_) CloseHandle(handle_);
    }
    Win32TraceFile(const Win32TraceFile&) = delete;
    Win32TraceFile& operator=(const Win32TraceFile&) = delete;

    bool write(const char* data, std::size_t length) override {
        std::size_t done = 0;
        while (done < length) {
            DWORD written = 0;
            const DWORD chunk =
                static_cast<DWORD>(length - done > 0x10000 ? 0x10000 : length - done);
            if (!WriteFile(handle_, data + done, chunk, &written, nullptr) || written == 0)
                return false;
            done += written;
        }
        return true;
    }

private:
    HANDLE handle_;
    bool owned_;
};

// Full access for the file's owner (the "OWNER RIGHTS" SID), nothing inherited, no one else.
constexpr const char* kOwnerOnly = "D:P(A;;FA;;;OW)";

}  // namespace

std::unique_ptr<TraceFile> openTraceFile(const std::string& path, std::string& error) {
    if (path == "-") {
        HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
            error = "no standard error";
            return nullptr;
        }
        return std::make_unique<Win32TraceFile>(handle, false);
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kOwnerOnly, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        error = "cannot build its access list";
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ,
                                &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD failure = GetLastError();
    // The access list given to CreateFileA applies only to a file it creates: an existing one
    // gets it now, as the bytes of the instrument's memory may be private.
    const bool restricted =
        handle != INVALID_HANDLE_VALUE &&
        (failure != ERROR_ALREADY_EXISTS ||
         SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, descriptor));
    LocalFree(descriptor);
    if (handle == INVALID_HANDLE_VALUE) {
        error = "error " + std::to_string(failure);
        return nullptr;
    }
    if (!restricted) {
        error = "cannot make it owner-only";
        CloseHandle(handle);
        return nullptr;
    }
    return std::make_unique<Win32TraceFile>(handle, true);
}

}  // namespace quno::platform
