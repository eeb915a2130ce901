// The boolean exports answer in the whole return register: 0 or 1 in all 32 bits, as a host
// that reads a 4-byte boolean (a Win32 BOOL, .NET's default marshalling) sees it. Each export
// is called through a pointer whose result type is 32 bits wide, so the test reads the
// register itself and not only the byte a C++ `bool` result defines.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quno_sdk.h"

namespace {

template <typename... Args>
using WideResult = uint32_t(QUNO_CALL*)(Args...);

// The same export, its result read as the whole register.
template <typename Result, typename... Args>
WideResult<Args...> wide(Result(QUNO_CALL* exported)(Args...)) {
    static_assert(sizeof(Result) <= sizeof(uint32_t), "a register-sized result");
    return reinterpret_cast<WideResult<Args...>>(reinterpret_cast<void (*)()>(exported));
}

struct Case {
    std::string name;
    std::function<uint32_t()> call;
    uint32_t expected;
};

TEST(BooleanExports, SetTheWholeReturnRegister) {
    uint8_t buffer[64] = {};
    // No port is open: every exchange fails at once; a read of 0 bytes succeeds without one.
    const std::vector<Case> cases = {
        {"flash read", [&] { return wide(QUNOSPIFlashRead)(buffer, 1, nullptr); }, 0},
        {"flash read of 0", [&] { return wide(QUNOSPIFlashRead)(buffer, 0, nullptr); }, 1},
        {"flash region read", [&] { return wide(QUNOSPIFlashReadEx)(1, buffer, 1, nullptr); }, 0},
        {"flash region read of 0", [&] { return wide(QUNOSPIFlashReadEx)(1, buffer, 0, nullptr); },
         1},
        {"flash write", [&] { return wide(QUNOSPIFlashWrite)(buffer, 1, nullptr); }, 0},
        {"flash region write", [&] { return wide(QUNOSPIFlashWriteEx)(1, buffer, 1, nullptr); }, 0},
        {"flash region write, region 4",
         [&] { return wide(QUNOSPIFlashWriteEx)(4, buffer, 1, nullptr); }, 0},
        {"memory map read", [&] { return wide(QUNOMemMapReadEx)(1, buffer, 1, nullptr); }, 0},
        {"memory map read of 0", [&] { return wide(QUNOMemMapReadEx)(1, buffer, 0, nullptr); }, 1},
        {"memory map write", [&] { return wide(QUNOMemMapWriteEx)(1, buffer, 1, nullptr); }, 0},
        {"LCM start", [&] { return wide(QUNOStartLCMCalibration)(); }, 0},
        {"LCM stop", [&] { return wide(QUNOStopLCMCalibration)(nullptr); }, 0},
    };
    for (const Case& c : cases) {
        const uint32_t result = c.call();
        EXPECT_EQ(result, c.expected) << c.name << " gave 0x" << std::hex << result;
    }
}

}  // namespace
