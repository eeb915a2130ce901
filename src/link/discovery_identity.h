// The identity of a candidate: how discovery orders the candidates it tries and how it knows
// an instrument again after its restart.
#pragma once

#include <string>
#include <vector>

#include "core/instrument_identity.h"
#include "platform/platform.h"

namespace quno {

InstrumentIdentity identityOf(const platform::DeviceInterface& present);

// Compares as people read: runs of digits as numbers, the rest byte by byte, so "1-2" comes
// before "1-10" and "1-2.3" before "1-2.10". Texts that differ only in leading zeros order
// by their length.
bool naturalLess(const std::string& a, const std::string& b);

// The order in which discovery tries candidates and in which attached instruments are
// listed: by location in natural order; interfaces without a location after all others, in
// the order the system listed them. Stable: equal locations keep the system's order.
void sortForDiscovery(std::vector<platform::DeviceInterface>& interfaces);

// True when `present` is the instrument `held` names, wherever it is plugged in now (a watch
// follows it to another socket): the same serial number where `held` has one; without one,
// the same location; without either, the same interface path. Decided from the listing
// alone, so nothing is opened or sent to tell.
bool isSameInstrument(const InstrumentIdentity& held, const platform::DeviceInterface& present);

// As isSameInstrument for an instrument that has not left its socket (a restart after a
// burn, a boot loader left there): the same serial number and the same location, each where
// `held` has one, so that a clone of its serial number in another socket is never taken for
// it; without either, the same interface path.
bool isSameInstrumentInPlace(const InstrumentIdentity& held,
                             const platform::DeviceInterface& present);

}  // namespace quno
