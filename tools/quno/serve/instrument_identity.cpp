/*
 * Reads the identity while a Use of the watch is held, and turns a failed answer into an empty
 * result with its reason rather than a throw.
 */
#include "instrument_identity.h"

#include "identity_query.h"

namespace quno::serve {

std::optional<FirmwareVersion> askFirmwareVersion(const ConnectionWatch& watch, std::string* why) {
    const ConnectionWatch::Use use = watch.use();
    const tool::IdentifyAnswer answer = tool::askIdentity(use.handle());
    if (!answer.ok()) {
        if (why != nullptr) *why = tool::identifyFailure(answer);
        return std::nullopt;
    }
    return FirmwareVersion{answer.firmware1(), answer.firmware2()};
}

}  // namespace quno::serve
