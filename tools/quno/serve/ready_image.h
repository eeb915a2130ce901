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

    // {"size", "version", "sha256", "name", "blocks", "procedure", ...}, or null.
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

}  // namespace quno::serve
