// The settings: one 8-byte SettingsFrame, no answer read.

#include "commands/commands.h"
#include "commands/result_code.h"
#include "core/library_state.h"
#include "link/frames.h"
#include "link/transfer.h"
#include "quno_sdk.h"

namespace quno {
namespace {

// Both setting calls end here. The frame is built before the lock is taken, so apiLock covers just
// the write.
QUNOResult sendSettings(Instrument& instrument, const frames::SettingsFrame& frame) {
    platform::Hold<platform::Lock> lock(instrument.apiLock);
    const int size = static_cast<int>(frame.size());
    // A write answering 8 of 8 gives QUNO_RESULT_OK, 5 of 8 QUNO_RESULT_SHORT, and -1
    // QUNO_RESULT_NO_PORT.
    return transferResult(portWrite(instrument, frame.data(), size), size);
}

}  // namespace

// Values 5 and 6 go out as the fixed plain constants, not as whatever an earlier updateSettingEx
// sent.
int32_t updateSetting(Instrument& instrument, int32_t value1, int32_t value2, int32_t value3,
                      int32_t value4) {
    return sendSettings(instrument, frames::settingsFrame(value1, value2, value3, value4,
                                                          frames::kPlainSettingValue5,
                                                          frames::kPlainSettingValue6));
}

// All six values come from the caller and go to settingsFrame without a range check here.
int32_t updateSettingEx(Instrument& instrument, int32_t value1, int32_t value2, int32_t value3,
                        int32_t value4, int32_t value5, int32_t value6) {
    return sendSettings(instrument,
                        frames::settingsFrame(value1, value2, value3, value4, value5, value6));
}

}  // namespace quno
