// The raw command exports: the host's bytes out, and, if asked, its count of reply bytes in.
#include <mutex>

#include "commands/result_code.h"
#include "core/abi_boundary.h"
#include "core/library_state.h"
#include "link/transfer.h"
#include "quno_sdk.h"

namespace quno {
namespace {

// A null command with a positive length, or a negative length, describes no buffer: sending
// it would read or write outside the host's memory, so it is refused before anything goes out.
bool describesCommand(const uint8_t* command, int32_t length) {
    return length >= 0 && (command != nullptr || length == 0);
}

// Writes the command; QUNO_RESULT_OK when it went out whole. Runs under apiLock.
QUNOResult writeCommand(const uint8_t* command, int32_t length) {
    return transferResult(portWrite(command, length), length);
}

}  // namespace
}  // namespace quno

extern "C" {

int32_t QUNO_CALL QUNOSendCommand(const uint8_t* command, int32_t commandLength, uint8_t* reply,
                                  int32_t replyLength) {
    using namespace quno;
    return guardedCall<int32_t>(QUNO_RESULT_SHORT, [&] {
        const bool wantsReply = reply != nullptr && replyLength != 0;
        if (!describesCommand(command, commandLength) || (wantsReply && replyLength < 0))
            return QUNO_RESULT_SHORT;
        std::lock_guard<platform::Lock> lock(state().apiLock);
        const QUNOResult written = writeCommand(command, commandLength);
        if (written != QUNO_RESULT_OK || !wantsReply) return written;
        return transferResult(portRead(reply, replyLength), replyLength);
    });
}

int32_t QUNO_CALL QUNOSendCommandEx(const uint8_t* command, int32_t commandLength, uint8_t* reply,
                                    int32_t* replyLength) {
    using namespace quno;
    return guardedCall<int32_t>(QUNO_RESULT_SHORT, [&] {
        const bool wantsReply = reply != nullptr && replyLength != nullptr;
        if (!describesCommand(command, commandLength) || (wantsReply && *replyLength < 0))
            return QUNO_RESULT_SHORT;
        std::lock_guard<platform::Lock> lock(state().apiLock);
        const QUNOResult written = writeCommand(command, commandLength);
        if (written != QUNO_RESULT_OK || !wantsReply) return written;
        const int received = portRead(reply, *replyLength);
        const QUNOResult result = transferResult(received, *replyLength);
        if (result == QUNO_RESULT_SHORT) *replyLength = received;
        return result;
    });
}

}  // extern "C"
