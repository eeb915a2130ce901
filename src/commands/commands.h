// The settings, raw command and readout operations on one instrument: what the exports run
// on the default instrument. Each takes the instrument's apiLock for its whole exchange.
#pragma once

#include <cstdint>

#include "core/instrument.h"

namespace quno {

int32_t updateSetting(Instrument& instrument, int32_t value1, int32_t value2, int32_t value3,
                      int32_t value4);
int32_t updateSettingEx(Instrument& instrument, int32_t value1, int32_t value2, int32_t value3,
                        int32_t value4, int32_t value5, int32_t value6);
// Whether a raw command's arguments describe the host's buffers; one that does not is
// refused before anything is sent.
bool describesRawCommand(const uint8_t* command, int32_t commandLength, const uint8_t* reply,
                         int32_t replyLength);
bool describesRawCommand(const uint8_t* command, int32_t commandLength, const uint8_t* reply,
                         const int32_t* replyLength);
int32_t sendCommand(Instrument& instrument, const uint8_t* command, int32_t commandLength,
                    uint8_t* reply, int32_t replyLength);
int32_t sendCommandEx(Instrument& instrument, const uint8_t* command, int32_t commandLength,
                      uint8_t* reply, int32_t* replyLength);
int32_t readValue(Instrument& instrument, int32_t* status1, int32_t* status2, int32_t* status3,
                  int32_t* status4, int32_t* status5, double* value);

}  // namespace quno
