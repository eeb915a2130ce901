// --link PATH: a symbolic link kept pointing at the pseudo-terminal quno-sim serves on.
// Only such a link is ever replaced or removed: a path that holds anything else is refused.
#pragma once

#include <string>

namespace quno::tools {

// Throws std::invalid_argument when `path` exists and is not a link to a pseudo-terminal
// (/dev/pts/N), which an earlier quno-sim may have left.
void checkLinkPath(const std::string& path);

// Points `path` at `device`, replacing at once the link that was there. Throws
// std::runtime_error with the reason when the link cannot be made.
void pointLink(const std::string& path, const std::string& device);

// Removes `path` when it still points at `device`.
void removeLink(const std::string& path, const std::string& device);

}  // namespace quno::tools
