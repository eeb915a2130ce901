/*
 * Writes an output file by filling a temporary file in the target's own folder and renaming it
 * over the target as the last step. replaceFile first asks isSpecial what the path names: a device
 * or pipe is opened and written directly, a folder is refused, and anything else takes the
 * temporary route, which differs between Windows and POSIX. Failures travel as errno values, kept
 * aside before cleanup can overwrite them, and fail turns them into exceptions. outputPathProblem
 * makes similar path tests early, without writing anything.
 */
#include "replacing_file.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quno::tools {

namespace {

// Takes the error as a number instead of reading errno, because callers may run remove, close or
// unlink first and those can change errno.
[[noreturn]] void fail(const std::string& path, int error) {
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
}

// The folder that holds `path` ("." for a bare name).
std::string folderOf(const std::string& path) {
#if defined(_WIN32)
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.rfind('/');
#endif
    if (slash == std::string::npos) return ".";
    // "/out.bin" has its last slash at 0; cutting there would give an empty name, so the root
    // itself is returned.
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

// Writes every byte to `file` and closes it; false with errno set when anything fails.
bool writeAndClose(std::FILE* file, const uint8_t* data, std::size_t size, bool sync) {
    // The first error is the one reported: fclose runs even after a failed write, to release the
    // stream, and may change errno, so the value is kept aside and put back at the end. With
    // `size` 0 nothing is written and `data` may be null.
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    int error = ok ? 0 : errno;
    if (ok && std::fflush(file) != 0) {
        ok = false;
        error = errno;
    }
#if !defined(_WIN32)
    // On the disk before the rename, so that a crash leaves the old file or the whole new one.
    if (ok && sync && ::fsync(::fileno(file)) != 0 && errno != EINVAL) {
        ok = false;
        error = errno;
    }
#else
    (void)sync;
#endif
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    errno = error;
    return ok;
}

// stat follows links, so a link to /dev/null counts as special. A path that cannot be examined,
// such as a missing one, gives false with `isFolder` false.
bool isSpecial(const std::string& path, bool& isFolder) {
    struct stat status {};
    isFolder = false;
    if (::stat(path.c_str(), &status) != 0) return false;
    isFolder = (status.st_mode & S_IFMT) == S_IFDIR;
    return (status.st_mode & S_IFMT) != S_IFREG && !isFolder;
}

}  // namespace

std::string outputPathProblem(const std::string& path) {
    bool isFolder = false;
    if (isSpecial(path, isFolder)) return "";
    if (isFolder) return path + " is a folder";
    const std::string folder = folderOf(path);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0)
        return "cannot write " + path + ": " + std::strerror(errno);
    if ((status.st_mode & S_IFMT) != S_IFDIR)
        return "cannot write " + path + ": " + std::strerror(ENOTDIR);
#if !defined(_WIN32)
    // Creating and renaming the temporary file change the folder, so its permissions matter here,
    // not the old file's.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "cannot write " + path + ": " + std::strerror(errno);
#endif
    return "";
}

void replaceFile(const std::string& path, const uint8_t* data, std::size_t size,
                 const std::string& name) {
    const std::string& said = name.empty() ? path : name;
    bool isFolder = false;
    if (isSpecial(path, isFolder)) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr || !writeAndClose(file, data, size, false)) fail(said, errno);
        return;
    }
    if (isFolder) fail(said, EISDIR);

#if defined(_WIN32)
    const std::string temporary = path + ".tmp" + std::to_string(_getpid());
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) fail(said, errno);
    if (!writeAndClose(file, data, size, true)) {
        const int error = errno;
        std::remove(temporary.c_str());
        fail(said, error);
    }
    if (!MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        std::remove(temporary.c_str());
        fail(said, EACCES);
    }
#else
    // Beside the file a symbolic link names, so that the rename replaces that file, not the link.
    std::string target = path;
    char resolved[4096];
    const ssize_t linked = ::readlink(path.c_str(), resolved, sizeof resolved - 1);
    if (linked > 0) {
        // readlink adds no terminator, hence the byte held back above. For a path that is missing
        // or no link it returns -1, and `target` stays `path`.
        resolved[linked] = '\0';
        // Relative link text counts from the link's folder: "out/fw.bin" linking to "../real.bin"
        // becomes "out/../real.bin".
        target = resolved[0] == '/' || folderOf(path) == "." ? std::string(resolved)
                                                             : folderOf(path) + "/" + resolved;
    }
    std::string temporary = folderOf(target) + "/.quno-XXXXXX";
    // mkstemp fills in the X's inside the string itself, so `temporary` then holds the real name
    // to rename or remove.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) fail(said, errno);
    // The permissions a new file gets (or the old file's), not mkstemp's owner-only ones.
    struct stat old {};
    mode_t mode;
    if (::stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives
        // 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    (void)::fchmod(fd, mode);
    std::FILE* file = ::fdopen(fd, "wb");
    // Until fdopen succeeds the descriptor must be closed here; afterwards the fclose in
    // writeAndClose closes it.
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        fail(said, error);
    }
    if (!writeAndClose(file, data, size, true)) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(said, error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(said, error);
    }
#endif
}

}  // namespace quno::tools
