#include "port_override.h"

#include <filesystem>
#include <system_error>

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

}  // namespace

std::unique_ptr<PortOverride> usePort(const std::string& path) {
    return std::make_unique<PathPlatform>(path);
}

}  // namespace quno::cli
