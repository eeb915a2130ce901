// QUNOLoadBinFile, and on Windows QUNOLoadBinFileW: the load into the default instrument, as
// QUNOInstrumentLoadBinFile loads into an open one, with the old results (the file's size, or
// a QUNOLoadResult).
#include "connection/instrument_handle.h"
#include "core/abi_boundary.h"
#include "firmware/image_loader.h"
#include "quno_sdk.h"

namespace quno {
namespace {

template <typename Char>
int32_t loadIntoDefault(const Char* fileName, int32_t* version1, int32_t* version2) {
    // The only exception the load can meet is running out of memory.
    return guardedCall<int32_t>(QUNO_LOAD_NO_MEMORY, [&] {
        return asHandleCall<int32_t>(
            QUNODefaultInstrument(), QUNO_LOAD_NO_MEMORY,
            [&](Instrument& on) { return loadFirmwareImage(on, fileName, version1, version2); });
    });
}

}  // namespace
}  // namespace quno

extern "C" {

QUNO_API int32_t QUNO_CALL QUNOLoadBinFile(const char* fileName, int32_t* version1,
                                           int32_t* version2) {
    return quno::loadIntoDefault(fileName, version1, version2);
}

#if defined(_WIN32)
QUNO_API int32_t QUNO_CALL QUNOLoadBinFileW(const wchar_t* fileName, int32_t* version1,
                                            int32_t* version2) {
    return quno::loadIntoDefault(fileName, version1, version2);
}
#endif

}  // extern "C"
