// Every kind of request the library sends, declared once: its name, how long it is, how long
// its answer is and how soon it comes, how it is told from its bytes, and what of it a trace
// shows. The wire layout and the builders are in link/frames.h, whose codes the recognisers
// read; the exchanges, the trace reader and the simulated instrument read this table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/frames.h"

namespace quno::frames {

// In the order of kFrameKinds below.
enum class KindId {
    Identify,
    Rejection,
    Readout,
    BlockRead,
    BlockWrite,
    BlockErase,
    StartProgramming,
    Restart,
    ProgramWrite,
    ProgramRead,
    LcmStart,
    LcmStop,
    InfoWriteBack,
    Settings,
};
constexpr std::size_t kKindCount = 14;

// What a recogniser says of the bytes at the head of a stream: not a request of its kind, the
// start of one that has not all arrived, or else the length of the whole request.
constexpr std::size_t kNotThisKind = 0;
constexpr std::size_t kNeedMoreBytes = static_cast<std::size_t>(-1);

struct FrameKind {
    KindId id;
    // One spelling everywhere: what a trace shows, what the simulated instrument logs.
    const char* name;
    // The simulated instrument's handler of it, as its frame log and faults name it: "block"
    // takes the three block kinds, "lcm" both LCM kinds; every other kind is its own.
    const char* handler;
    std::size_t requestMin;  // bytes, equal to requestMax but for a block write
    std::size_t requestMax;
    std::size_t answerSize;     // what is read; 0: the request is not answered
    std::size_t answerMinimum;  // fewer is a failure
    // How long the instrument may take to answer; 0 when it does not. A block erase's depends
    // on its unit (EraseUnit::answerMs); the longest is given here.
    uint32_t answerMs;
    // Of the `available` bytes at `head`: kNotThisKind, kNeedMoreBytes or the request's length.
    std::size_t (*recognise)(const uint8_t* head, std::size_t available);
    // The fields of a whole request that matter, e.g. "QF 0x010000 +24"; may be empty.
    std::string (*describe)(const uint8_t* request, std::size_t size);
};

// The recognisers and describers of the table, each of the kinds its name says.
namespace recognisers {
std::size_t identify(const uint8_t* head, std::size_t available);
std::size_t rejection(const uint8_t* head, std::size_t available);
std::size_t readout(const uint8_t* head, std::size_t available);
std::size_t blockRead(const uint8_t* head, std::size_t available);
std::size_t blockWrite(const uint8_t* head, std::size_t available);
std::size_t blockErase(const uint8_t* head, std::size_t available);
std::size_t startProgramming(const uint8_t* head, std::size_t available);
std::size_t restart(const uint8_t* head, std::size_t available);
std::size_t programWrite(const uint8_t* head, std::size_t available);
std::size_t programRead(const uint8_t* head, std::size_t available);
std::size_t lcmStart(const uint8_t* head, std::size_t available);
std::size_t lcmStop(const uint8_t* head, std::size_t available);
std::size_t infoWriteBack(const uint8_t* head, std::size_t available);
std::size_t settings(const uint8_t* head, std::size_t available);

std::string nothing(const uint8_t* request, std::size_t size);
std::string blockPiece(const uint8_t* request, std::size_t size);  // space, address, length
std::string eraseUnit(const uint8_t* request, std::size_t size);   // space, address, unit
std::string programOffset(const uint8_t* request, std::size_t size);
std::string infoVersion(const uint8_t* request, std::size_t size);
std::string settingValues(const uint8_t* request, std::size_t size);
}  // namespace recognisers

// In the order to ask them: no request of one kind starts like a request of an earlier one.
// An information block written back can only be told at its eighth byte, so it and the
// settings frame, which it may start like, come last.
inline constexpr std::array<FrameKind, kKindCount> kFrameKinds = {{
    {KindId::Identify, "identify", "identify", kIdentifyRequestSize, kIdentifyRequestSize,
     kInfoBlockSize, kInfoBlockSize, kPromptAnswerMs, recognisers::identify, recognisers::nothing},
    {KindId::Rejection, "rejection", "rejection", 1, 1, 0, 0, 0, recognisers::rejection,
     recognisers::nothing},
    {KindId::Readout, "readout", "readout", 1, 1, kMeasurementReplyMaxSize,
     kMeasurementReplyMinSize, kPromptAnswerMs, recognisers::readout, recognisers::nothing},
    {KindId::BlockRead, "block read", "block", kBlockHeaderSize, kBlockHeaderSize, kBlockReplySize,
     kBlockReplySize, kPromptAnswerMs, recognisers::blockRead, recognisers::blockPiece},
    // The instrument programs the piece before it answers.
    {KindId::BlockWrite, "block write", "block", kBlockHeaderSize + 1, kBlockFrameMaxSize,
     kBlockReplySize, kBlockReplySize, 2000, recognisers::blockWrite, recognisers::blockPiece},
    {KindId::BlockErase, "block erase", "block", kBlockHeaderSize, kBlockHeaderSize,
     kBlockReplySize, kBlockReplySize, kEraseUnit32K.answerMs, recognisers::blockErase,
     recognisers::eraseUnit},
    // One byte of the answer is the boot loader's yes; it is polled for until the time is up.
    {KindId::StartProgramming, "FWPS", "FWPS", kBootCommandSize, kBootCommandSize,
     kProgramFrameSize, 1, 2000, recognisers::startProgramming, recognisers::nothing},
    // The instrument leaves the bus at once.
    {KindId::Restart, "FWPU", "FWPU", kBootCommandSize, kBootCommandSize, 0, 0, 0,
     recognisers::restart, recognisers::nothing},
    {KindId::ProgramWrite, "FWPW", "FWPW", kProgramFrameSize, kProgramFrameSize, kProgramFrameSize,
     kProgramFrameSize, kPromptAnswerMs, recognisers::programWrite, recognisers::programOffset},
    {KindId::ProgramRead, "FWPR", "FWPR", kProgramFrameSize, kProgramFrameSize, kProgramFrameSize,
     kProgramFrameSize, kPromptAnswerMs, recognisers::programRead, recognisers::programOffset},
    {KindId::LcmStart, "lcm start", "lcm", kLcmFrameSize, kLcmFrameSize, kLcmReplySize,
     kLcmReplySize, kPromptAnswerMs, recognisers::lcmStart, recognisers::nothing},
    {KindId::LcmStop, "lcm stop", "lcm", kLcmFrameSize, kLcmFrameSize, kLcmReplySize, kLcmReplySize,
     kPromptAnswerMs, recognisers::lcmStop, recognisers::nothing},
    {KindId::InfoWriteBack, "info write-back", "info write-back", kInfoBlockSize, kInfoBlockSize,
     kInfoBlockSize, kInfoBlockSize, kPromptAnswerMs, recognisers::infoWriteBack,
     recognisers::infoVersion},
    {KindId::Settings, "settings", "settings", kSettingsFrameSize, kSettingsFrameSize, 0, 0, 0,
     recognisers::settings, recognisers::settingValues},
}};

constexpr const FrameKind& frameKind(KindId id) {
    return kFrameKinds[static_cast<std::size_t>(id)];
}

constexpr bool kindsInTheirOrder() {
    for (std::size_t i = 0; i < kKindCount; ++i)
        if (static_cast<std::size_t>(kFrameKinds[i].id) != i) return false;
    return true;
}
static_assert(kindsInTheirOrder(), "kFrameKinds lists the kinds in the order of KindId");

// The first kind whose recogniser does not say kNotThisKind of the head of `pending`, with
// what it said in `length`; nullptr (and length kNotThisKind) when none claims it.
const FrameKind* recogniseHead(const uint8_t* pending, std::size_t available, std::size_t& length);

// The kind of a whole request: the first that recognises exactly `size` bytes; nullptr for a
// raw command.
const FrameKind* kindOfRequest(const uint8_t* request, std::size_t size);

// The kind of that name; nullptr for none.
const FrameKind* kindNamed(const std::string& name);

}  // namespace quno::frames
