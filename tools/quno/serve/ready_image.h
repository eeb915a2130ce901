// The firmware image a burn writes: the one loaded last, as its load answered, or none. A
// load that fails leaves none, even where the library still holds the image loaded before
// it, so that a burn never writes an image other than the one last asked for.
#pragma once

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "event_hub.h"

namespace quno::serve {

class ReadyImage {
public:
    explicit ReadyImage(EventHub& events) : events_(events) {}

    // {"size", "version", "sha256", "name", "blocks", "procedure", "instrument" (the one it
    // was loaded for), ...}, or null.
    nlohmann::json get() const;
    // Each change goes out as a "firmware" event, {"firmware": the image or null}.
    void hold(nlohmann::json image);
    void forget();

private:
    void set(nlohmann::json image);

    EventHub& events_;
    mutable std::mutex mutex_;
    nlohmann::json image_;
};

// "firmware 6.1 (image.bin, sha256 1a2b3c4d…)" for an image as ReadyImage holds it.
std::string imageText(const nlohmann::json& image);

// Why `image` is not burned into `driven` (an identity as identityJson gives it, or null): it
// was loaded for another instrument, whose size bound and burn procedure it was checked
// against.
std::string loadedForAnother(const nlohmann::json& image, const nlohmann::json& driven);

}  // namespace quno::serve
