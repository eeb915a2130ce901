// The trace's overlay over the platform in use: ports it opens are wrapped in a tracing
// serial port, and pauses and device changes are traced on their way through. Once laid over
// the platform it stays: while no trace runs it opens plain ports and passes the rest on.
#pragma once

#include <memory>

#include "platform/platform.h"
#include "trace/trace_sink.h"

namespace quno::trace {

// The sink of the trace running now; null when none is.
std::shared_ptr<TraceSink> currentSink();

class TracingPlatform final : public platform::Platform {
public:
    bool listInterfaces(std::vector<platform::DeviceInterface>& out) override;
    platform::InterfaceLookup describeInterface(const std::string& openPath,
                                                platform::DeviceInterface& out) override;
    platform::PortOpening openPort(const std::string& path) override;
    platform::PortClaimState portClaim(const std::string& path) override;
    void sleepMs(uint32_t ms) override;
    bool pauseUnlessWoken(uint32_t ms, platform::Event& wake,
                          const std::function<bool()>& onWake) override;
    uint64_t clockMicros() override;
    bool startDeviceNotifications(platform::DeviceChangeSink sink) override;
};

// Wraps `port` so that every call on it is traced to `sink` as port number `portNumber`.
std::unique_ptr<platform::SerialPort> tracedPort(std::unique_ptr<platform::SerialPort> port,
                                                 std::shared_ptr<TraceSink> sink,
                                                 uint64_t portNumber);

}  // namespace quno::trace
