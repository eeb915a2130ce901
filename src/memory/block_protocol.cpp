#include "memory/block_protocol.h"

#include <cstdint>

#include "link/exchange.h"
#include "link/frame_kinds.h"
#include "link/port_timeouts.h"

namespace quno {

namespace {

constexpr uint32_t kReadAnswerMs = frames::frameKind(frames::KindId::BlockRead).answerMs;
constexpr uint32_t kWriteAnswerMs = frames::frameKind(frames::KindId::BlockWrite).answerMs;

// One request and its whole 64-byte reply, answered within `answerMs` (the port's read
// time-out). False when no port is open, the frame did not go out whole, or the reply did not
// arrive whole.
bool exchangeBlock(Instrument& instrument, const frames::BlockFrame& frame,
                   frames::BlockReply& reply, uint32_t answerMs) QUNO_REQUIRES(instrument.apiLock) {
    return exchange(instrument, frame.data(), static_cast<int>(frame.size),
                    wholeAnswer(reply.data(), static_cast<int>(reply.size())), answerMs)
        .answered();
}

// The size of the next piece: a count of 70 gives 32, 32 and then 6. Callers keep `done` below
// `count`; past it the unsigned difference would wrap and yield a full piece.
uint32_t pieceOf(uint32_t count, uint32_t done) {
    return count - done < frames::kBlockPieceMax ? count - done
                                                 : static_cast<uint32_t>(frames::kBlockPieceMax);
}

}  // namespace

// The sum is taken in 64 bits, so it cannot wrap for 32-bit arguments. A span may end exactly at
// the limit: 32 bytes from 0xFFFFE0 fit, 33 do not. A count of 0 fits at any address.
bool spanFitsAddressSpace(uint64_t address, uint64_t count) {
    // Only the low 24 bits of an address travel: a longer span would wrap round to address 0.
    return count == 0 || address + count <= frames::kAddressSpaceSize;
}

// The division drops the remainder: 4097 to a multiple of 4096 is 8192 / 4096 = 2 units, so 8192.
// An exact multiple stays as it is and 0 stays 0. `multiple` must not be 0.
uint64_t roundUp(uint64_t count, uint64_t multiple) {
    return (count + multiple - 1) / multiple * multiple;
}

// When a piece fails, those before it have already been copied, so `destination` may be partly
// filled on false.
bool readBlocks(Instrument& instrument, uint32_t address, uint8_t* destination, uint32_t count,
                frames::MemorySpaceTag tag, const ProgressSink& progress) {
    if (count != 0 && (destination == nullptr || !spanFitsAddressSpace(address, count)))
        return false;
    frames::BlockReply reply;
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = pieceOf(count, done);
        if (!exchangeBlock(instrument, frames::blockReadFrame(tag, address + done, n), reply,
                           kReadAnswerMs))
            return false;
        // Reports the bytes done before this piece, so 70 bytes give 0, 32 and 64, and the 70
        // comes from the report after the loop.
        report(progress, done, count);
        frames::copyBlockReplyData(reply, destination + done, n);
        done += n;
    }
    report(progress, count, count);
    return true;
}

bool writeBlocks(Instrument& instrument, uint32_t address, const uint8_t* source, uint32_t count,
                 frames::MemorySpaceTag tag, const ProgressSink& progress) {
    if (count != 0 && (source == nullptr || !spanFitsAddressSpace(address, count))) return false;
    RaisedReadTimeout raised(instrument, kWriteAnswerMs);
    frames::BlockReply reply;
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = pieceOf(count, done);
        const frames::BlockFrame frame =
            frames::blockWriteFrame(tag, address + done, source + done, n);
        // Advanced after the frame has taken the old offset and before the report, which thus
        // includes this piece: 70 bytes give 32, 64 and 70, then 70 once more after the loop.
        done += n;
        if (!exchangeBlock(instrument, frame, reply, kWriteAnswerMs)) return false;
        report(progress, done, count);
    }
    report(progress, count, count);
    return true;
}

bool eraseBlocks(Instrument& instrument, uint32_t address, uint32_t count,
                 frames::MemorySpaceTag tag, const ProgressSink& progress) {
    // In 64 bits: a count near 4 GiB would otherwise round to 0 and erase nothing.
    const uint64_t rounded = roundUp(count, frames::kEraseUnit4K.bytes);
    // Tests the rounded span, since whole units are erased: a count that would fit by itself is
    // refused when its last unit runs past the end. Passing also means the cast to 32 bits loses
    // nothing.
    if (!spanFitsAddressSpace(address, rounded)) return false;
    const auto total = static_cast<uint32_t>(rounded);
    // One unit size throughout: 32 KiB units only when they cover the span exactly.
    const bool large = total % frames::kEraseUnit32K.bytes == 0;
    // 30 KiB round up to 32 KiB and go as one large unit; 33 KiB round up to 36 KiB and go as nine
    // small ones. Either way the total is a multiple of the unit, so the loop ends exactly on it.
    const frames::EraseUnit unit = large ? frames::kEraseUnit32K : frames::kEraseUnit4K;
    RaisedReadTimeout raised(instrument, unit.answerMs);
    frames::BlockReply reply;
    for (uint32_t done = 0; done < total; done += unit.bytes) {
        if (!exchangeBlock(instrument, frames::blockEraseFrame(tag, address + done, unit), reply,
                           unit.answerMs))
            return false;
        report(progress, done, total);
    }
    report(progress, total, total);
    return true;
}

}  // namespace quno
