/*
 * Keeps one image as JSON behind a mutex, null meaning none, and words the messages about it.
 * hold() and forget() both go through set(), which publishes real changes only. get() returns a
 * copy, so a caller's image stays the same when another is held later.
 */
#include "ready_image.h"

#include "json_text.h"

namespace quno::serve {

using nlohmann::json;

json ReadyImage::get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return image_;
}

void ReadyImage::hold(json image) { set(std::move(image)); }

// A default-constructed json is null, the value for no image.
void ReadyImage::forget() { set(json()); }

// Published under the lock, so that the events come in the order of the changes.
void ReadyImage::set(json image) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Holding an equal image again, or forgetting when there is none, sends no event.
    if (image == image_) return;
    image_ = std::move(image);
    events_.publish("firmware", jsonText(json{{"firmware", image_}}));
}

std::string imageText(const json& image) {
    // The image must have "version" with two numbers and a "sha256" string; a null image must not
    // come here.
    const json& version = image["version"];
    std::string text = "firmware " + std::to_string(version[0].get<int>()) + "." +
                       std::to_string(version[1].get<int>()) + " (";
    const std::string name = image.value("name", std::string());
    if (!name.empty()) text += name + ", ";
    // Twelve digits of the hash are enough to recognize the image by.
    return text + "sha256 " + image["sha256"].get<std::string>().substr(0, 12) + "…)";
}

namespace {

// "QUNO-0001 at /dev/ttyACM4", or the port alone for an instrument without a serial number.
std::string instrumentText(const json& identity) {
    const std::string serial = identity.value("serial", std::string());
    const std::string port = identity.value("port", std::string());
    return serial.empty() ? port : serial + " at " + port;
}

}  // namespace

std::string loadedForAnother(const json& image, const json& driven) {
    // `driven` may be null, but `image` must carry its "instrument".
    return "nothing was burned: " + imageText(image) + " was loaded for " +
           instrumentText(image["instrument"]) + ", and " +
           (driven.is_object() ? "the instrument driven now is " + instrumentText(driven)
                               : std::string("no instrument is connected now")) +
           "; load it again for this one";
}

}  // namespace quno::serve
