/*
 * QUNO SDK: host library for the QUNO USB measuring instrument.
 *
 * The library finds the instrument (USB 04d8:000a, a virtual serial port), keeps the
 * connection, changes its settings, reads its measurements, reads and writes its serial
 * flash and memory map, runs its LCM calibration and replaces its firmware.
 *
 * One instrument per process. Every export may be called at any time, from any thread,
 * also before QUNOInit/QUNOConnect; the exchanging exports simply fail while no port is
 * open. No export throws, keeps an error for later, or logs anything.
 *
 * Buffers passed in are the caller's: the library neither keeps nor frees them.
 *
 * Result shapes:
 *  - int32_t results are defined in all 32 bits;
 *  - `bool` results are one-byte booleans: only the lowest byte of the return register is
 *    defined (C and C++ compilers read it that way already).
 *
 * Calling conventions: the exports, ConnectionCallback and ProgressCallback are cdecl;
 * BurnCallback is stdcall (the callee removes its two arguments). On platforms with one
 * convention the macros are empty.
 */
#ifndef QUNO_SDK_H
#define QUNO_SDK_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#define QUNO_CALL __cdecl
#define QUNO_STDCALL __stdcall
#if defined(QUNO_SDK_BUILD) || defined(QUNO_SDK_STATIC)
#define QUNO_API
#else
#define QUNO_API __declspec(dllimport)
#endif
#else
#define QUNO_CALL
#define QUNO_STDCALL
#if defined(QUNO_SDK_BUILD)
#define QUNO_API __attribute__((visibility("default")))
#else
#define QUNO_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Connection report: 1 = the instrument was found, opened and identified; 0 = it was lost.
 *  Called on the library's monitor thread; it must not call QUNOInit, QUNOConnect or QUNOFree. */
typedef void(QUNO_CALL *ConnectionCallback)(int32_t connected);

/** Transfer progress in bytes (done, total). Called on the thread of the memory export that
 *  runs the transfer, while it holds the library's lock: it must not call another export. */
typedef void(QUNO_CALL *ProgressCallback)(uint32_t done, uint32_t total);

/** Firmware burn progress: stage, then value (see QUNOBurnBinFile). stdcall. Called on the
 *  thread that called QUNOBurnBinFile. */
typedef void(QUNO_STDCALL *BurnCallback)(int32_t stage, int32_t value);

/* ---- Connection ------------------------------------------------------------------------ */

/** Starts watching for the instrument and returns at once. `callback` (may be null) receives
 *  1 each time the instrument is connected and 0 each time it is lost. A running watch keeps
 *  its state; only its callback is replaced and it then accepts any COM number.
 *  Returns 1 when the watch runs after the call, 0 when its thread could not be started.
 *  The first call also starts the library's device-notification thread, which runs until the
 *  process ends. So that no thread ever runs unloaded code, the Linux library is linked with
 *  `-z nodelete`: dlclose() leaves it mapped until the process ends. */
QUNO_API int32_t QUNO_CALL QUNOInit(ConnectionCallback callback);

/** Starts watching for the instrument with COM number `comNumber` (-1 = any) and blocks until
 *  it is connected or `milliseconds` have passed (0xFFFFFFFF = no limit). Returns true when
 *  connected; the connection is then kept, with no reports to the host. An instrument already
 *  connected that `comNumber` accepts gives true at once. On time-out the watch is stopped
 *  (as QUNOFree) and false is returned. Like QUNOInit, it starts the library's threads,
 *  after which the Linux library (linked with `-z nodelete`) stays loaded until the process
 *  ends, however often dlclose() is called. */
QUNO_API bool QUNO_CALL QUNOConnect(int32_t comNumber, uint32_t milliseconds);

/** Stops the watch: closes the port, forgets the device path and the callback; nothing is
 *  reported for the stop itself. Blocks up to 3000 ms for the monitor thread to end.
 *  Returns 0 when it ended in time or none was running, else the outcome of ending it by
 *  force (non-zero = ended). */
QUNO_API int32_t QUNO_CALL QUNOFree(void);

/* ---- Settings, raw commands, readout ------------------------------------------------------
 * These return a result code: 0 every transfer moved the bytes asked for; 1 no port open;
 * 2 a short write, a short reply, or (raw commands) arguments that do not describe a buffer. */

/** Sends the 8-byte settings frame 00 v1 v2 v3 v4 00 01 00 (low 8 bits of each value).
 *  Reads nothing back. Blocks at most 200 ms. */
QUNO_API int32_t QUNO_CALL QUNOUpdateSetting(int32_t value1, int32_t value2, int32_t value3,
                                             int32_t value4);

/** Sends the 8-byte settings frame 00 v1 v2 v3 v4 v5 v6 00 (low 8 bits of each value). */
QUNO_API int32_t QUNO_CALL QUNOUpdateSettingEx(int32_t value1, int32_t value2, int32_t value3,
                                               int32_t value4, int32_t value5, int32_t value6);

