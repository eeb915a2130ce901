// The default instrument's settings, raw commands and readout: each of these exports is its
// instrument call on QUNODefaultInstrument(), with the status told in the old results.
#include "core/abi_boundary.h"
#include "quno_sdk.h"

namespace quno {
namespace {

// 0, 1 "no port" (the instrument was never connected, or was lost), or 2 for anything short.
int32_t resultOf(QUNOStatus status) {
    switch (status) {
        case QUNO_STATUS_OK: return QUNO_RESULT_OK;
        case QUNO_STATUS_NO_DEVICE: return QUNO_RESULT_NO_PORT;
        default: return QUNO_RESULT_SHORT;
    }
}

}  // namespace
}  // namespace quno

extern "C" {

int32_t QUNO_CALL QUNOUpdateSetting(int32_t value1, int32_t value2, int32_t value3,
                                    int32_t value4) {
    return quno::resultOf(
        QUNOInstrumentUpdateSetting(QUNODefaultInstrument(), value1, value2, value3, value4));
}

int32_t QUNO_CALL QUNOUpdateSettingEx(int32_t value1, int32_t value2, int32_t value3,
                                      int32_t value4, int32_t value5, int32_t value6) {
    return quno::resultOf(QUNOInstrumentUpdateSettingEx(QUNODefaultInstrument(), value1, value2,
                                                        value3, value4, value5, value6));
}

int32_t QUNO_CALL QUNOSendCommand(const uint8_t* command, int32_t commandLength, uint8_t* reply,
                                  int32_t replyLength) {
    return quno::resultOf(QUNOInstrumentSendCommand(QUNODefaultInstrument(), command, commandLength,
                                                    reply, replyLength));
}

int32_t QUNO_CALL QUNOSendCommandEx(const uint8_t* command, int32_t commandLength, uint8_t* reply,
                                    int32_t* replyLength) {
    return quno::resultOf(QUNOInstrumentSendCommandEx(QUNODefaultInstrument(), command,
                                                      commandLength, reply, replyLength));
}

// The readout has never told "no port": without an instrument it answers short.
int32_t QUNO_CALL QUNOReadValue(int32_t* status1, int32_t* status2, int32_t* status3,
                                int32_t* status4, int32_t* status5, double* value) {
    const QUNOStatus status = QUNOInstrumentReadValue(QUNODefaultInstrument(), status1, status2,
                                                      status3, status4, status5, value);
    return status == QUNO_STATUS_OK ? QUNO_RESULT_OK : QUNO_RESULT_SHORT;
}

}  // extern "C"
