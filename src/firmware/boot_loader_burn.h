// The boot-loader procedure: every block of the image goes to the instrument's boot loader in
// ProgramFrames, is read back and compared, and the instrument is restarted into its new
// firmware. The pieces are shared with the large-image procedure.
//
// All of it runs on the burning thread, with the port to itself (see QUNOBurnBinFile), and
// every end is reported as (QUNO_STAGE_OUTCOME, code) before it returns.
#pragma once

#include <cstdint>

#include "core/instrument.h"
#include "core/instrument_identity.h"
#include "firmware/firmware_image.h"
#include "link/frame_kinds.h"
#include "platform/thread_annotations.h"

namespace quno {

// The pauses the instrument needs: after programming a block, after the restart command
// (before it can be searched for), and before it answers the information-block write.
constexpr uint32_t kBlockProgramPauseMs = 6;
constexpr uint32_t kRestartPauseMs = 5000;
constexpr uint32_t kInfoBlockPauseMs = 10;
// How long each answer of the boot loader may take: the port's normal read time-out.
constexpr uint32_t kProgramAnswerWaitMs = frames::frameKind(frames::KindId::ProgramWrite).answerMs;
// The instrument answers "FWPS" within one poll; past this bound, on the platform's clock,
// it is taken as not answering at all.
constexpr uint32_t kStartAnswerBoundMs =
    frames::frameKind(frames::KindId::StartProgramming).answerMs;

// Sends "FWPS" and polls, pausing `pauseMs` between polls, until the boot loader answers
// (QUNO_BURN_OK). QUNO_BURN_START_FAILED reported (finishBurn, which tells a lost
// instrument so) when "FWPS" did not go out whole, nothing came within kStartAnswerBoundMs,
// or the instrument's port was closed meanwhile.
int32_t startProgramming(Instrument& instrument, uint32_t pauseMs)
    QUNO_REQUIRES(instrument.apiLock);

// Sends block `index` of `image` in an "FWPW" frame and reads its 40-byte answer; then
// pauses 6 ms. QUNO_BURN_OK, QUNO_BURN_WRITE_NOT_SENT or QUNO_BURN_WRITE_NOT_ANSWERED (not
// reported).
int32_t programBlock(Instrument& instrument, const FirmwareImage& image, uint32_t index)
    QUNO_REQUIRES(instrument.apiLock);

// Reads block `index` back with "FWPR" and compares answer bytes 8-39 with the image.
// QUNO_BURN_OK, QUNO_BURN_READ_BACK_NOT_SENT, QUNO_BURN_READ_BACK_NOT_ANSWERED or
// QUNO_BURN_MISMATCH (not reported).
int32_t verifyBlock(Instrument& instrument, const FirmwareImage& image, uint32_t index)
    QUNO_REQUIRES(instrument.apiLock);

// The whole boot-loader procedure for `image` on `target`, the instrument whose port is open;
// 0 or a QUNOBurnResult, reported.
int32_t burnWithBootLoader(Instrument& instrument, const FirmwareImage& image,
                           const InstrumentIdentity& target) QUNO_REQUIRES(instrument.apiLock);

// "FWPU", close, 5000 ms, (4, 100), reopen within 15 attempts, then the information block
// with byte 3 = 0xFF and the image's version bytes at 14 and 15 is written back and its
// answer read into DeviceInfoBlock. The reopen opens `target` alone (isSameInstrumentInPlace): any
// other instrument, present or plugged meanwhile, is neither opened nor sent anything, and
// its return ends the pause between two attempts as any arrival does. Back, but with its port
// held elsewhere (Busy or Access) on two attempts in a row, it is given up at once:
// QUNO_BURN_HELD_AFTER_RESTART, as when the last attempt found it so. 0 or a QUNOBurnResult,
// reported (finishBurn).
int32_t restartAfterBurn(Instrument& instrument, const FirmwareImage& image,
                         const InstrumentIdentity& target) QUNO_REQUIRES(instrument.apiLock);

// Pauses through the platform, never shorter than asked.
void burnPause(uint32_t ms);

}  // namespace quno