/** Sends `commandLength` bytes of `command`; when `reply` is not null and `replyLength` is
 *  positive, reads exactly `replyLength` bytes into it (the instrument has 100 ms to answer).
 *  A null command with a positive length, or a negative length, gives 2 and sends nothing. */
QUNO_API int32_t QUNO_CALL QUNOSendCommand(const uint8_t *command, int32_t commandLength,
                                           uint8_t *reply, int32_t replyLength);

/** As QUNOSendCommand, with the reply length passed by pointer: on a short reply the count
 *  actually received is stored there and 2 is returned; otherwise it is left unchanged.
 *  A null `reply` or `replyLength` only writes. */
QUNO_API int32_t QUNO_CALL QUNOSendCommandEx(const uint8_t *command, int32_t commandLength,
                                             uint8_t *reply, int32_t *replyLength);

/** Reads the current measurement: five status bytes (0..255) and the value (raw / 100 for
 *  mode byte 3 or 4, raw / 1000 otherwise). Any pointer may be null. Returns 0 with the
 *  outputs filled, or 2 (no valid reply, no port) with nothing touched. A reply shorter than
 *  64 bytes costs the 100 ms read time-out. */
QUNO_API int32_t QUNO_CALL QUNOReadValue(int32_t *status1, int32_t *status2, int32_t *status3,
                                         int32_t *status4, int32_t *status5, double *value);

/** The library version, 0x01000100 for 1.0.1.0 (one byte per part, first part highest). */
QUNO_API int32_t QUNO_CALL QUNOGetVersion(void);

/* ---- Firmware -------------------------------------------------------------------------- */

/** Loads a firmware image file and keeps it for QUNOBurnBinFile; stores the image's two version
 *  bytes in *version1 and *version2. Returns the file's size, or a negative code (see the
 *  README's firmware section). Touches no port. */
QUNO_API int32_t QUNO_CALL QUNOLoadBinFile(const char *fileName, int32_t *version1,
                                           int32_t *version2);

/** Burns the loaded image into the instrument and restarts it; blocks until done (tens of
 *  seconds to minutes). Progress and outcome go to `callback` (may be null) as (stage, value);
 *  stage 5 carries the outcome, which is also returned: 0 success, negative codes otherwise. */
QUNO_API int32_t QUNO_CALL QUNOBurnBinFile(BurnCallback callback);

/* ---- Serial flash and memory map ---------------------------------------------------------
 * Regions are numbered 0 to 3. Each transfer moves 32 bytes per round trip; `callback` (may
 * be null) receives (done, total) in bytes. All return true on success. */

/** Reads `count` bytes of flash region 0 into `buffer`. */
QUNO_API bool QUNO_CALL QUNOSPIFlashRead(uint8_t *buffer, uint32_t count,
                                         ProgressCallback callback);

/** Reads `count` bytes from the start of flash region `region` into `buffer`. */
QUNO_API bool QUNO_CALL QUNOSPIFlashReadEx(int32_t region, uint8_t *buffer, uint32_t count,
                                           ProgressCallback callback);

/** Erases, writes and verifies `count` bytes of `data` at the start of the flash. */
QUNO_API bool QUNO_CALL QUNOSPIFlashWrite(const uint8_t *data, uint32_t count,
                                          ProgressCallback callback);

/** Erases, writes and verifies `count` bytes of `data` at the start of flash region `region`. */
QUNO_API bool QUNO_CALL QUNOSPIFlashWriteEx(int32_t region, const uint8_t *data, uint32_t count,
                                            ProgressCallback callback);

/** Reads `count` bytes from the start of memory-map region `region` into `buffer`. */
QUNO_API bool QUNO_CALL QUNOMemMapReadEx(int32_t region, uint8_t *buffer, uint32_t count,
                                         ProgressCallback callback);

/** Erases, writes and verifies `count` bytes of `data` at the start of memory-map region
 *  `region`. */
QUNO_API bool QUNO_CALL QUNOMemMapWriteEx(int32_t region, const uint8_t *data, uint32_t count,
                                          ProgressCallback callback);

/* ---- LCM calibration ------------------------------------------------------------------- */

/** Tells the instrument to begin an LCM calibration. True when the request went out and a
 *  whole answer came back. */
QUNO_API bool QUNO_CALL QUNOStartLCMCalibration(void);

/** Ends the LCM calibration and stores the instrument's 24 calibration bytes at the start of
 *  flash region 2, verified. True when all of it succeeded. */
QUNO_API bool QUNO_CALL QUNOStopLCMCalibration(ProgressCallback callback);

#ifdef __cplusplus
}
#endif

#endif /* QUNO_SDK_H */
