// The measurement readout: one 0x14 request through QUNOSendCommandEx, a 27- to 64-byte
// MeasurementReply decoded on the caller's buffer after the lock is released.
#include "commands/result_code.h"
#include "core/abi_boundary.h"
#include "link/frames.h"
#include "quno_sdk.h"

extern "C" {

int32_t QUNO_CALL QUNOReadValue(int32_t* status1, int32_t* status2, int32_t* status3,
                                int32_t* status4, int32_t* status5, double* value) {
    using namespace quno;
    return guardedCall<int32_t>(QUNO_RESULT_SHORT, [&] {
        // Nothing sent or read leaves the length at 64 and byte 0 at zero: the reply's own
        // length and first byte decide, not the exchange's result code.
        frames::MeasurementReplyBuffer reply{};
        auto received = static_cast<int32_t>(reply.size());
        const uint8_t request = frames::kReadoutRequest;
        QUNOSendCommandEx(&request, 1, reply.data(), &received);

        const std::optional<frames::Measurement> measurement =
            frames::decodeMeasurementReply(reply, received);
        if (!measurement) return QUNO_RESULT_SHORT;
        int32_t* const outputs[] = {status1, status2, status3, status4, status5};
        for (std::size_t i = 0; i < measurement->status.size(); ++i)
            if (outputs[i] != nullptr) *outputs[i] = measurement->status[i];
        if (value != nullptr) *value = measurement->value;
        return QUNO_RESULT_OK;
    });
}

}  // extern "C"
