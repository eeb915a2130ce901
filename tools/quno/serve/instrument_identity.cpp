/*
 * Asks the driven instrument to identify itself, holding its Use meanwhile so that a pick waits
 * until the exchange is over.
 */
#include "instrument_identity.h"

#include "identity_query.h"

namespace quno::serve {

std::optional<FirmwareVersion> askFirmwareVersion(const ConnectionWatch& watch) {
    const ConnectionWatch::Use use = watch.use();
    const tool::IdentifyAnswer answer = tool::askIdentity(use.instrument());
    if (!answer.ok()) return std::nullopt;
    return FirmwareVersion{answer.firmware1(), answer.firmware2()};
}

}  // namespace quno::serve
