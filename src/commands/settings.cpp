// The settings exports: one 8-byte SettingsFrame, no answer read.
#include <mutex>

#include "commands/result_code.h"
#include "core/abi_boundary.h"
#include "core/library_state.h"
#include "link/frames.h"
#include "link/transfer.h"
#include "quno_sdk.h"

namespace quno {
namespace {

QUNOResult sendSettings(const frames::SettingsFrame& frame) {
    std::lock_guard<platform::Lock> lock(state().apiLock);
    const int size = static_cast<int>(frame.size());
    return transferResult(portWrite(frame.data(), size), size);
}

}  // namespace
}  // namespace quno

extern "C" {

int32_t QUNO_CALL QUNOUpdateSetting(int32_t value1, int32_t value2, int32_t value3,
                                    int32_t value4) {
    using namespace quno;
    return guardedCall<int32_t>(QUNO_RESULT_SHORT, [&] {
        return sendSettings(frames::settingsFrame(value1, value2, value3, value4,
                                                  frames::kPlainSettingValue5,
                                                  frames::kPlainSettingValue6));
    });
}

int32_t QUNO_CALL QUNOUpdateSettingEx(int32_t value1, int32_t value2, int32_t value3,
                                      int32_t value4, int32_t value5, int32_t value6) {
    using namespace quno;
    return guardedCall<int32_t>(QUNO_RESULT_SHORT, [&] {
        return sendSettings(frames::settingsFrame(value1, value2, value3, value4, value5, value6));
    });
}

}  // extern "C"
