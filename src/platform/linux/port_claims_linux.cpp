// Whether another open file holds a port's claim, read from the kernel's table of file locks
// (/proc/locks) without opening the port: the claim every opener of this library takes is an
// exclusive flock, and the kernel lists each one with the file it is on.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/port_claims_linux.h"
#include "platform/platform.h"

namespace quno::platform {

namespace {

// "MAJ:MIN:INODE", major and minor in hex, the inode in decimal, as the kernel prints them.
bool parseLockedFile(const std::string& text, LockedFile& file) {
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos) return false;
    const std::string major = text.substr(0, first);
    const std::string minor = text.substr(first + 1, second - first - 1);
    const std::string inode = text.substr(second + 1);
    if (major.empty() || minor.empty() || inode.empty()) return false;
    char* end = nullptr;
    file.major = static_cast<uint32_t>(std::strtoul(major.c_str(), &end, 16));
    if (*end != '\0') return false;
    file.minor = static_cast<uint32_t>(std::strtoul(minor.c_str(), &end, 16));
    if (*end != '\0') return false;
    file.inode = std::strtoull(inode.c_str(), &end, 10);
    return *end == '\0';
}

}  // namespace

bool flockHeldIn(const std::string& procLocks, const LockedFile& file) {
    std::istringstream lines(procLocks);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        const std::vector<std::string> word{std::istream_iterator<std::string>(words),
                                            std::istream_iterator<std::string>()};
        // "N: FLOCK ADVISORY WRITE pid MAJ:MIN:INODE start end"; a waiter has "->" after N:.
        if (word.size() < 6 || word[1] != "FLOCK" || word[2] != "ADVISORY" || word[3] != "WRITE")
            continue;
        LockedFile locked;
        if (parseLockedFile(word[5], locked) && locked.major == file.major &&
            locked.minor == file.minor && locked.inode == file.inode)
            return true;
    }
    return false;
}

PortClaimState NativePlatform::portClaim(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return PortClaimState::NotKnown;
    std::ifstream table("/proc/locks");
    if (!table) return PortClaimState::NotKnown;
    const std::string text{std::istreambuf_iterator<char>(table), std::istreambuf_iterator<char>()};
    if (table.bad()) return PortClaimState::NotKnown;
    const LockedFile file{static_cast<uint32_t>(major(status.st_dev)),
                          static_cast<uint32_t>(minor(status.st_dev)),
                          static_cast<uint64_t>(status.st_ino)};
    return flockHeldIn(text, file) ? PortClaimState::Held : PortClaimState::Free;
}

}  // namespace quno::platform
