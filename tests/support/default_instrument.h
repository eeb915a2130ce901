// The library's link, memory and burn steps on the default instrument, as the tests of those
// steps call them: on its port, with no lock taken (the test is the port's only user).
#pragma once

#include <cstdint>
#include <functional>

#include "core/guarded.h"
#include "core/instrument.h"
#include "firmware/boot_loader_burn.h"
#include "firmware/firmware_image.h"
#include "link/discovery.h"
#include "link/exchange.h"
#include "link/identify.h"
#include "link/transfer.h"
#include "memory/block_protocol.h"
#include "platform/thread_annotations.h"

namespace quno {

inline int portWrite(const uint8_t* buffer, int length) QUNO_NO_THREAD_SAFETY_ANALYSIS {
    return portWrite(defaultInstrument(), buffer, length);
}

inline int portRead(uint8_t* buffer, int length) QUNO_NO_THREAD_SAFETY_ANALYSIS {
    return portRead(defaultInstrument(), buffer, length);
}

inline ExchangeResult exchange(const uint8_t* request, int requestSize, const AnswerBuffer& answer,
                               uint32_t answerMs) QUNO_NO_THREAD_SAFETY_ANALYSIS {
    return exchange(defaultInstrument(), request, requestSize, answer, answerMs);
}

inline bool identifyOn(platform::SerialPort& port) { return identifyOn(defaultInstrument(), port); }

inline bool identifyInstrument() QUNO_NO_THREAD_SAFETY_ANALYSIS {
    return identifyInstrument(defaultInstrument());
}

// The search as the default instrument's watch runs it: for any instrument with `comNumber`.
inline bool openInstrument(int32_t comNumber, int32_t attempts,
                           const std::function<bool()>& abandon = nullptr) {
    return openInstrument(defaultInstrument(), comNumberFilter(comNumber), attempts, abandon);
}

inline bool isInstrumentPresent() { return isInstrumentPresent(defaultInstrument()); }

inline Guarded<FirmwareImage>& heldImage() { return defaultInstrument().heldImage; }

// The callback of the burn running now on the default instrument; null when none runs.
inline BurnCallback burnCallbackInUse() { return defaultInstrument().burnCallback.load(); }

inline bool readBlocks(uint32_t address, uint8_t* destination, uint32_t count,
                       frames::MemorySpaceTag tag,
                       const ProgressSink& progress) QUNO_NO_THREAD_SAFETY_ANALYSIS {
    return readBlocks(defaultInstrument(), address, destination, count, tag, progress);
}

inline bool writeBlocks(uint32_t address, const uint8_t* source, uint32_t count,
                        frames::MemorySpaceTag tag,
                        const ProgressSink& progress) QUNO_NO_THREAD_SAFETY_ANALYSIS {
    return writeBlocks(defaultInstrument(), address, source, count, tag, progress);
}

inline bool eraseBlocks(uint32_t address, uint32_t count, frames::MemorySpaceTag tag,
                        const ProgressSink& progress) QUNO_NO_THREAD_SAFETY_ANALYSIS {
    return eraseBlocks(defaultInstrument(), address, count, tag, progress);
}

inline int32_t startProgramming(uint32_t pauseMs) QUNO_NO_THREAD_SAFETY_ANALYSIS {
    return startProgramming(defaultInstrument(), pauseMs);
}

inline int32_t programBlock(const FirmwareImage& image,
                            uint32_t index) QUNO_NO_THREAD_SAFETY_ANALYSIS {
    return programBlock(defaultInstrument(), image, index);
}

inline int32_t verifyBlock(const FirmwareImage& image,
                           uint32_t index) QUNO_NO_THREAD_SAFETY_ANALYSIS {
    return verifyBlock(defaultInstrument(), image, index);
}

}  // namespace quno
