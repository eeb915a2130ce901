/*
 * QUNO SDK: host library for the QUNO USB measuring instrument.
 *
 * The library finds the instrument (USB 04d8:000a, a virtual serial port), keeps the
 * connection, changes its settings, reads its measurements, reads and writes its serial
 * flash and memory map, runs its LCM calibration and replaces its firmware.
 *
 * The first exports act on one instrument per process, the default one; those under
 * "Several instruments" open any number of others. Every export may be called at any time,
 * from any thread, also before QUNOInit/QUNOConnect; the exchanging exports simply fail
 * while no port is open. No export throws, keeps an error for later, or logs anything.
 *
 * Buffers passed in are the caller's: the library neither keeps nor frees them.
 *
 * Result shapes:
 *  - int32_t results are defined in all 32 bits;
 *  - `bool` results (QUNO_BOOL) are one-byte booleans, and the whole return register is 0
 *    or 1 with them: C and C++ callers read the lowest byte, hosts that read a 4-byte
 *    boolean (a Win32 BOOL, .NET's default `bool` marshalling) get the same answer.
 *
 * Answers: the instrument answers in order, one answer per request, and each answer is taken
 * for the request it belongs to however late it comes, as long as the instrument keeps that
 * order. Every typed exchange (identify, readout, memory, LCM, the burn's frames; not the
 * raw commands) discards the input left over before it sends its request (bytes past an
 * answer, bytes nobody asked for). A request that did not go out whole, or an answer that came
 * short or not at all, leaves the link out of step; the next typed exchange, or raw command,
 * then first gets it back in step: it discards the input, sends identify, and reads on until
 * an answer equal to the information block it holds has come, discarding everything before
 * it (late answers, the rest of a cut-short one), then until the line has been quiet for
 * 100 ms (which drains the answers to the identify requests of earlier attempts). Only then
 * does it send its own request. When no such answer comes within three answer times (of
 * identify, or of the frame that failed when that is longer: 6000 ms after a failed write),
 * or the line does not go quiet within 500 ms, it fails with nothing sent and the link stays
 * out of step, so nothing read while out of step is ever taken as an answer.
 * Cost: a healthy exchange sends and waits for nothing more. A failing one returns at the end
 * of its answer time (100 ms for most frames; 400 or 2000 ms for erases, 2000 ms for writes);
 * the call after it pays one identify round trip and 100 ms of quiet line, more only while a
 * late answer is still on its way. During a firmware burn the boot loader has no identify:
 * there a short or missing answer is followed by reading on until the line has been quiet for
 * the frame's answer time (at most five answer times while bytes keep coming), and a failed
 * frame ends the burn.
 * Calling conventions: the exports, ConnectionCallback and ProgressCallback are cdecl;
 * BurnCallback is stdcall (the callee removes its two arguments). The reports of the
 * "Several instruments" exports (QUNOProgressReport, QUNOBurnReport, QUNOConnectionReport)
 * are cdecl and take the caller's `user` pointer first: a host's stdcall BurnCallback reused
 * as a QUNOBurnReport would unbalance the stack on 32-bit Windows. On platforms with one
 * convention the macros are empty.
 */
/** @file quno_sdk.h
 *  The library's one public header: the 19 exports of the default instrument, the wide-path
 *  loader, the per-instrument calls, their types and the instrument's constants. */
#ifndef QUNO_SDK_H
#define QUNO_SDK_H

#include <stdint.h>
#if defined(_WIN32)
#include <stddef.h> /* wchar_t */
#endif
#ifndef __cplusplus
#include <stdbool.h>
#endif

/**@{*/
/** The calling conventions (cdecl for the exports and most callbacks, stdcall for
 *  BurnCallback; empty where a platform has one) and the export attribute: dllimport for a
 *  host of QUNO_SDK.dll (none with QUNO_SDK_STATIC), default visibility in the library's own
 *  build. */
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
/**@}*/

/* The result type of the boolean exports: `bool` for every host. The library itself defines
 * them with a 32-bit result, so that the compiler sets the whole return register to 0 or 1
 * and not only its lowest byte (which is all a `bool` result defines). */
/**@{*/
/** The result type of the boolean exports (see above). */
#if defined(QUNO_SDK_BUILD) && defined(__cplusplus)
#define QUNO_BOOL int32_t
#else
#define QUNO_BOOL bool
#endif
/**@}*/

