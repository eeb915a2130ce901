// The raw commands: the host's bytes out, and, if asked, its count of reply bytes in.
#include <mutex>

#include "commands/commands.h"
#include "commands/result_code.h"
#include "core/library_state.h"
#include "link/resync.h"
#include "link/transfer.h"
#include "quno_sdk.h"

namespace quno {
namespace {

// Writes the command; QUNO_RESULT_OK when it went out whole. A link out of step is brought
// back first: what is queued then is what a failed typed exchange left, never a raw command's
// reply. When it cannot be, nothing is sent.
QUNOResult writeCommand(Instrument& instrument, const uint8_t* command, int32_t length)
    QUNO_REQUIRES(instrument.apiLock) {
    if (!readyToSend(instrument)) return QUNO_RESULT_SHORT;
    return transferResult(portWrite(instrument, command, length), length);
}

// A null command with a positive length, or a negative length, describes no buffer: sending
// it would read or write outside the host's memory. A command of no bytes sends nothing.
bool describesCommand(const uint8_t* command, int32_t length) {
    return length >= 0 && (command != nullptr || length == 0);
}

}  // namespace

bool describesRawCommand(const uint8_t* command, int32_t commandLength, const uint8_t* reply,
                         int32_t replyLength) {
    const bool wantsReply = reply != nullptr && replyLength != 0;
    return describesCommand(command, commandLength) && !(wantsReply && replyLength < 0);
}

bool describesRawCommand(const uint8_t* command, int32_t commandLength, const uint8_t* reply,
                         const int32_t* replyLength) {
    const bool wantsReply = reply != nullptr && replyLength != nullptr;
    return describesCommand(command, commandLength) && !(wantsReply && *replyLength < 0);
}

int32_t sendCommand(Instrument& instrument, const uint8_t* command, int32_t commandLength,
                    uint8_t* reply, int32_t replyLength) {
    if (!describesRawCommand(command, commandLength, reply, replyLength)) return QUNO_RESULT_SHORT;
    const bool wantsReply = reply != nullptr && replyLength != 0;
    platform::Hold<platform::Lock> lock(instrument.apiLock);
    const QUNOResult written = writeCommand(instrument, command, commandLength);
    if (written != QUNO_RESULT_OK || !wantsReply) return written;
    return transferResult(portRead(instrument, reply, replyLength), replyLength);
}

int32_t sendCommandEx(Instrument& instrument, const uint8_t* command, int32_t commandLength,
                      uint8_t* reply, int32_t* replyLength) {
    if (!describesRawCommand(command, commandLength, reply, replyLength)) return QUNO_RESULT_SHORT;
    const bool wantsReply = reply != nullptr && replyLength != nullptr;
    platform::Hold<platform::Lock> lock(instrument.apiLock);
    const QUNOResult written = writeCommand(instrument, command, commandLength);
    if (written != QUNO_RESULT_OK || !wantsReply) return written;
    const int received = portRead(instrument, reply, *replyLength);
    const QUNOResult result = transferResult(received, *replyLength);
    if (result == QUNO_RESULT_SHORT) *replyLength = received;
    return result;
}
}  // namespace quno
