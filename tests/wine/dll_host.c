/* A host program as a Windows application would be: loads QUNO_SDK.dll with LoadLibraryA,
 * resolves the exports by name and by ordinal, and calls the ones that need no instrument.
 * On x86 the calls go through a thunk that measures the stack pointer across them, so a
 * callee or callback with the wrong calling convention shows as an imbalance (or a crash).
 * Usage: dll_host PATH-TO-DLL. Exit status 0 when every check passed. */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "quno_sdk.h"

/* Ordinals 1 to 19 in byte order of the names, then 20. */
static const char* const kExports[20] = {
    "QUNOBurnBinFile",
    "QUNOConnect",
    "QUNOFree",
    "QUNOGetVersion",
    "QUNOInit",
    "QUNOLoadBinFile",
    "QUNOMemMapReadEx",
    "QUNOMemMapWriteEx",
    "QUNOReadValue",
    "QUNOSPIFlashRead",
    "QUNOSPIFlashReadEx",
    "QUNOSPIFlashWrite",
    "QUNOSPIFlashWriteEx",
    "QUNOSendCommand",
    "QUNOSendCommandEx",
    "QUNOStartLCMCalibration",
    "QUNOStopLCMCalibration",
    "QUNOUpdateSetting",
    "QUNOUpdateSettingEx",
    "QUNOLoadBinFileW",
};

static int failures = 0;

