// Reading a file by the name a caller gave: the name as the system's file calls take it, the
// size from the file's attributes, and opening it for reading.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace quno::platform {

// A file name in the encoding of the system's file calls: UTF-16 on Windows, bytes on Linux.
#if defined(_WIN32)
using NativeFileName = std::wstring;
#else
using NativeFileName = std::string;
#endif

// A name given as a narrow string: in the ANSI code page on Windows (what the system's A
// calls take), the bytes as they are on Linux. Empty when it cannot be converted (a byte
// sequence the code page does not define) or is empty.
std::optional<NativeFileName> fileNameFromNarrow(const char* name);

#if defined(_WIN32)
// A name given as UTF-16. Names at or beyond the system's path limit are made absolute and
// get the \\?\ prefix, so that long paths open as well. Empty when the name is empty.
std::optional<NativeFileName> fileNameFromWide(const wchar_t* name);
#endif

// The file's size as its attributes give it, without opening the file. Empty when the
// attributes cannot be had (no such file); 0 for a directory or a device, which
// have no file size.
std::optional<uint64_t> fileAttributeSize(const NativeFileName& name);

// Opens the file for reading bytes; null when it cannot. The caller closes it.
std::FILE* openFileForReading(const NativeFileName& name);

}  // namespace quno::platform
