/* A host as Visual Studio builds it: compiled for the MSVC target (clang --target=*-windows-msvc)
 * and linked by lld-link against the MSVC import library QUNO_SDK.lib, with /SAFESEH on x86
 * as link.exe's default. It has no C runtime of its own (none for that target is at hand),
 * so it speaks to kernel32 directly. Exit status 0 when every check passed. */
#include "quno_sdk.h"

#define STD_OUTPUT_HANDLE ((unsigned long)-11)
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long length,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

static unsigned int failures = 0;

static void say(const char* text) {
    unsigned long length = 0;
    while (text[length]) ++length;
    unsigned long written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

static void check(int condition, const char* what) {
    if (condition) return;
    ++failures;
    say("FAILED ");
    say(what);
    say("\n");
}

static unsigned int progressCalls = 0;
static void QUNO_CALL onProgress(uint32_t done, uint32_t total) {
    (void)done;
    (void)total;
    ++progressCalls;
}

static int burnReports = 0;
static int32_t lastStage = -1;
static void QUNO_STDCALL onBurn(int32_t stage, int32_t value) {
    (void)value;
    ++burnReports;
    lastStage = stage;
}

void __stdcall consumerMain(void) {
    uint8_t buffer[32] = {0};
    check(QUNOGetVersion() == QUNO_VERSION_NUMBER, "QUNOGetVersion");
    check(QUNOUpdateSetting(1, 2, 3, 4) == QUNO_RESULT_NO_PORT, "QUNOUpdateSetting without a port");
    check(!QUNOSPIFlashRead(buffer, sizeof buffer, onProgress), "QUNOSPIFlashRead without a port");
    check(QUNOSPIFlashRead(buffer, 0, onProgress) && progressCalls >= 1, "QUNOSPIFlashRead of 0");
    check(!QUNOStartLCMCalibration(), "QUNOStartLCMCalibration without a port");
    int32_t version1 = 0, version2 = 0;
    check(
        QUNOLoadBinFile("Z:\\no\\such\\image.bin", &version1, &version2) == QUNO_LOAD_NO_ATTRIBUTES,
        "QUNOLoadBinFile of a missing file");
    check(QUNOBurnBinFile(onBurn) == QUNO_BURN_NO_IMAGE && burnReports == 1 &&
              lastStage == QUNO_STAGE_OUTCOME,
          "QUNOBurnBinFile without an image");
    say(failures ? "msvc_consumer: failed\n" : "msvc_consumer: all checks passed\n");
    ExitProcess(failures ? 1u : 0u);
}
