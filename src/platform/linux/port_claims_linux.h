#pragma once

#include <cstdint>
#include <string>

namespace quno::platform {

// The file a claim is on, as the kernel's table of file locks names it: the device of the
// file system that holds the node (st_dev, not the node's own st_rdev) and its inode.
struct LockedFile {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint64_t inode = 0;
};

// True when `procLocks` (the text of /proc/locks) has a granted exclusive flock on `file`:
// a "FLOCK ADVISORY WRITE" line with its major:minor:inode. A waiter ("->") holds nothing,
// and other kinds of lock (POSIX, OFD, leases) are not the claim openPort takes.
bool flockHeldIn(const std::string& procLocks, const LockedFile& file);

}  // namespace quno::platform
