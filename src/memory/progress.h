// Where a transfer reports how far it has come: (done, total) in bytes. Passed down each call,
// so every caller decides where its progress goes (the host's callback, a burn's stage).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "quno_sdk.h"

namespace quno {

// Empty: the progress goes nowhere. A null ProgressCallback makes an empty sink.
using ProgressSink = std::function<void(uint32_t done, uint32_t total)>;

inline void report(const ProgressSink& progress, uint32_t done, uint32_t total) {
    if (progress) progress(done, total);
}

// The progress callback a memory export on the default instrument was given last (see
// Instrument::installedProgressCallback).
std::atomic<ProgressCallback>& installedProgressCallback();

}  // namespace quno
