// File names are bytes on Linux: the caller's name goes to the system as it is.
#include <sys/stat.h>

#include "platform/file_access.h"

namespace quno::platform {

std::optional<NativeFileName> fileNameFromNarrow(const char* name) {
    if (name == nullptr || *name == '\0') return std::nullopt;
    return NativeFileName(name);
}

std::optional<uint64_t> fileAttributeSize(const NativeFileName& name) {
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) return std::nullopt;
    if (!S_ISREG(status.st_mode)) return 0;
    return static_cast<uint64_t>(status.st_size);
}

std::FILE* openFileForReading(const NativeFileName& name) { return std::fopen(name.c_str(), "rb"); }

}  // namespace quno::platform
