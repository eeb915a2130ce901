// The x86 DLL's own unwinding. On x86 MinGW unwinds exceptions with DWARF tables, which the
// DLL's start-up code registers at load: with the host's libgcc_s_dw2-1.dll when the host has
// already loaded it (as MinGW-built applications do), else with the unwinder linked into the
// DLL. The DLL throws with the unwinder linked into it, so in the first case that unwinder
// knows none of the DLL's frames and ends the process at the first exception, even one the
// DLL catches itself. Once the start-up code is done, DllMain checks whether the DLL's own
// unwinder finds the DLL's code, and registers the DLL's tables with it when it does not.
// x64 unwinds through the system's SEH tables and needs none of this.
#if defined(__i386__) && !defined(__SEH__) && !defined(__USING_SJLJ_EXCEPTIONS__)

#include <cstdint>

#include "platform/win32/win32_headers.h"

// The runtime's own names, reserved to it: declared here as libgcc and the linker define them.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
// libgcc's unwinder, linked in statically.
struct DwarfUnwindBases {
    void* textBase;
    void* dataBase;
    void* function;
};
const void* _Unwind_Find_FDE(const void* pc, DwarfUnwindBases* bases);
void __register_frame(const void* begin);
void __deregister_frame(const void* begin);

// The linker's symbol for the start of this module's image.
extern IMAGE_DOS_HEADER __ImageBase;
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

// An empty object in the DLL's unwind table section: its address lies inside that section,
// which tells the section apart without relying on its (long, strippable) name.
__attribute__((used, section(".eh_frame"), aligned(4))) const char kInsideUnwindTables[] = {};

const void* registeredTables = nullptr;

// The start of the image section that holds `address`; null when none does.
const void* sectionStartHolding(const void* address) {
    const auto* base = reinterpret_cast<const uint8_t*>(&__ImageBase);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + __ImageBase.e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    const auto offset = static_cast<uintptr_t>(static_cast<const uint8_t*>(address) - base);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (offset >= section->VirtualAddress &&
            offset < section->VirtualAddress + section->Misc.VirtualSize)
            return base + section->VirtualAddress;
    }
    return nullptr;
}

void registerOwnUnwindTables() {
    DwarfUnwindBases bases{};
    if (_Unwind_Find_FDE(reinterpret_cast<const void*>(&registerOwnUnwindTables), &bases)) return;
    const void* tables = sectionStartHolding(kInsideUnwindTables);
    if (!tables) return;
    __register_frame(tables);
    registeredTables = tables;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) registerOwnUnwindTables();
    // At process exit nothing unwinds any more; on FreeLibrary the tables leave with the DLL.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr && registeredTables)
        __deregister_frame(registeredTables);
    return TRUE;
}

#endif