#define CHECK(condition, ...)                           \
    do {                                                \
        if (!(condition)) {                             \
            ++failures;                                 \
            fprintf(stderr, "FAILED %s: ", #condition); \
            fprintf(stderr, __VA_ARGS__);               \
            fprintf(stderr, "\n");                      \
        }                                               \
    } while (0)

typedef int32_t(QUNO_CALL* GetVersionFn)(void);
typedef int32_t(QUNO_CALL* UpdateSettingFn)(int32_t, int32_t, int32_t, int32_t);
typedef int32_t(QUNO_CALL* BurnFn)(BurnCallback);
typedef int32_t(QUNO_CALL* InitFn)(ConnectionCallback);
typedef int32_t(QUNO_CALL* LoadFn)(const char*, int32_t*, int32_t*);
typedef int32_t(QUNO_CALL* FreeFn)(void);
/* The boolean exports with their result read as the whole 32-bit register, as a .NET host
 * with the default marshalling or a VB-style host reads it. */
typedef uint32_t(QUNO_CALL* WideReadFn)(uint8_t*, uint32_t, ProgressCallback);
typedef uint32_t(QUNO_CALL* WideRegionReadFn)(int32_t, uint8_t*, uint32_t, ProgressCallback);
typedef uint32_t(QUNO_CALL* WideWriteFn)(const uint8_t*, uint32_t, ProgressCallback);
typedef uint32_t(QUNO_CALL* WideRegionWriteFn)(int32_t, const uint8_t*, uint32_t, ProgressCallback);
typedef uint32_t(QUNO_CALL* WideStartFn)(void);
typedef uint32_t(QUNO_CALL* WideStopFn)(ProgressCallback);
typedef uint32_t(QUNO_CALL* WideConnectFn)(int32_t, uint32_t);

#if defined(__i386__)
/* checkedCall1(fn, argument, &delta): calls the cdecl function fn with one 32-bit argument,
 * removes the argument as a cdecl caller does, and stores in delta how far the stack pointer
 * ended up from where it was before the call (0: balanced). */
int32_t checkedCall1(void* fn, uintptr_t argument, int32_t* delta);
__asm__(
    ".text\n"
    ".globl _checkedCall1\n"
    "_checkedCall1:\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  movl %esp, %esi\n" /* esi is preserved by every callee */
    "  pushl 16(%esp)\n"  /* the argument */
    "  call *12(%esi)\n"  /* fn */
    "  addl $4, %esp\n"   /* cdecl: the caller removes the argument */
    "  movl %esp, %ecx\n"
    "  subl %esi, %ecx\n"
    "  movl 20(%esi), %edx\n" /* delta */
    "  movl %ecx, (%edx)\n"
    "  movl %esi, %esp\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  ret\n");
#endif

static int burnReports = 0;
static int32_t lastStage = 0;
static int32_t lastValue = 0;

/* The callee removes its two arguments: the DLL must call it as stdcall. */
static void QUNO_STDCALL onBurn(int32_t stage, int32_t value) {
    ++burnReports;
    lastStage = stage;
    lastValue = value;
}

#define RESOLVE(type, name) ((type)(void (*)(void))GetProcAddress(dll, name))

/* Without a port every exchange fails, and a read of 0 bytes succeeds: 0 and 1 in all 32 bits. */
static void checkWideBooleans(HMODULE dll) {
    uint8_t buffer[64] = {0};
    WideReadFn flashRead = RESOLVE(WideReadFn, "QUNOSPIFlashRead");
    WideRegionReadFn flashReadEx = RESOLVE(WideRegionReadFn, "QUNOSPIFlashReadEx");
    WideRegionReadFn memMapRead = RESOLVE(WideRegionReadFn, "QUNOMemMapReadEx");
    WideWriteFn flashWrite = RESOLVE(WideWriteFn, "QUNOSPIFlashWrite");
    WideRegionWriteFn flashWriteEx = RESOLVE(WideRegionWriteFn, "QUNOSPIFlashWriteEx");
    WideRegionWriteFn memMapWrite = RESOLVE(WideRegionWriteFn, "QUNOMemMapWriteEx");
    WideStartFn lcmStart = RESOLVE(WideStartFn, "QUNOStartLCMCalibration");
    WideStopFn lcmStop = RESOLVE(WideStopFn, "QUNOStopLCMCalibration");
    if (!flashRead || !flashReadEx || !memMapRead || !flashWrite || !flashWriteEx || !memMapWrite ||
        !lcmStart || !lcmStop) {
        CHECK(0, "a boolean export is missing");
        return;
    }
    const struct {
        const char* name;
        uint32_t result;
        uint32_t expected;
    } cases[] = {
        {"QUNOSPIFlashRead", flashRead(buffer, 1, NULL), 0},
        {"QUNOSPIFlashRead of 0", flashRead(buffer, 0, NULL), 1},
        {"QUNOSPIFlashReadEx", flashReadEx(1, buffer, 1, NULL), 0},
        {"QUNOSPIFlashReadEx of 0", flashReadEx(2, buffer, 0, NULL), 1},
        {"QUNOMemMapReadEx of 0", memMapRead(1, buffer, 0, NULL), 1},
        {"QUNOSPIFlashWrite", flashWrite(buffer, 1, NULL), 0},
        {"QUNOSPIFlashWriteEx", flashWriteEx(1, buffer, 1, NULL), 0},
        {"QUNOMemMapWriteEx", memMapWrite(1, buffer, 1, NULL), 0},
        {"QUNOStartLCMCalibration", lcmStart(), 0},
        {"QUNOStopLCMCalibration", lcmStop(NULL), 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        CHECK(cases[i].result == cases[i].expected, "%s gave 0x%08lx as a 32-bit value",
              cases[i].name, (unsigned long)cases[i].result);
}

/* The version resource: the fixed part's file and product version, and the strings Explorer's
 * Properties page shows. */
static void checkVersionResource(const char* path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    CHECK(size > 0, "the DLL has no version resource");
    if (size == 0) return;
    static char data[8192];
    if (size > sizeof data || !GetFileVersionInfoA(path, 0, size, data)) {
        CHECK(0, "the version resource cannot be read");
        return;
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    CHECK(VerQueryValueA(data, "\\", (void**)&fixed, &length) && fixed, "no fixed version part");
    if (fixed) {
        /* Two parts of the version a 32-bit word, 16 bits each. */
        const DWORD versionMS =
            (QUNO_VERSION_NUMBER >> 24 & 0xFF) << 16 | (QUNO_VERSION_NUMBER >> 16 & 0xFF);
        const DWORD versionLS =
            (QUNO_VERSION_NUMBER >> 8 & 0xFF) << 16 | (QUNO_VERSION_NUMBER & 0xFF);
        CHECK(fixed->dwFileVersionMS == versionMS && fixed->dwFileVersionLS == versionLS,
              "file version %08lx.%08lx", (unsigned long)fixed->dwFileVersionMS,
              (unsigned long)fixed->dwFileVersionLS);
        CHECK(fixed->dwProductVersionMS == versionMS && fixed->dwProductVersionLS == versionLS,
              "product version %08lx.%08lx", (unsigned long)fixed->dwProductVersionMS,
              (unsigned long)fixed->dwProductVersionLS);
        CHECK(fixed->dwFileType == VFT_DLL, "file type %lu", (unsigned long)fixed->dwFileType);
    }
    static const struct {
        const char* name;
        const char* expected;
    } strings[] = {
        {"ProductName", "QUNO SDK"},
        {"FileVersion", QUNO_VERSION_TEXT},
        {"ProductVersion", QUNO_PROJECT_VERSION},
        {"OriginalFilename", "QUNO_SDK.dll"},
    };
    for (size_t i = 0; i < sizeof strings / sizeof strings[0]; ++i) {
        char key[64];
        snprintf(key, sizeof key, "\\StringFileInfo\\040904B0\\%s", strings[i].name);
        char* value = NULL;
        CHECK(VerQueryValueA(data, key, (void**)&value, &length) && value &&
                  strcmp(value, strings[i].expected) == 0,
              "%s is \"%s\"", strings[i].name, value ? value : "(none)");
    }
    char* description = NULL;
    CHECK(VerQueryValueA(data, "\\StringFileInfo\\040904B0\\FileDescription", (void**)&description,
                         &length) &&
              description && strstr(description, "QUNO"),
          "no file description");
}

static int32_t callBurn(BurnFn burn, BurnCallback callback) {
#if defined(__i386__)
    int32_t delta = 12345;
    const int32_t result = checkedCall1((void*)burn, (uintptr_t)callback, &delta);
    CHECK(delta == 0, "stack pointer moved by %ld bytes across QUNOBurnBinFile", (long)delta);
    return result;
#else
    return burn(callback);
#endif
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: dll_host PATH-TO-QUNO_SDK.dll PATH-TO-IMAGE\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (!dll) {
        fprintf(stderr, "LoadLibraryA(%s) failed: %lu\n", argv[1], GetLastError());
        return 1;
    }

    /* Every name resolves to its ordinal. */
    for (int i = 0; i < 20; ++i) {
        FARPROC byName = GetProcAddress(dll, kExports[i]);
        FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(i + 1));
        CHECK(byName != NULL, "%s not exported by name", kExports[i]);
        CHECK(byName == byOrdinal, "%s is not ordinal %d", kExports[i], i + 1);
    }
    /* The exports for several instruments follow from ordinal 21 to 49, and nothing after. */
    CHECK(GetProcAddress(dll, "QUNOStatusText") != NULL &&
              GetProcAddress(dll, "QUNOStatusText") == GetProcAddress(dll, MAKEINTRESOURCEA(21)),
          "QUNOStatusText is not ordinal 21");
    CHECK(GetProcAddress(dll, "QUNOInstrumentGetInfoBlock") != NULL &&
              GetProcAddress(dll, "QUNOInstrumentGetInfoBlock") ==
                  GetProcAddress(dll, MAKEINTRESOURCEA(45)),
          "QUNOInstrumentGetInfoBlock is not ordinal 45");
    CHECK(GetProcAddress(dll, MAKEINTRESOURCEA(50)) == NULL, "an ordinal beyond 49");
    CHECK(GetProcAddress(dll, "_QUNOGetVersion") == NULL, "a decorated name is exported");

    GetVersionFn getVersion = (GetVersionFn)(void (*)(void))GetProcAddress(dll, "QUNOGetVersion");
    GetVersionFn getVersionByOrdinal =
        (GetVersionFn)(void (*)(void))GetProcAddress(dll, MAKEINTRESOURCEA(4));
    UpdateSettingFn updateSetting =
        (UpdateSettingFn)(void (*)(void))GetProcAddress(dll, "QUNOUpdateSetting");
    BurnFn burn = (BurnFn)(void (*)(void))GetProcAddress(dll, MAKEINTRESOURCEA(1));

    if (getVersion && getVersionByOrdinal) {
        CHECK(getVersion() == QUNO_VERSION_NUMBER, "QUNOGetVersion gave 0x%08lx",
              (unsigned long)getVersion());
        CHECK(getVersionByOrdinal() == QUNO_VERSION_NUMBER, "ordinal 4 gave another version");
    }
    if (updateSetting) {
        const int32_t result = updateSetting(1, 2, 3, 4);
        CHECK(result == 1, "QUNOUpdateSetting without a port gave %ld", (long)result);
    }
    checkWideBooleans(dll);
    checkVersionResource(argv[1]);
    LoadFn load = (LoadFn)(void (*)(void))GetProcAddress(dll, "QUNOLoadBinFile");
    /* argv[2]: an image of 0x8000 bytes, version 4.2 (make-test-image's defaults). */
    if (load && burn) {
        int32_t version1 = -1, version2 = -1;
        const int32_t size = load(argv[2], &version1, &version2);
        CHECK(size == 0x8000 && version1 == 4 && version2 == 2,
              "QUNOLoadBinFile gave %ld, versions %ld %ld", (long)size, (long)version1,
              (long)version2);
    } else {
        CHECK(0, "no QUNOLoadBinFile or QUNOBurnBinFile");
    }
    if (burn) {
        /* An image, no instrument: five search passes (about 5 s), then -3 as stage 5. */
        const int32_t result = callBurn(burn, onBurn);
        CHECK(result == -3, "QUNOBurnBinFile gave %ld", (long)result);
        CHECK(burnReports >= 1 && lastStage == 5 && lastValue == -3,
              "last burn report (%ld, %ld) after %d reports", (long)lastStage, (long)lastValue,
              burnReports);
    }

    /* Unloading: before any thread of the library runs, FreeLibrary unloads it. Once QUNOInit
     * has started its threads, the DLL has pinned itself and stays. */
    FreeLibrary(dll);
    CHECK(GetModuleHandleA("QUNO_SDK.dll") == NULL, "the DLL stayed loaded without threads");
    dll = LoadLibraryA(argv[1]);
    CHECK(dll != NULL, "LoadLibraryA failed the second time");
    if (dll) {
        InitFn init = (InitFn)(void (*)(void))GetProcAddress(dll, "QUNOInit");
        FreeFn freeMonitor = (FreeFn)(void (*)(void))GetProcAddress(dll, "QUNOFree");
        if (init && freeMonitor) {
            CHECK(init(NULL) == 1, "QUNOInit(NULL) did not start the watch");
            FreeLibrary(dll);
            FreeLibrary(dll);
            CHECK(GetModuleHandleA("QUNO_SDK.dll") == dll,
                  "FreeLibrary unloaded the DLL under its threads");
            CHECK(freeMonitor() == 0, "QUNOFree after FreeLibrary");
            WideConnectFn connect = RESOLVE(WideConnectFn, "QUNOConnect");
            if (connect) {
                /* No instrument with COM number 99: false, in all 32 bits. */
                const uint32_t connected = connect(99, 0);
                CHECK(connected == 0, "QUNOConnect gave 0x%08lx as a 32-bit value",
                      (unsigned long)connected);
                CHECK(freeMonitor() == 0, "QUNOFree after QUNOConnect");
            }
        }
    }

    if (failures) {
        fprintf(stderr, "dll_host: %d check(s) failed\n", failures);
        return 1;
    }
    printf("dll_host: all checks passed (%s)\n", sizeof(void*) == 4 ? "x86" : "x64");
    return 0;
}
