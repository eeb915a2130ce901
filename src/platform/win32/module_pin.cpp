#include "platform/win32/module_pin.h"

#include <atomic>

#include "platform/win32/win32_headers.h"

namespace quno::platform {

void pinLibraryInMemory() {
    static std::atomic<bool> pinned{false};
    if (pinned.exchange(true)) return;
    // Any address inside this module names it: the function itself. In a program linked
    // statically against the core this pins the executable, which changes nothing.
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&pinLibraryInMemory), &self);
}

}  // namespace quno::platform
