// Windows serial port: the device interface path opened as a file, synchronous (not
// overlapped), bounded by the port's total time-outs. Line settings are never touched: the
// driver's are used as they stand.
#include "platform/win32/serial_port_win32.h"

#include <atomic>
#include <new>

#include "platform/win32/win32_headers.h"

namespace quno::platform {

namespace {

// A completion event and an overlapped record that live for one transfer only.
class TransferRecord {
public:
    TransferRecord() : event_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
        ZeroMemory(&overlapped_, sizeof overlapped_);
        overlapped_.hEvent = event_;
    }
    ~TransferRecord() {
        if (event_) CloseHandle(event_);
    }
    TransferRecord(const TransferRecord&) = delete;
    TransferRecord& operator=(const TransferRecord&) = delete;

    OVERLAPPED* overlapped() { return &overlapped_; }

    // Waits up to `waitMs` for the completion, then takes the count without waiting. The
    // port is synchronous, so the transfer has ended once ReadFile/WriteFile returned and the
    // wait returns at once; the count is final, also for a transfer that failed part-way (0
    // when none is known).
    int finish(HANDLE port, uint32_t waitMs) {
        WaitForSingleObject(event_, waitMs);
        DWORD count = 0;
        GetOverlappedResult(port, &overlapped_, &count, FALSE);
        return static_cast<int>(count);
    }

private:
    HANDLE event_;
    OVERLAPPED overlapped_;
};

class Win32SerialPort final : public SerialPort {
public:
    explicit Win32SerialPort(HANDLE handle) : handle_(handle) {}
    ~Win32SerialPort() override { CloseHandle(handle_); }

    // Total time-outs and the read interval; no per-byte part. The driver starts timing the
    // interval at the first byte, as the contract asks.
    void setTimeouts(const PortTimeouts& timeouts) override {
        COMMTIMEOUTS settings;
        ZeroMemory(&settings, sizeof settings);
        settings.ReadIntervalTimeout = timeouts.readIntervalMs;
        settings.ReadTotalTimeoutConstant = timeouts.readTotalMs;
        settings.WriteTotalTimeoutConstant = timeouts.writeTotalMs;
        SetCommTimeouts(handle_, &settings);
        readTotalMs_.store(timeouts.readTotalMs);
        writeTotalMs_.store(timeouts.writeTotalMs);
    }

    void setQueueSizes(uint32_t inputBytes, uint32_t outputBytes) override {
        SetupComm(handle_, inputBytes, outputBytes);
    }

    void purge() override { PurgeComm(handle_, PURGE_TXCLEAR | PURGE_RXCLEAR); }
    void discardInput() override { PurgeComm(handle_, PURGE_RXCLEAR); }

    int write(const uint8_t* data, int length) override {
        TransferRecord record;
        WriteFile(handle_, data, static_cast<DWORD>(length), nullptr, record.overlapped());
        return record.finish(handle_, completionWaitMs(writeTotalMs_.load()));
    }

    int read(uint8_t* buffer, int length) override {
        TransferRecord record;
        ReadFile(handle_, buffer, static_cast<DWORD>(length), nullptr, record.overlapped());
        return record.finish(handle_, completionWaitMs(readTotalMs_.load()));
    }

private:
    // The completion wait outlasts the driver's own time-out, which is what ends the
    // transfer.
    static uint32_t completionWaitMs(uint32_t totalMs) { return totalMs + kCompletionMarginMs; }
    static constexpr uint32_t kCompletionMarginMs = 100;

    HANDLE handle_;
    std::atomic<uint32_t> readTotalMs_{PortTimeouts{}.readTotalMs};
    std::atomic<uint32_t> writeTotalMs_{PortTimeouts{}.writeTotalMs};
};

}  // namespace

namespace {

OpenError openErrorOfWin32(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED: return OpenError::Gone;
        // A serial driver that admits one opener refuses the next with "access denied": on a
        // port, that is the port in use far more often than a permission.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: return OpenError::Busy;
        default: return OpenError::Failed;
    }
}

}  // namespace

PortOpening openWin32SerialPort(const std::string& path) {
    PortOpening opening;
    // Flags 0: synchronous. The serial driver itself admits one opener at a time (not every
    // driver, nor Wine: the library keeps its own table of the ports it has open).
    HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        opening.error = openErrorOfWin32(GetLastError());
        return opening;
    }
    std::unique_ptr<Win32SerialPort> port(new (std::nothrow) Win32SerialPort(handle));
    if (!port) {
        CloseHandle(handle);
        opening.error = OpenError::Failed;
        return opening;
    }
    port->setTimeouts(PortTimeouts{});
    opening.port = std::move(port);
    return opening;
}

}  // namespace quno::platform
