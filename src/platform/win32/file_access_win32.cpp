// File names on Windows: every name becomes UTF-16 once and goes to the W calls, so the size
// lookup and the open see the same file. A narrow name is converted from the ANSI code page,
// as the A calls convert it.
#include <cwchar>

#include "platform/file_access.h"
#include "platform/win32/win32_headers.h"

namespace quno::platform {

namespace {

// Full paths from this length on get the \\?\ prefix. Below MAX_PATH, as a directory's path
// must leave room for an 8.3 name in it.
constexpr std::size_t kLongPathFrom = MAX_PATH - 12;

bool startsWith(const NativeFileName& name, const wchar_t* prefix) {
    return name.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The name as the system opens it. A name whose full path is long becomes that full path
// with the prefix (which turns off the system's own completion of the name, hence the full
// path); every other name stays as given, so that relative names and device names keep
// their meaning.
NativeFileName reachable(NativeFileName name) {
    if (startsWith(name, L"\\\\?\\") || startsWith(name, L"\\\\.\\")) return name;
    const DWORD needed = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (needed <= kLongPathFrom) return name;  // 0 when there is no full path
    NativeFileName full(needed, L'\0');
    const DWORD written = GetFullPathNameW(name.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) return name;
    full.resize(written);
    if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace

std::optional<NativeFileName> fileNameFromNarrow(const char* name) {
    if (name == nullptr || *name == '\0') return std::nullopt;
    const int length = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (length <= 1) return std::nullopt;
    NativeFileName wide(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), length) != length)
        return std::nullopt;
    wide.resize(static_cast<std::size_t>(length) - 1);  // the terminating null
    return reachable(std::move(wide));
}

std::optional<NativeFileName> fileNameFromWide(const wchar_t* name) {
    if (name == nullptr || *name == L'\0') return std::nullopt;
    return reachable(NativeFileName(name));
}

std::optional<uint64_t> fileAttributeSize(const NativeFileName& name) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
    return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

std::FILE* openFileForReading(const NativeFileName& name) { return _wfopen(name.c_str(), L"rb"); }

}  // namespace quno::platform
