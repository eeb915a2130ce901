// The identify handshake.
#pragma once

namespace quno {

// Sends the identify request and reads the 64-byte DeviceInfoBlock into the library state.
// Returns 1 when a whole block with the instrument's signature arrived, else 0. Without a
// port, or when the request does not go out whole, the kept block is left as it was;
// otherwise it holds the answer (a short one followed by zeros). Blocks about 100 ms at most
// after the request went out.
int identifyInstrument();

}  // namespace quno
