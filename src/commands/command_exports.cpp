// The exports of the default instrument's commands: settings, raw commands and the readout.
// Each wraps its operation (commands.h) at the ABI boundary.
#include "commands/commands.h"
#include "core/abi_boundary.h"
#include "core/library_state.h"
#include "quno_sdk.h"

extern "C" {

// defaultInstrument() is called inside the lambda, so getting the instrument runs under
// guardedCall just as the operation does.
int32_t QUNO_CALL QUNOUpdateSetting(int32_t value1, int32_t value2, int32_t value3,
                                    int32_t value4) {
    using namespace quno;
    return guardedCall<int32_t>(QUNO_RESULT_SHORT, [&] {
        return updateSetting(defaultInstrument(), value1, value2, value3, value4);
    });
}

// All six values go in one call and so under one hold of apiLock; split in two, another thread's
// command could come in between.
int32_t QUNO_CALL QUNOUpdateSettingEx(int32_t value1, int32_t value2, int32_t value3,
                                      int32_t value4, int32_t value5, int32_t value6) {
    using namespace quno;
    return guardedCall<int32_t>(QUNO_RESULT_SHORT, [&] {
        return updateSettingEx(defaultInstrument(), value1, value2, value3, value4, value5, value6);
    });
}

// replyLength comes by value, so no changed length can go back through it, while QUNOSendCommandEx
// passes a pointer.
int32_t QUNO_CALL QUNOSendCommand(const uint8_t* command, int32_t commandLength, uint8_t* reply,
                                  int32_t replyLength) {
    using namespace quno;
    return guardedCall<int32_t>(QUNO_RESULT_SHORT, [&] {
        return sendCommand(defaultInstrument(), command, commandLength, reply, replyLength);
    });
}

// replyLength is handed on without being read, so what a null pointer leads to is decided in
// sendCommandEx.
int32_t QUNO_CALL QUNOSendCommandEx(const uint8_t* command, int32_t commandLength, uint8_t* reply,
                                    int32_t* replyLength) {
    using namespace quno;
    return guardedCall<int32_t>(QUNO_RESULT_SHORT, [&] {
        return sendCommandEx(defaultInstrument(), command, commandLength, reply, replyLength);
    });
}

// The five status pointers share one type, so a swapped pair would still compile; keep them in
// readValue's order.
int32_t QUNO_CALL QUNOReadValue(int32_t* status1, int32_t* status2, int32_t* status3,
                                int32_t* status4, int32_t* status5, double* value) {
    using namespace quno;
    return guardedCall<int32_t>(QUNO_RESULT_SHORT, [&] {
        return readValue(defaultInstrument(), status1, status2, status3, status4, status5, value);
    });
}

}  // extern "C"
