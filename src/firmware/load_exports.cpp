// QUNOLoadBinFile, and on Windows QUNOLoadBinFileW.
#include "core/abi_boundary.h"
#include "firmware/image_loader.h"
#include "quno_sdk.h"

extern "C" {

QUNO_API int32_t QUNO_CALL QUNOLoadBinFile(const char* fileName, int32_t* version1,
                                           int32_t* version2) {
    // The only exception the load can meet is running out of memory.
    return quno::guardedCall<int32_t>(
        QUNO_LOAD_NO_MEMORY, [&] { return quno::loadFirmwareImage(fileName, version1, version2); });
}

#if defined(_WIN32)
QUNO_API int32_t QUNO_CALL QUNOLoadBinFileW(const wchar_t* fileName, int32_t* version1,
                                            int32_t* version2) {
    return quno::guardedCall<int32_t>(
        QUNO_LOAD_NO_MEMORY, [&] { return quno::loadFirmwareImage(fileName, version1, version2); });
}
#endif

}  // extern "C"