#ifdef __cplusplus
extern "C" {
#endif

/** Connection report: 1 = the instrument was found, opened and identified; 0 = it was lost.
 *  Called on the library's monitor thread. It may call QUNOFree, which then returns 0 at once:
 *  the watch takes the connection down and ends once the callback has returned. It may call
 *  QUNOInit, which replaces the callback (after a QUNOFree, it starts a watch anew). It must
 *  not call QUNOConnect, which would wait for a report that only this thread can make. */
typedef void(QUNO_CALL* ConnectionCallback)(int32_t connected);

/** Transfer progress in bytes (done, total). Called on the thread of the memory export that
 *  runs the transfer, while it holds the library's lock: it must not call another export. */
typedef void(QUNO_CALL* ProgressCallback)(uint32_t done, uint32_t total);

/** Firmware burn progress: stage, then value (see QUNOBurnBinFile). stdcall. Called on the
 *  thread that called QUNOBurnBinFile, while the burn holds the instrument: it must not call
 *  an export that exchanges with the instrument. */
typedef void(QUNO_STDCALL* BurnCallback)(int32_t stage, int32_t value);

/* ---- Result codes ----------------------------------------------------------------------
 * Every code an export can return has a name here. The exports keep returning int32_t (or
 * bool); the names are for comparing against. */

/** Result of the settings, raw command and readout exports. */
typedef enum QUNOResult {
    QUNO_RESULT_OK = 0,      /**< every transfer moved exactly the bytes asked for */
    QUNO_RESULT_NO_PORT = 1, /**< no port is open (not connected, or lost during the call) */
    QUNO_RESULT_SHORT = 2    /**< a transfer moved another count, or the arguments describe
                                  no buffer */
} QUNOResult;

/** Failure codes of QUNOLoadBinFile (a successful load returns the file's size, > 0). */
typedef enum QUNOLoadResult {
    QUNO_LOAD_OPEN_FAILED = -1,        /**< the file cannot be opened for reading */
    QUNO_LOAD_NO_ATTRIBUTES = -2,      /**< the file's attributes cannot be had (no such file) */
    QUNO_LOAD_SIZE_OUT_OF_BOUNDS = -3, /**< too small, too large for the boot loader, or 2 GiB+ */
    QUNO_LOAD_NO_MEMORY = -4,          /**< no memory for the image */
    QUNO_LOAD_SHORT_READ = -5,         /**< the file delivered fewer bytes than its size */
    QUNO_LOAD_IDENTITY_MISMATCH = -6,  /**< the identity record at 0x7DC0 does not match */
    QUNO_LOAD_NULL_ARGUMENT = -7,      /**< a null file name or version pointer */
    QUNO_LOAD_BURN_RUNNING = -8        /**< a burn is running */
} QUNOLoadResult;

/** The stages a burn reports through its BurnCallback (the first argument). */
typedef enum QUNOBurnStage {
    QUNO_STAGE_PREPARING = 0, /**< preparing the serial flash for a large image's upper part */
    QUNO_STAGE_WRITING = 1,   /**< writing the image */
    QUNO_STAGE_VERIFYING = 2, /**< reading it back */
    QUNO_STAGE_VERIFIED = 3,  /**< all data verified, the restart follows */
    QUNO_STAGE_RESTARTED = 4, /**< restart sent, waited; reopening */
    QUNO_STAGE_OUTCOME = 5    /**< the outcome, exactly once and last: a QUNOBurnResult
                                   (QUNOInstrumentBurnBinFile: the status it returns) */
} QUNOBurnStage;

/** Outcomes of a burn (QUNOBurnBinFile, QUNOInstrumentBurnBinFile), also reported as
 *  (QUNO_STAGE_OUTCOME, code). QUNOBurnBinFile ends with -13 at the most: where
 *  QUNOInstrumentBurnBinFile gives -14, it gives -11. */
typedef enum QUNOBurnResult {
    QUNO_BURN_OK = 0,                      /**< the instrument came back and took its
                                                 information block */
    QUNO_BURN_NO_IMAGE = -1,               /**< no image is held */
    QUNO_BURN_IDENTIFY_FAILED = -2,        /**< the instrument opened but failed identify */
    QUNO_BURN_NO_INSTRUMENT = -3,          /**< no instrument opened within 5 attempts */
    QUNO_BURN_START_FAILED = -4,           /**< "FWPS" not sent whole or not answered in 2 s */
    QUNO_BURN_WRITE_NOT_SENT = -5,         /**< a write frame not sent whole, the port closed,
                                                 or a large image's flash part failed */
    QUNO_BURN_WRITE_NOT_ANSWERED = -6,     /**< the answer to a write frame was short */
    QUNO_BURN_READ_BACK_NOT_SENT = -7,     /**< a read-back request not sent whole */
    QUNO_BURN_READ_BACK_NOT_ANSWERED = -8, /**< the answer to a read-back request was short */
    QUNO_BURN_MISMATCH = -9,               /**< data read back differs from the image */
    QUNO_BURN_RESTART_NOT_SENT = -10,      /**< "FWPU" not sent whole */
    QUNO_BURN_NOT_BACK = -11,              /**< not found again within 15 attempts */
    QUNO_BURN_INFO_NOT_SENT = -12,         /**< the information block was not sent whole */
    QUNO_BURN_INFO_NOT_ANSWERED = -13,     /**< the answer to the information block was short */
    QUNO_BURN_HELD_AFTER_RESTART = -14     /**< back after the restart, but its port held by
                                                 another program: the information block was not
                                                 written */
} QUNOBurnResult;

/* ---- Constants ------------------------------------------------------------------------
 * The facts of the instrument that the prose below describes, for hosts that talk to it
 * through the raw commands or plan a burn: plain macros, usable from C99 on. */

/**@{*/
/** Identify: the request's five bytes (QUNOSendCommandEx with a 64-byte reply asks the
 *  instrument for its information block), and the block's layout. */
#define QUNO_IDENTIFY_REQUEST_SIZE 5
#define QUNO_IDENTIFY_REQUEST_BYTES \
    { 0x12, 0x55, 0xAA, 0x00, 0x00 }
#define QUNO_INFO_BLOCK_SIZE 64
#define QUNO_INFO_SIGNATURE "ZKQ" /**< at bytes 5-7: the instrument is known by it */
#define QUNO_INFO_SIGNATURE_OFFSET 5
#define QUNO_INFO_SIGNATURE_SIZE 3
#define QUNO_INFO_FIRMWARE1_OFFSET 14 /**< firmware version byte 14 (decides the size rules) */
#define QUNO_INFO_FIRMWARE2_OFFSET 15
/**@}*/

/**@{*/
/** The numbered regions (0 to 3) of the serial flash and the memory map: base and size in
 *  bytes (see "Serial flash and memory map"). Flash region 2 holds the LCM calibration,
 *  flash region 3 the part of a large firmware image past its first 32 KiB. */
#define QUNO_REGION_COUNT 4
#define QUNO_FLASH_SIZE 0x200000
#define QUNO_FLASH_REGION0_BASE 0x000000
#define QUNO_FLASH_REGION0_SIZE 0x8000
#define QUNO_FLASH_REGION1_BASE 0x008000
#define QUNO_FLASH_REGION1_SIZE 0x8000
#define QUNO_FLASH_REGION2_BASE 0x010000
#define QUNO_FLASH_REGION2_SIZE 0x8000
#define QUNO_FLASH_REGION3_BASE 0x018000
#define QUNO_FLASH_REGION3_SIZE 0x1E8000
#define QUNO_MEMMAP_REGION0_BASE 0x000000
#define QUNO_MEMMAP_REGION0_SIZE 0x100000
#define QUNO_MEMMAP_REGION1_BASE 0x300000
#define QUNO_MEMMAP_REGION1_SIZE 0x2000
#define QUNO_MEMMAP_REGION2_BASE 0x302000
#define QUNO_MEMMAP_REGION2_SIZE 0x1000
#define QUNO_MEMMAP_REGION3_BASE 0x308000
#define QUNO_MEMMAP_REGION3_SIZE 0x1000
/**@}*/
/**@{*/
/** The flash region the LCM calibration is stored in, and the upper part of a large image. */
#define QUNO_CALIBRATION_REGION 2
#define QUNO_UPPER_PART_REGION 3
/**@}*/

/**@{*/
/** Firmware images (see QUNOLoadBinFile and QUNOBurnBinFile): the block a burn sends, the
 *  smallest image (its identity record ends at 0x7DE0), the firmware byte 14 from which the
 *  new boot loader's rules hold, the largest image for each boot loader, and the large-image
 *  threshold: with byte 14 at 3 or more, an image over 32 KiB sends its first 32 KiB to the
 *  boot loader and the rest to flash region 3. */
#define QUNO_IMAGE_BLOCK_SIZE 32
#define QUNO_IMAGE_IDENTITY_OFFSET 0x7DC0 /**< the identity record: */
#define QUNO_IMAGE_MARKER_SIZE 4
#define QUNO_IMAGE_MARKER_BYTES \
    { 0x12, 0x55, 0xAA, 0xFF }             /**< at its start */
#define QUNO_IMAGE_SIGNATURE_OFFSET 0x7DC5 /**< "ZKQ" (QUNO_INFO_SIGNATURE) */
#define QUNO_IMAGE_VERSION1_OFFSET 0x7DCE  /**< the image's version bytes */
#define QUNO_IMAGE_VERSION2_OFFSET 0x7DCF
#define QUNO_IMAGE_MIN_SIZE 0x7DE0
#define QUNO_NEW_BOOT_LOADER_FIRMWARE 3
#define QUNO_OLD_BOOT_LOADER_MAX_SIZE 0x100000
#define QUNO_LARGE_IMAGE_THRESHOLD 0x8000
#define QUNO_IMAGE_MAX_SIZE (QUNO_LARGE_IMAGE_THRESHOLD + QUNO_FLASH_REGION3_SIZE) /* 0x1F0000 */
/**@}*/

/**@{*/
/** The values a burn reports in its stages (see QUNOBurnBinFile): the boot-loader procedure
 *  writes from 0 to 49 and verifies from 49 to 98; the large-image procedure prepares the
 *  flash from 3 to 10, writes the lower part from 10 and the upper part from 30 to 50, and
 *  verifies the lower part from 50 and the upper part from 75 to 99. Then come 99 (verified)
 *  and 100 (restarted). */
#define QUNO_BURN_VALUE_PREPARE_FIRST 3
#define QUNO_BURN_VALUE_PREPARE_LAST 10
#define QUNO_BURN_VALUE_UPPER_WRITE_FIRST 30
#define QUNO_BURN_VALUE_UPPER_WRITE_LAST 50
#define QUNO_BURN_VALUE_UPPER_VERIFY_FIRST 75
#define QUNO_BURN_VALUE_UPPER_VERIFY_LAST 99
#define QUNO_BURN_VALUE_VERIFIED 99
#define QUNO_BURN_VALUE_RESTARTED 100
/**@}*/

/* ---- Connection ------------------------------------------------------------------------ */

/** Starts watching for the instrument and returns at once. `callback` (may be null) receives
 *  1 each time the instrument is connected and 0 each time it is lost. A running watch keeps
 *  its state; only its callback is replaced and it then accepts any COM number. The watch
 *  is not held up for the swap: its next report goes to `callback`, while a report already
 *  under way on the monitor thread finishes with the callback it had.
 *  While no instrument is connected the watch searches about once a second; a device arrival
 *  the system reports (on Linux a tty or USB device added or changed, on Windows a
 *  WM_DEVICECHANGE arrival) ends the wait between two searches at once, so an instrument
 *  plugged in is reported within a few tens of milliseconds. A device that has the
 *  instrument's USB identity but fails identify is asked again only by the next search,
 *  about a second later, however many other devices come and go.
 *  Returns 1 when the watch runs after the call, 0 when its thread could not be started.
 *  The first call also starts the library's device-notification thread, which runs until the
 *  process ends. So that no thread ever runs unloaded code, the Linux library is linked with
 *  `-z nodelete`: dlclose() leaves it mapped until the process ends; QUNO_SDK.dll pins itself
 *  (GetModuleHandleEx with GET_MODULE_HANDLE_EX_FLAG_PIN) before it starts a thread, so
 *  FreeLibrary leaves it loaded from then on. */
QUNO_API int32_t QUNO_CALL QUNOInit(ConnectionCallback callback);

/** Starts watching for the instrument with COM number `comNumber` (-1 = any) and blocks until
 *  it is connected or `milliseconds` have passed (0xFFFFFFFF = no limit). Returns true when
 *  connected; the connection is then kept, with no reports to the host. An instrument already
 *  connected that `comNumber` accepts gives true at once. On time-out the watch is stopped
 *  (as QUNOFree) and false is returned: the call returns within its time limit plus the stop
 *  (see QUNOFree). Like QUNOInit, it starts the library's threads,
 *  after which the Linux library (linked with `-z nodelete`) stays loaded until the process
 *  ends, however often dlclose() is called, and QUNO_SDK.dll (pinned) however often
 *  FreeLibrary is called.
 *  With several instruments attached, the search tries them in the order of their USB
 *  location (Linux: the bus and port chain, "1-2.3"; Windows: the location path, or the
 *  location information where there is none), numbers compared as numbers ("1-2" before
 *  "1-10"); instruments without a location come last, in the order the system lists them.
 *  One open through QUNOOpenInstrument is passed over unopened and hears nothing. */
QUNO_API QUNO_BOOL QUNO_CALL QUNOConnect(int32_t comNumber, uint32_t milliseconds);

/** Stops the watch: closes the port, forgets the device path and the callback; nothing is
 *  reported for the stop itself. The watch ends within a few milliseconds in every state
 *  (searching, waiting between searches, connected), except while it is identifying a
 *  candidate device, which it finishes first (the identify exchange, with the quiet line
 *  waited for after a short or missing answer, and, for a device that fails it, the
 *  rejection byte and its 200 ms pause: about 900 ms at most), or while the
 *  host's ConnectionCallback runs. Blocks up to 3000 ms for the monitor thread to end.
 *  Returns 0 when it ended in time or none was running, else the outcome of ending it by
 *  force (non-zero = ended). A monitor thread running the host's callback is never ended by
 *  force: it is left to end by itself once the callback returns, and the result is 0. Every
 *  wait of the monitor thread is woken by the stop and lasts a second at most, so ending it
 *  by force is only the last resort for a thread that cannot be reached otherwise. Called
 *  from the ConnectionCallback, it returns 0 at once, and the watch ends once the callback
 *  has returned. */
QUNO_API int32_t QUNO_CALL QUNOFree(void);

/* ---- Settings, raw commands, readout ------------------------------------------------------
 * The settings and raw command exports return a result code:
 *   0  every transfer moved exactly the bytes asked for;
 *   1  no port is open (the instrument is not connected, or was lost during the call);
 *   2  a write ended short, a reply came back shorter than asked (or not at all), or, for the
 *      raw commands, the arguments describe no buffer (then nothing is sent).
 * Each holds the library's lock for its whole exchange, so the frames of two calls from
 * different threads never interleave; a second caller waits until the first returns.
 * 0 says only that the bytes moved: what the instrument made of them is not looked at. */

/** Sends the 8-byte settings frame 00 v1 v2 v3 v4 00 01 00, each value cut to its low 8 bits
 *  without a check (0x1FF and -1 go out as 0xFF, 256 as 0x00). Reads nothing back, so it
 *  goes out as it is also while the link is out of step (see "Answers" above).
 *  Returns 0, 1 (no port, nothing sent) or 2 (the write ended short). Blocks at most about
 *  200 ms (the write time-out), plus any wait for the lock. */
QUNO_API int32_t QUNO_CALL QUNOUpdateSetting(int32_t value1, int32_t value2, int32_t value3,
                                             int32_t value4);

/** Sends the 8-byte settings frame 00 v1 v2 v3 v4 v5 v6 00, each value cut to its low 8 bits.
 *  Results and blocking as QUNOUpdateSetting. */
QUNO_API int32_t QUNO_CALL QUNOUpdateSettingEx(int32_t value1, int32_t value2, int32_t value3,
                                               int32_t value4, int32_t value5, int32_t value6);

/** Sends `commandLength` bytes of `command` (the caller's; only read), then, when `reply` is
 *  not null and `replyLength` is not 0, reads `replyLength` bytes into `reply` (the caller's;
 *  it must hold that many). Returns:
 *   0  the command went out whole and, if a reply was asked for, all of it arrived;
 *   1  no port is open (nothing is sent), or the port went away before the reply;
 *   2  the write ended short (nothing is read), or the reply was shorter than asked (the
 *      bytes that did arrive are at the start of `reply`, the rest is untouched); also, with
 *      nothing sent, a null `command` with a positive length, a negative `commandLength`, or
 *      a negative `replyLength` with a non-null `reply`.
 *  Reply bytes beyond `replyLength` stay queued and are read as the start of the next raw
 *  command's reply; the next typed exchange (readout, memory, LCM, burn) discards them. A
 *  raw command reads whatever is queued when it starts, also bytes the instrument sent
 *  after the answer to a typed exchange. The one exception: while the link is out of step
 *  after a failed typed exchange, a raw command first gets it back in step (see "Answers"
 *  above), so that it never reads a late typed answer as its reply; what is queued then is
 *  never a raw command's reply, as the typed exchange discarded that. When the link cannot
 *  be brought back, 2 is returned with nothing sent. A raw reply shorter than asked does not
 *  put the link out of step: what a raw command's reply should be is the host's to judge.
 *  Blocks up to about 200 ms for the write plus 100 ms for the reply (the read time-out; a
 *  reply shorter than asked always costs the full 100 ms), plus any wait for the lock, plus
 *  the getting back in step while out of step. */
QUNO_API int32_t QUNO_CALL QUNOSendCommand(const uint8_t* command, int32_t commandLength,
                                           uint8_t* reply, int32_t replyLength);

/** As QUNOSendCommand, with the reply length passed by pointer (the caller's): on entry the
 *  count to read. It is changed only when 2 is returned for a short reply: it then holds the
 *  count received (possibly 0). A null `reply` or `replyLength` only writes. A negative
 *  `*replyLength` with a non-null `reply` gives 2 with nothing sent. */
QUNO_API int32_t QUNO_CALL QUNOSendCommandEx(const uint8_t* command, int32_t commandLength,
                                             uint8_t* reply, int32_t* replyLength);

/** Reads the current measurement: sends the readout request 0x14 and reads up to 64 bytes.
 *  A reply of at least 27 bytes that starts with 0x14 is valid: then each non-null status
 *  pointer receives its reply byte (1 to 5) as 0..255, and `value` the raw value of reply
 *  bytes 25-26 (high byte first) divided by 100 when status byte 1 (the mode) is 3 or 4, by
 *  1000 otherwise. Any pointer may be null; the pointed-to storage is the caller's.
 *  Returns 0 for a valid reply, or 2 (no port, reply too short, wrong first byte, nothing
 *  read), in which case nothing is touched; never 1. The read ends as soon as 64 bytes are in,
 *  or once bytes have come and the line has then been quiet for 4 ms (a reply travels in one
 *  USB packet), so a short reply costs no time-out; a reply that never starts ends the read
 *  after 100 ms, and leaves the link out of step for the next call (see "Answers" above). */
QUNO_API int32_t QUNO_CALL QUNOReadValue(int32_t* status1, int32_t* status2, int32_t* status3,
                                         int32_t* status4, int32_t* status5, double* value);

/** The library version, 0x01000100 for 1.0.1.0 (one byte per part, first part highest). */
QUNO_API int32_t QUNO_CALL QUNOGetVersion(void);

/* ---- Firmware -------------------------------------------------------------------------- */

/** Loads a firmware image file and keeps it for QUNOBurnBinFile. Touches no port and takes
 *  no lock; the file is read whole into memory (the library owns that copy).
 *
 *  `fileName` is the path as the system's narrow file API takes it (the ANSI code page on
 *  Windows). The image's identity record lies at offset 0x7DC0: the bytes 12 55 AA FF, one
 *  byte, "ZKQ", six bytes, the two version bytes (0x7DCE, 0x7DCF) and sixteen more.
 *
 *  How much is loaded depends on byte 14 of the instrument identified last (0 before any):
 *   - below 3 (an old boot loader): at most 1 MiB, and only whole 32-byte blocks are burned;
 *     the size mod 32 bytes at the end are loaded but never sent;
 *   - 3 or more: at most 0x1F0000 bytes (1984 KiB): the first 32 KiB go to the boot loader
 *     and the rest into flash region 3, which holds 1952 KiB up to the flash's end; the last
 *     part block is filled up with 0xFF and burned. (This bound is a mend: earlier builds
 *     set none here, and burned the end of a larger image past the end of the flash.)
 *
 *  Returns the file's size (> 0) with *version1 and *version2 set to the version bytes
 *  (0..255); the image is then held until the next load. Otherwise, with both integers
 *  untouched, one of these codes, checked in this order:
 *   -7  `fileName`, `version1` or `version2` is null; nothing changes;
 *   -8  a burn is running (QUNOBurnBinFile on another thread, or called from its callback);
 *       nothing changes;
 *   -2  the file's attributes cannot be had (no such file); the image held before stays;
 *   -3  the size is out of bounds: under 0x7DE0 bytes (the record does not fit), over 1 MiB
 *       while byte 14 is below 3, over 0x1F0000 bytes while it is 3 or more (the upper part
 *       would not fit flash region 3); the image held before stays;
 *   -4  no memory for the image;
 *   -1  the file cannot be opened for reading;
 *   -5  the file delivered fewer bytes than its size;
 *   -6  the identity record does not match.
 *  After -4, -1, -5 and -6 no image is held any more (the image held before is gone; a
 *  burn then gives -1). */
QUNO_API int32_t QUNO_CALL QUNOLoadBinFile(const char* fileName, int32_t* version1,
                                           int32_t* version2);

#if defined(_WIN32)
/** QUNOLoadBinFile with a UTF-16 file name (Windows only): any name the file system holds,
 *  also paths beyond MAX_PATH (a relative one is taken from the current folder). Same
 *  results and order of checks as QUNOLoadBinFile. */
QUNO_API int32_t QUNO_CALL QUNOLoadBinFileW(const wchar_t* fileName, int32_t* version1,
                                            int32_t* version2);
#endif

/** Burns the loaded image into the instrument, restarts it and writes the image's version
 *  into its information block. Runs on the calling thread and returns when the burn is over:
 *  about 7 ms per 32-byte block plus 5 s for the restart, so tens of seconds to minutes.
 *  Connected (QUNOInit, QUNOConnect), the burn works on the connected instrument. Otherwise it
 *  finds and opens one itself (any COM number; with several attached, the first in the order
 *  QUNOConnect tries them). Either way it holds to that instrument: after the restart it
 *  reopens that one alone (the same USB serial number and the same USB location, each where
 *  the instrument has one) and writes the information block back to it. Any other
 *  instrument, attached or plugged in meanwhile, is neither opened nor sent anything, even one
 *  with the same serial number in another socket. A burn that fails after "FWPS" leaves the
 *  instrument in its boot loader, which does not answer identify and so is not found by
 *  QUNOConnect; the next QUNOBurnBinFile opens that same instrument again and burns it through
 *  its boot loader.
 *
 *  `callback` (may be null) receives (stage, value) on the calling thread, in this order:
 *   stage 0  preparing the flash for a large image's upper part: 3 to 10
 *   stage 1  writing: 0 to 49 (10 to 50 for a large image)
 *   stage 2  verifying: 49 to 98 (50 to 99 for a large image)
 *   stage 3  all data verified, the restart follows: 99
 *   stage 4  restart sent, 5 s waited, reopening: 100
 *   stage 5  the outcome, exactly once, as last report: the code below
 *  Within a stage the values never fall. A large image (instrument byte 14 at 3 or more and
 *  an image over 32 KiB) sends its first 32 KiB to the boot loader and the rest through the
 *  serial flash from 0x18000 on; every other image goes wholly to the boot loader.
 *
 *  Returns the outcome, also reported as stage 5:
 *     0  success: the instrument came back and answered the information-block write
 *    -1  no image is held (never loaded, or the last load failed); nothing is sent
 *    -2  the instrument opened but failed identify; its port stays open
 *    -3  no instrument was opened within 5 attempts, about a second apart
 *    -4  "FWPS" not sent whole, or the boot loader did not answer within 2 s
 *    -5  a write frame not sent whole or the port closed, or (large image) the flash erase
 *        or write of the upper part failed
 *    -6  the answer to a write frame was short
 *    -7  a read-back request not sent whole, or the port closed
 *    -8  the answer to a read-back request was short
 *    -9  data read back differs from the image; no restart is sent
 *   -10  "FWPU" not sent whole, or the port closed
 *   -11  the instrument was not found again within 15 attempts after the restart, or it
 *        was back but another program held its port (see QUNO_BURN_HELD_AFTER_RESTART)
 *   -12  the information block was not sent whole
 *   -13  the answer to the information block was short
 *  A failure before -10 leaves the instrument in its boot loader; the image stays loaded, so
 *  the burn can be repeated. Except after -2 and -3 the port is closed at the end; a running
 *  watch (QUNOInit) then reports the instrument lost and found again by itself.
 *
 *  A burn called while the watch (QUNOInit) searches begins once the search pass in progress
 *  is over (about a second); no further pass starts until the burn has ended.
 *  While a burn runs it has the instrument to itself: every other export that exchanges with
 *  the instrument (settings, commands, readout, memory, LCM, another burn), called on another
 *  thread, waits until the burn is over before it sends anything; the watch neither searches
 *  nor closes the port; QUNOLoadBinFile returns -8. The callback therefore must not call an
 *  exchanging export itself (it would wait for the burn it is part of). */
QUNO_API int32_t QUNO_CALL QUNOBurnBinFile(BurnCallback callback);

/* ---- Serial flash and memory map ---------------------------------------------------------
 * The instrument's serial flash and memory map are 24-bit address spaces, each with four
 * numbered regions (0 to 3):
 *   flash:      0 at 0x000000 (32 KiB), 1 at 0x008000 (32 KiB), 2 at 0x010000 (32 KiB, holds
 *               the LCM calibration), 3 at 0x018000 (1952 KiB);
 *   memory map: 0 at 0x000000 (1 MiB), 1 at 0x300000 (8 KiB), 2 at 0x302000 (4 KiB),
 *               3 at 0x308000 (4 KiB).
 * Each export holds the library's lock for its whole run, stores `callback` (may be null) as
 * the progress callback before its first exchange (it stays installed afterwards), and
 * returns true on success, false otherwise:
 *  - no port open, or the port lost during the run: false at the next frame;
 *  - a frame not written whole or an answer not 64 bytes long within its time-out: false,
 *    with no further frame and no further report;
 *  - a null buffer with a non-zero count, a region number other than 0 to 3, or a span that
 *    would run past the end of the 24-bit address space (0x1000000): false with nothing sent.
 * A failure leaves done what was done: pieces read stay in the buffer, erased or written
 * flash stays so. Buffers are the caller's: a read's buffer must hold `count` bytes, a
 * write's data is only read. Each round trip moves up to 32 bytes, and the call blocks until
 * its last answer is in; the instrument has 100 ms to answer each read piece, 2000 ms each
 * write piece and 400 ms (4 KiB) or 2000 ms (32 KiB) each erase unit, so a failing call
 * returns within one such wait of its failing frame, and leaves the link out of step for the
 * next call (see "Answers" above). The callback receives (done, total) in bytes on the
 * calling thread, with the lock held: it must not call another export. For the reads and
 * QUNOSPIFlashWrite a count of 0 sends nothing and gives true, also without a port; the
 * callback then receives (0, 0) once per step. A region write (QUNOSPIFlashWriteEx,
 * QUNOMemMapWriteEx) of 0 bytes is an erase: the whole region is erased, no byte is written,
 * and it needs the port like any write. */

/** Reads `count` bytes of the flash from address 0 into `buffer` (across regions; no capacity
 *  check). Progress: (0, count) before the first piece's data is stored, (32, count) before
 *  the second's, and so on, then (count, count). */
QUNO_API QUNO_BOOL QUNO_CALL QUNOSPIFlashRead(uint8_t* buffer, uint32_t count,
                                              ProgressCallback callback);

/** Reads `count` bytes of the flash from the base of region `region` on into `buffer`; the
 *  read runs on into the following regions when `count` exceeds the region. */
QUNO_API QUNO_BOOL QUNO_CALL QUNOSPIFlashReadEx(int32_t region, uint8_t* buffer, uint32_t count,
                                                ProgressCallback callback);

/** Writes `count` bytes of `data` to the flash from address 0, verified: the count rounded up
 *  to 4 KiB is erased (in 32 KiB units when that length is a multiple of 32 KiB, else in 4 KiB
 *  units), written with 0xFF after the data, read back and compared in full. True only when
 *  every byte read back equals what was meant. Progress comes in three runs (erase, write,
 *  read-back), each with its own total. No upper bound but the address space: a count whose
 *  rounded length passes 0x1000000 gives false with nothing sent. */
QUNO_API QUNO_BOOL QUNO_CALL QUNOSPIFlashWrite(const uint8_t* data, uint32_t count,
                                               ProgressCallback callback);

/** Writes `count` bytes of `data` at the base of flash region `region`, verified: the whole
 *  region is erased, the data written, the count rounded up to 32 read back and the first
 *  `count` bytes compared. A count above the region's capacity gives false with nothing
 *  sent. A small write to region 3 still erases all of it (61 units of 32 KiB). */
QUNO_API QUNO_BOOL QUNO_CALL QUNOSPIFlashWriteEx(int32_t region, const uint8_t* data,
                                                 uint32_t count, ProgressCallback callback);

/** Reads `count` bytes of the memory map from the base of region `region` on into `buffer`,
 *  as QUNOSPIFlashReadEx. */
QUNO_API QUNO_BOOL QUNO_CALL QUNOMemMapReadEx(int32_t region, uint8_t* buffer, uint32_t count,
                                              ProgressCallback callback);

/** Writes `count` bytes of `data` at the base of memory-map region `region`, verified, as
 *  QUNOSPIFlashWriteEx. */
QUNO_API QUNO_BOOL QUNO_CALL QUNOMemMapWriteEx(int32_t region, const uint8_t* data, uint32_t count,
                                               ProgressCallback callback);

/* ---- LCM calibration ------------------------------------------------------------------- */

/** Tells the instrument to begin an LCM calibration: a 26-byte request, a 26-byte answer
 *  whose content is not examined. True when the request went out whole and the whole answer
 *  came back within 100 ms; false without a port, on a short write or a short answer. Holds
 *  the library's lock; blocks up to about 400 ms plus any wait for it. */
QUNO_API QUNO_BOOL QUNO_CALL QUNOStartLCMCalibration(void);

/** Ends the LCM calibration and stores the instrument's 24 calibration bytes (answer bytes
 *  2-25) at the start of flash region 2 with a verified region write: the whole region is
 *  erased (one 32 KiB unit), the 24 bytes written and read back. True when the stop exchange
 *  succeeded and the bytes read back equal. False without a port or on a short write or a
 *  short answer (then nothing is stored and `callback` is not installed), or when the store
 *  fails or reads back different (region 2 is then left erased or partly written). Progress:
 *  (0, 32768), (32768, 32768), (24, 24), (24, 24), (0, 32), (32, 32). Holds the library's
 *  lock; blocks up to about 4.5 s plus any wait for it. */
QUNO_API QUNO_BOOL QUNO_CALL QUNOStopLCMCalibration(ProgressCallback callback);

/* ---- Status --------------------------------------------------------------------------
 * The result convention of the per-instrument calls below: one signed 32-bit code, 0 for
 * success, never positive; outputs go through pointers. */

/** The version of the per-instrument interface this header declares, major << 16 | minor:
 *  a host built against 1.x runs with every library of major version 1 whose minor version
 *  is x or later. The library's own version is QUNOGetVersion's. */
#define QUNO_API_VERSION 0x00010000

/** The status a per-instrument call returns: QUNO_STATUS_OK, a QUNOStatusCode, or for a
 *  burn one of its outcomes (QUNOBurnResult, -1 to -14, with their numbers and meaning). */
typedef int32_t QUNOStatus;

/** The codes of QUNOStatus besides the burn's outcomes. */
typedef enum QUNOStatusCode {
    QUNO_STATUS_OK = 0,                  /**< the call did what it was asked */
    QUNO_STATUS_NO_DEVICE = -100,        /**< the instrument was lost: nothing is sent to it
                                             until its handle is closed or its watch has it
                                             back */
    QUNO_STATUS_BUSY = -101,             /**< its port is held by another program or another
                                             handle */
    QUNO_STATUS_ACCESS = -102,           /**< no permission to open its port */
    QUNO_STATUS_NOT_FOUND = -103,        /**< no attached instrument matches */
    QUNO_STATUS_TIMEOUT = -104,          /**< an answer did not come in time */
    QUNO_STATUS_IO = -105,               /**< a frame was not sent whole or not answered in
                                             full */
    QUNO_STATUS_VERIFY = -106,           /**< the data read back differs from what was
                                             written */
    QUNO_STATUS_REJECTED = -107,         /**< the device did not identify as the instrument */
    QUNO_STATUS_INVALID_ARGUMENT = -108, /**< a null handle or pointer, or a value out of
                                              range */
    QUNO_STATUS_CANCELLED = -109         /**< the call was cancelled from another thread */
} QUNOStatusCode;

/** A static English sentence for `status` (a QUNOStatusCode or a burn outcome), lowercase,
 *  without a final stop: "the instrument was lost". An unknown code gives "unknown status".
 *  Never null; the text is the library's and lives as long as the process. */
QUNO_API const char* QUNO_CALL QUNOStatusText(QUNOStatus status);

/** As QUNOStatusText, for a load's result, whose failure numbers the burn's outcomes share:
 *  a QUNOLoadResult, a size loaded (> 0), or what QUNOInstrumentLoadBinFile returns
 *  (QUNO_STATUS_OK, a QUNOLoadResult, or one of the QUNOStatusCode failures). */
QUNO_API const char* QUNO_CALL QUNOLoadResultText(int32_t result);

/* ---- Several instruments ---------------------------------------------------------------
 * The exports above act on one instrument, the default one. Those below list the attached
 * instruments, open any number of them, each as a QUNOInstrument of its own, and run every
 * operation above on an open one. Each open instrument has its own lock: operations on
 * different instruments run in parallel; those on one instrument are serialised as above.
 * An instrument is open for one holder at a time: one open elsewhere (by another program,
 * by QUNOConnect's watch, or by another QUNOOpenInstrument) cannot be opened.
 *
 * Listing order: by USB location (Linux: the bus and port chain, "1-2.3"; Windows: the
 * location path, or the location information where there is none), numbers compared as
 * numbers ("1-2" before "1-10"); instruments without a location come last, in the order the
 * system lists them. QUNOConnect and QUNOOpenInstrument try candidates in the same order. */

/** An open instrument; made by QUNOOpenInstrument, released by QUNOCloseInstrument. */
typedef struct QUNOInstrument QUNOInstrument;

/** Who holds an attached instrument's port, as far as the system tells without opening it. */
typedef enum QUNOPortUse {
    QUNO_PORT_FREE = 0,          /**< nobody known: it can be opened */
    QUNO_PORT_HELD_HERE = 1,     /**< an instrument of this process has it open */
    QUNO_PORT_HELD_ELSEWHERE = 2 /**< another program holds it (Linux: its lock) */
} QUNOPortUse;

/** What tells an attached instrument from another. A record that can grow: the caller sets
 *  `size` to sizeof(QUNOInstrumentInfo) as its header declares it
 *  (`QUNOInstrumentInfo info = {0}; info.size = sizeof info;`), and the library fills the
 *  fields both know, zeroes the rest of the caller's record and leaves `size` as it was. A size below that of this first version is refused. Every
 *  text is zero-terminated; a serial number or location longer than its field is cut to
 *  fit. */
typedef struct QUNOInstrumentInfo {
    uint32_t size;      /**< the record's size in bytes, set by the caller */
    char port[512];     /**< what QUNOOpenInstrument's `port` takes: /dev/ttyACM0, an interface
                             path on Windows */
    char serial[128];   /**< the USB serial number; empty when the instrument has none */
    char location[128]; /**< the USB location (see "Listing order"); may be empty */
    int32_t com;        /**< the COM number (Linux: the number ending the ttyACM name); -1: none */
    int32_t inUse;      /**< a QUNOPortUse: 0 free, 1 open in this library, 2 claimed by
                             another program where the system records it (Linux) */
    uint16_t vendorId;  /**< the USB vendor id (0x04D8) */
    uint16_t productId; /**< the USB product id (0x000A) */
    int32_t firmware1;  /**< byte 14 of its information block as it last identified in this
                             process, -1 before it has (a listing fills it for instruments open
                             here, from what the library holds: no I/O) */
    int32_t firmware2;  /**< byte 15, as firmware1 */
    char signature[4];  /**< bytes 5-7 of that block ("ZKQ"), zero-terminated; empty before */
} QUNOInstrumentInfo;

/** Transfer progress in bytes (done, total), with the caller's `user` pointer; cdecl, `user`
 *  first. Called as ProgressCallback is: on the calling thread, with the instrument's lock
 *  held. */
typedef void(QUNO_CALL* QUNOProgressReport)(void* user, uint32_t done, uint32_t total);

/** Burn progress (stage, value), with the caller's `user` pointer; cdecl, `user` first (not
 *  stdcall as BurnCallback is). Called as BurnCallback is: on the burning thread, while the
 *  burn holds the instrument. */
typedef void(QUNO_CALL* QUNOBurnReport)(void* user, int32_t stage, int32_t value);

/** Connection report of a watched open instrument: `connected` 1 when it was (re)connected,
 *  0 when it was lost, with the instrument and the caller's `user` pointer; cdecl, `user`
 *  first. Called on the instrument's watch thread. It may call QUNOInstrumentStopWatch and
 *  QUNOCloseInstrument for that instrument: both return at once and take effect once the
 *  report has returned (the watch takes the connection down and ends; after a close it then
 *  releases the instrument, which the report must not use once it has returned). It may
 *  call QUNOInstrumentWatch, which replaces the report (after a stop, it starts the watch
 *  anew). */
typedef void(QUNO_CALL* QUNOConnectionReport)(void* user, QUNOInstrument* instrument,
                                              int32_t connected);

/** Lists the attached instruments into `list` (the caller's, room for `capacity` entries),
 *  in the listing order above, and tells into `count` how many are attached (more than
 *  `capacity` when they do not all fit: only the first `capacity` are written).
 *  QUNO_STATUS_OK; QUNO_STATUS_IO when the system could not list its devices;
 *  QUNO_STATUS_INVALID_ARGUMENT for a null `count`, a negative `capacity`, or `list[0].size`
 *  below this version's. The entries are
 *  `list[0].size` bytes apart and each is filled as QUNOInstrumentInfo says, with that size.
 *  A null `list` (or `capacity` 0) only counts. Opens no port and sends
 *  nothing to any instrument: everything comes from the system's device data, since opening
 *  a port raises its modem lines, which may reset the device behind it. `inUse` is
 *  QUNO_PORT_HELD_HERE for a port this library has open (through any QUNOInstrument or the
 *  default instrument), and on Linux QUNO_PORT_HELD_ELSEWHERE for one another program holds
 *  with an exclusive flock, as this library and cooperating programs take it (read from
 *  /proc/locks); a port held otherwise (on Windows, by any other program) shows
 *  QUNO_PORT_FREE and is refused when it is opened. A port this process may not open for want
 *  of permission is not in use. */
QUNO_API QUNOStatus QUNO_CALL QUNOListInstruments(QUNOInstrumentInfo* list, int32_t capacity,
                                                  int32_t* count);

/** Opens the attached instrument that matches every selector given: `port` (an entry's
 *  `port`, byte for byte), `serial` (the USB serial number) and `location` (the USB location).
 *  A null or empty selector matches any instrument; all three null: the first one (listing
 *  order) that can be opened. Candidates are opened and identified as QUNOConnect does; one
 *  that fails identify is rejected and the search goes on. A port this library has open
 *  already (another QUNOInstrument, or the default instrument) is passed over unopened, also
 *  where the system would let it be opened twice (serial ports under Wine). Searches until one is open or
 *  `milliseconds` have passed (0: one search; 0xFFFFFFFF: no limit), once a second and at
 *  once when a device arrives; a search under way when the time is up is finished (a
 *  candidate's identify and rejection: under a second). `*out` is the instrument (the
 *  caller's until QUNOCloseInstrument), or null. QUNO_STATUS_OK; QUNO_STATUS_NOT_FOUND when
 *  none matching was attached within the limit, or each one failed identify;
 *  QUNO_STATUS_BUSY when a matching one is held (by this library, or by another program
 *  where the system tells); QUNO_STATUS_ACCESS when a matching one's port may not be opened;
 *  QUNO_STATUS_CANCELLED after QUNOCancelOpen; QUNO_STATUS_INVALID_ARGUMENT for a null `out`.
 *  Starts no watch: an instrument lost later makes every call on it give
 *  QUNO_STATUS_NO_DEVICE, with nothing sent, until it is closed (a new open finds it again). */
QUNO_API QUNOStatus QUNO_CALL QUNOOpenInstrument(const char* port, const char* serial,
                                                 const char* location, uint32_t milliseconds,
                                                 QUNOInstrument** out);

/** Opens the attached instrument whose COM number is `com` (Windows: COMn; Linux: the number
 *  ending its ttyACM name), found and identified as QUNOOpenInstrument finds one, searching
 *  up to `milliseconds` (0: one search; 0xFFFFFFFF: no limit). `*out` is the instrument (the
 *  caller's until QUNOCloseInstrument), or null. QUNO_STATUS_OK; QUNO_STATUS_NOT_FOUND when
 *  none with that COM number was attached, or it failed identify; QUNO_STATUS_BUSY when its
 *  port is held (by this library, or by another program where the system tells);
 *  QUNO_STATUS_ACCESS when its port may not be opened; QUNO_STATUS_CANCELLED after
 *  QUNOCancelOpen; QUNO_STATUS_INVALID_ARGUMENT for a null `out` or a negative `com`. */
QUNO_API QUNOStatus QUNO_CALL QUNOOpenInstrumentByCom(int32_t com, uint32_t milliseconds,
                                                      QUNOInstrument** out);

/** Makes every QUNOOpenInstrument and QUNOOpenInstrumentByCom under way, on any thread, give
 *  up before its next candidate (one being identified is finished first, under a second):
 *  they return null and QUNO_STATUS_CANCELLED. An open begun afterwards is not affected. For
 *  Ctrl-C and Cancel buttons; safe from any thread. QUNO_STATUS_OK. */
QUNO_API QUNOStatus QUNO_CALL QUNOCancelOpen(void);

/** Stops the instrument's watch, if one runs, closes its port and releases it.
 *  QUNO_STATUS_OK; QUNO_STATUS_INVALID_ARGUMENT, with nothing done, for a null `instrument`
 *  or QUNODefaultInstrument()'s, which is never released. Calls on it already running on other threads (a
 *  QUNOInstrumentReadValue, a transfer, a burn) are waited for: the close returns once they
 *  have returned, and frees the instrument after them. No call on it may follow (one that
 *  begins while the close waits fails as on a null instrument). The watch is never ended by
 *  force: a watch inside the host's report for longer than the stop waits (3000 ms) has the
 *  port closed at once, and releases the instrument itself once the report returns. From
 *  the instrument's own QUNOConnectionReport it returns at once (see there). */
QUNO_API QUNOStatus QUNO_CALL QUNOCloseInstrument(QUNOInstrument* instrument);

/** Watches the open `instrument` as QUNOInit watches the default one, for this one
 *  instrument only: when it is lost its port is closed and the search waits for this same
 *  instrument (same serial number; without one, same location; without either, same port)
 *  to come back, and never opens another. The watch first reconnects it (closing and
 *  reopening its port) and reports 1; then 0 on each loss and 1 on each return. A watch
 *  already running keeps its state and reports to the new `report` from then on (a report
 *  already under way finishes with the one it had).
 *  QUNO_STATUS_OK when the watch runs; QUNO_STATUS_INVALID_ARGUMENT for a null `instrument`;
 *  QUNO_STATUS_IO when its thread could not be started. */
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentWatch(QUNOInstrument* instrument,
                                                  QUNOConnectionReport report, void* user);

/** Stops the watch of `instrument` as QUNOFree stops the default one's (its port is closed;
 *  nothing is reported for the stop), but never ends its thread by force: one inside the
 *  host's report for longer than the stop waits is left to end by itself once the report
 *  returns. QUNO_STATUS_OK; QUNO_STATUS_INVALID_ARGUMENT for a null `instrument`. From the
 *  instrument's own
 *  QUNOConnectionReport it returns at once and the watch ends once the report has returned.
 *  QUNOCloseInstrument stops it too. */
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentStopWatch(QUNOInstrument* instrument);

/** Fills `info` (the caller's, its `size` set) with the identity of the open `instrument` as
 *  it was when it was opened, `inUse` 1, and its firmware version and signature as it last
 *  identified; for QUNODefaultInstrument(), the connected instrument's (under QUNOConnect(-1)
 *  it tells which of several instruments was found, after a loss and return which one came
 *  back). QUNO_STATUS_OK; with `info` untouched, QUNO_STATUS_INVALID_ARGUMENT when either is
 *  null or `info->size` is below this version's, QUNO_STATUS_NO_DEVICE when the default
 *  instrument is not connected. No I/O. */
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentGetInfo(QUNOInstrument* instrument,
                                                    QUNOInstrumentInfo* info);

/** The instrument the 19 exports act on, as a handle of the per-instrument calls: they act
 *  on the default instrument through it, beside the 19 and under the same lock. Never null,
 *  the same handle each time, valid until the process ends; QUNOCloseInstrument leaves it
 *  alone. */
QUNO_API QUNOInstrument* QUNO_CALL QUNODefaultInstrument(void);

/** The state of an instrument, as QUNOInstrumentGetState tells it. */
typedef enum QUNOInstrumentState {
    QUNO_STATE_OPEN = 0,    /**< its port is open: calls reach it */
    QUNO_STATE_LOST = 1,    /**< it had a port and has none now, and no watch searches for it */
    QUNO_STATE_BURNING = 2, /**< a burn runs on it */
    QUNO_STATE_WAITING = 3, /**< its watch (or a burn after the restart) searches for it */
    QUNO_STATE_CLOSED = 4   /**< the default instrument without a port and without a watch
                                   that searches (before QUNOInit or QUNOConnect, after
                                   QUNOFree) */
} QUNOInstrumentState;

/** Tells the state of `instrument` (a QUNOInstrumentState) into `state`. Takes no lock and
 *  does no I/O: it may be called while another call runs on the instrument, and tells the
 *  state at that moment. QUNO_STATUS_INVALID_ARGUMENT for a null argument. */
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentGetState(QUNOInstrument* instrument, int32_t* state);

/** Copies the instrument's information block as it last identified (QUNO_INFO_BLOCK_SIZE
 *  bytes) into `block`, from what the library holds: no I/O, and no wait for a call running on
 *  the instrument. QUNO_STATUS_NOT_FOUND
 *  when it has not identified in this process (the default instrument before it connected),
 *  QUNO_STATUS_INVALID_ARGUMENT for a null argument. */
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentGetInfoBlock(QUNOInstrument* instrument,
                                                         uint8_t* block);

/**@{*/
/** The operations of the exports above on an open instrument: each does what the export of
 *  the same name does, on `instrument` instead of the default one, and tells how it went as
 *  a QUNOStatus: QUNO_STATUS_OK; QUNO_STATUS_INVALID_ARGUMENT for a null `instrument` or
 *  arguments that describe no buffer (a region other than 0 to 3, a count past a region's
 *  end for a write), with nothing sent; QUNO_STATUS_NO_DEVICE when the instrument was lost
 *  (see below); QUNO_STATUS_IO when a frame was not sent whole or not answered in full;
 *  QUNO_STATUS_VERIFY when a write's read-back differs from what was written. Progress goes
 *  to `report` with `user` (a null `report` reports nothing), and no callback is kept
 *  installed. The outputs are the export's (the readout's statuses and value, the reply and
 *  its length). A memory call of 0 bytes sends nothing and needs no port, as the export's.
 *
 *  A loss is lasting and seen: once a call finds the instrument gone (its device left the
 *  system), its port is closed and every call on it gives QUNO_STATUS_NO_DEVICE with nothing
 *  sent, until it is closed, or until its watch (QUNOInstrumentWatch) has it back. */
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentUpdateSetting(QUNOInstrument* instrument,
                                                          int32_t value1, int32_t value2,
                                                          int32_t value3, int32_t value4);
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentUpdateSettingEx(QUNOInstrument* instrument,
                                                            int32_t value1, int32_t value2,
                                                            int32_t value3, int32_t value4,
                                                            int32_t value5, int32_t value6);
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentSendCommand(QUNOInstrument* instrument,
                                                        const uint8_t* command,
                                                        int32_t commandLength, uint8_t* reply,
                                                        int32_t replyLength);
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentSendCommandEx(QUNOInstrument* instrument,
                                                          const uint8_t* command,
                                                          int32_t commandLength, uint8_t* reply,
                                                          int32_t* replyLength);
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentReadValue(QUNOInstrument* instrument, int32_t* status1,
                                                      int32_t* status2, int32_t* status3,
                                                      int32_t* status4, int32_t* status5,
                                                      double* value);
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentSPIFlashRead(QUNOInstrument* instrument,
                                                         uint8_t* buffer, uint32_t count,
                                                         QUNOProgressReport report, void* user);
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentSPIFlashReadEx(QUNOInstrument* instrument,
                                                           int32_t region, uint8_t* buffer,
                                                           uint32_t count,
                                                           QUNOProgressReport report, void* user);
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentMemMapReadEx(QUNOInstrument* instrument, int32_t region,
                                                         uint8_t* buffer, uint32_t count,
                                                         QUNOProgressReport report, void* user);
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentSPIFlashWrite(QUNOInstrument* instrument,
                                                          const uint8_t* data, uint32_t count,
                                                          QUNOProgressReport report, void* user);
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentSPIFlashWriteEx(QUNOInstrument* instrument,
                                                            int32_t region, const uint8_t* data,
                                                            uint32_t count,
                                                            QUNOProgressReport report, void* user);
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentMemMapWriteEx(QUNOInstrument* instrument,
                                                          int32_t region, const uint8_t* data,
                                                          uint32_t count, QUNOProgressReport report,
                                                          void* user);
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentStartLCMCalibration(QUNOInstrument* instrument);
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentStopLCMCalibration(QUNOInstrument* instrument,
                                                               QUNOProgressReport report,
                                                               void* user);
/**@}*/

/** Loads the image file `fileName` for this instrument as QUNOLoadBinFile does (the size
 *  rules follow byte 14 of this instrument's information block), with its version bytes
 *  into `version1` and `version2` (either may be null). QUNO_STATUS_OK; a QUNOLoadResult
 *  (their numbers, -1 to -8, are shared with the burn's outcomes: QUNOLoadResultText says
 *  them in words); QUNO_STATUS_INVALID_ARGUMENT for a null `instrument`. */
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentLoadBinFile(QUNOInstrument* instrument,
                                                        const char* fileName, int32_t* version1,
                                                        int32_t* version2);
/** Burns the image loaded into this instrument (QUNOInstrumentLoadBinFile) into it. The
 *  burn works on this instrument and, after the restart, reopens it alone; after success it
 *  stays open, ready for the next operation. Its outcome is the status, also reported last
 *  as (QUNO_STAGE_OUTCOME, status): QUNO_STATUS_OK (QUNO_BURN_OK) or a QUNOBurnResult, with
 *  two that QUNOBurnBinFile does not tell apart:
 *   - QUNO_STATUS_NO_DEVICE when the instrument was lost during the burn: an exchange failed
 *     and the instrument had left the system (unplugged). The reports before it show how
 *     far the burn got; where QUNOBurnBinFile gives the failed step's code (-4 to -8, -10,
 *     -12, -13), this gives QUNO_STATUS_NO_DEVICE. Plugged in again, an instrument lost
 *     after the start of programming waits in its boot loader: burn it again.
 *   - QUNO_BURN_HELD_AFTER_RESTART (-14) when the restarted instrument was back, but its
 *     port was held by another program (or could not be opened for want of permission)
 *     when the reopen gave up, which it does after two such attempts in a row, a second
 *     apart, without waiting out the 15: the information block was not written.
 *     QUNOBurnBinFile gives -11 there.
 *  QUNO_STATUS_INVALID_ARGUMENT for a null `instrument`, QUNO_STATUS_NO_DEVICE also for one
 *  lost before the burn (nothing is reported then). After a failure past -3 its port is
 *  closed (the calls then give QUNO_STATUS_NO_DEVICE): close it and open it again. Burns of
 *  different instruments run in parallel. */
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentBurnBinFile(QUNOInstrument* instrument,
                                                        QUNOBurnReport report, void* user);

/** The two ways a burn writes an image (QUNOBurnPlan's `procedure`). */
typedef enum QUNOBurnProcedure {
    QUNO_PROCEDURE_BOOT_LOADER = 0, /**< every block through the boot loader */
    QUNO_PROCEDURE_LARGE_IMAGE = 1  /**< the first 32 KiB through the boot loader, the rest
                                         through the serial flash (region 3) */
} QUNOBurnProcedure;

/** What a burn of the image loaded into an instrument does on it (QUNOInstrumentGetBurnPlan).
 *  A record that can grow, as QUNOInstrumentInfo: the caller sets `size`. */
typedef struct QUNOBurnPlan {
    uint32_t size;             /**< the record's size in bytes, set by the caller */
    int32_t procedure;         /**< a QUNOBurnProcedure */
    uint32_t blocks;           /**< the 32-byte blocks sent */
    uint32_t bootLoaderBlocks; /**< those the boot loader programs (all, or the first 1024) */
    uint32_t unburnedTail;     /**< bytes at the image's end that no block carries (an old
                                    boot loader takes whole blocks only) */
    uint32_t flashAddress;     /**< large image: where its upper part goes in the serial flash
                                    (flash region 3's base); 0 otherwise */
    uint32_t flashBytes;       /**< large image: the upper part's bytes written there */
    uint32_t flashErased;      /**< large image: the bytes of flash region 3 erased from
                                    flashAddress on first (whole 4 KiB or 32 KiB units), which
                                    the image's upper part then rewrites; what lay past them
                                    stays as it was */
    int32_t version1;          /**< the image's version bytes, as the load gave them */
    int32_t version2;          /**< the second version byte */
} QUNOBurnPlan;

/** Tells into `plan` (its `size` set) what QUNOInstrumentBurnBinFile would do with the image
 *  loaded into `instrument`, on that instrument as it last identified (its firmware byte 14
 *  picks the procedure), from what the library holds: no I/O, and no wait for a call running
 *  on the instrument. QUNO_BURN_NO_IMAGE when no image is loaded;
 *  QUNO_STATUS_INVALID_ARGUMENT for a null argument or a `size` below this version's. */
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentGetBurnPlan(QUNOInstrument* instrument,
                                                        QUNOBurnPlan* plan);

#ifdef __cplusplus
}
#endif

#endif /* QUNO_SDK_H */
