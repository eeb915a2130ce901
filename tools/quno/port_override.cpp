#include "port_override.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif
#endif

#include "connection.h"
#include "exit_codes.h"
#include "platform/platform.h"

namespace quno::cli {

namespace {

class PathPlatform final : public platform::NativePlatform, public PortOverride {
public:
    explicit PathPlatform(std::string path) : path_(std::move(path)) {
        platform::setCurrentForTesting(this);
    }
    ~PathPlatform() override { platform::setCurrentForTesting(nullptr); }

    // The device while its path exists (a pseudo-terminal's link that quno-sim moves to a
    // fresh one after a restart is followed). Windows' COM5 and interface paths are no files
    // that can be looked at: they are listed, and opening them tells.
    bool listInterfaces(std::vector<platform::DeviceInterface>& out) override {
        out.clear();
#if defined(_WIN32)
        const bool device = true;
#else
        std::error_code error;
        const bool device = std::filesystem::exists(path_, error);
#endif
        if (device) out.push_back({path_, openPath(), true, -1});
        return true;
    }
    // The system's look-up would describe another device than the listing above does.
    platform::InterfaceLookup describeInterface(const std::string& openPath,
                                                platform::DeviceInterface& out) override {
        return platform::interfaceListedBy(*this, openPath, out);
    }

private:
    // Windows opens COM10 and above only through the device namespace.
    std::string openPath() const {
#if defined(_WIN32)
        if (path_.rfind("COM", 0) == 0 && path_.size() > 4) return "\\\\.\\" + path_;
#endif
        return path_;
    }

    std::string path_;
};

// What makes `path` no serial device; empty when it may be one. Windows' COM names and
// interface paths are no files to look at: opening them tells.
std::string notASerialDevice(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return "";
#else
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::strerror(errno);
    if (S_ISDIR(status.st_mode)) return "it is a folder, not a serial device";
    if (S_ISREG(status.st_mode)) return "it is a regular file, not a serial device";
    if (!S_ISCHR(status.st_mode)) return "it is no serial device";
#if defined(__linux__)
    // The memory devices (/dev/null, /dev/zero, /dev/full, /dev/random) are no serial ports.
    // They are told by number, not opened: opening a real port toggles its control lines.
    constexpr unsigned kMemoryDevices = 1;
    if (major(status.st_rdev) == kMemoryDevices) return "it is a device but no serial port";
#endif
    return "";
#endif
}

// The listed port `path` names: the same text, the same file (a link to it), or on Windows
// its COM name; empty when none.
std::string listedPortOf(const std::string& path) {
    std::vector<QUNOInstrumentInfo> attached;
    try {
        attached = listInstruments();
    } catch (const CommandError&) {
        return "";
    }
    for (const QUNOInstrumentInfo& info : attached)
        if (path == info.port) return info.port;
    for (const QUNOInstrumentInfo& info : attached) {
        std::error_code error;
        if (std::filesystem::equivalent(path, info.port, error) && !error) return info.port;
        if (info.com >= 0 && path == "COM" + std::to_string(info.com)) return info.port;
    }
    return "";
}

}  // namespace

std::unique_ptr<PortOverride> usePort(CommonOptions& options) {
    const std::string& path = options.port;
    const std::string problem = notASerialDevice(path);
    if (!problem.empty())
        throw CommandError(ExitCode::NoInstrument, "no instrument at " + path + ": " + problem);
    options.portSelector = listedPortOf(path);
    if (!options.portSelector.empty()) return nullptr;
    if (!options.serial.empty() || !options.location.empty() || options.comNumber >= 0)
        throw CommandError(ExitCode::NoInstrument,
                           "no instrument matches: " + path +
                               " is no USB instrument the system lists, so it has no serial "
                               "number, location or COM number to match");
    return std::make_unique<PathPlatform>(path);
}

}  // namespace quno::cli
