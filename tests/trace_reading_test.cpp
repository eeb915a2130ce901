// Reading a trace back: each request told by its kind from the frames the library builds,
// where it ends when more bytes follow it, and the trace's lines parsed as they were written.
#include <gtest/gtest.h>

#include <sstream>

#include "core/device_info_block.h"
#include "link/frames.h"
#include "trace/event_line.h"
#include "trace/reading/frame_kinds.h"
#include "trace/reading/trace_events.h"

namespace quno {
namespace {

// Copies the first `size` bytes out of a frame. The caller gives the size because some frames
// carry their length in a `size` member beside their bytes; it must not exceed what the frame
// holds, as nothing here checks it. The result owns its bytes, so a temporary frame may be passed.
template <typename Frame>
trace::Bytes bytesOf(const Frame& frame, std::size_t size) {
    return trace::Bytes(frame.data(), frame.data() + size);
}

TEST(TraceReading, EveryRequestTheLibraryBuildsIsToldByItsKind) {
    const uint8_t data[32] = {1, 2, 3};
    const uint8_t readout[] = {frames::kReadoutRequest};
    const uint8_t rejection[] = {frames::kRejectionByte};
    // The write-back below is built from this block, so it carries the ZKQ signature at bytes 5 to
    // 7, where the identify answer of the next test has it too.
    DeviceInfoBlock identified;
    identified.bytes[5] = 'Z';
    identified.bytes[6] = 'K';
    identified.bytes[7] = 'Q';
    const auto writeBlock = frames::blockWriteFrame(frames::kMemoryMap, 0x302010, data, 12);
    const auto readBlock = frames::blockReadFrame(frames::kSerialFlash, 0x010000, 24);
    // Each erase address is a multiple of its unit: 0x300000 of 4 KiB, 0x008000 of 32 KiB.
    const auto erase4K =
        frames::blockEraseFrame(frames::kMemoryMap, 0x300000, frames::kEraseUnit4K);
    const auto erase32K =
        frames::blockEraseFrame(frames::kSerialFlash, 0x008000, frames::kEraseUnit32K);
    const auto writeBack = frames::infoBlockWriteBack(identified, 4, 2);
    struct Case {
        trace::Bytes request;
        std::string kind, detail;
    };
    // The details are worked out from the arguments. The settings value 300 is told as 44, since
    // only its low byte is in the frame (300 - 256). The program frames count in blocks of 32
    // bytes: block 3 is offset 96 = 0x0060, block 2047 is 65504 = 0xffe0. The last entry matches
    // no known request and must come back as raw.
    const Case cases[] = {
        {bytesOf(frames::identifyRequest(), 5), "identify", ""},
        {trace::Bytes(readout, readout + 1), "readout", ""},
        {trace::Bytes(rejection, rejection + 1), "rejection", ""},
        {bytesOf(frames::settingsFrame(1, 2, 300, 4, 5, 6), 8), "settings", "1 2 44 4 5 6"},
        {bytesOf(readBlock, readBlock.size), "block read", "QF 0x010000 +24"},
        {bytesOf(writeBlock, writeBlock.size), "block write", "LM 0x302010 +12"},
        {bytesOf(erase4K, erase4K.size), "block erase", "LM 0x300000 4 KiB"},
        {bytesOf(erase32K, erase32K.size), "block erase", "QF 0x008000 32 KiB"},
        {bytesOf(frames::lcmFrame(true), frames::kLcmFrameSize), "lcm start", ""},
        {bytesOf(frames::lcmFrame(false), frames::kLcmFrameSize), "lcm stop", ""},
        {bytesOf(frames::startProgrammingCommand(), 4), "FWPS", ""},
        {bytesOf(frames::programWriteFrame(3, data), frames::kProgramFrameSize), "FWPW",
         "offset 0x0060"},
        {bytesOf(frames::programReadFrame(2047), frames::kProgramFrameSize), "FWPR",
         "offset 0xffe0"},
        {bytesOf(frames::restartCommand(), 4), "FWPU", ""},
        {bytesOf(writeBack.bytes, DeviceInfoBlock::kSize), "info write-back", "version 4.2"},
        {{0x77, 0x01}, "raw", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind + " " + trace::hexText(c.request));
        const trace::FrameKind kind = trace::requestKind(c.request);
        EXPECT_EQ(kind.kind, c.kind);
        EXPECT_EQ(kind.detail, c.detail);
        // Followed by the next request, it still ends where it ends (a raw one takes all).
        trace::Bytes queued = c.request;
        // The byte added is a whole readout request by itself, so a length that runs one byte too
        // far shows here. Nothing marks the end of a raw request: the two-byte case gives 3.
        queued.push_back(frames::kReadoutRequest);
        EXPECT_EQ(trace::headRequestLength(queued),
                  c.kind == "raw" ? queued.size() : c.request.size());
        // Cut short, it is all that arrived.
        const trace::Bytes head(c.request.begin(), c.request.end() - 1);
        // Only the upper bound is checked. For the one-byte requests the head is empty, so this
        // also covers a call with no bytes, which must give 0.
        EXPECT_LE(trace::headRequestLength(head), head.size());
    }
}

TEST(TraceReading, AnswersAreToldByWhatTheyCarry) {
    trace::Bytes info(64, 0);
    // Bytes 14 and 15 are the two firmware numbers, told as 3.1.
    info[5] = 'Z', info[6] = 'K', info[7] = 'Q', info[14] = 3, info[15] = 1;
    EXPECT_EQ(trace::describeAnswer("identify", info), "ZKQ, firmware 3.1");
    trace::Bytes measurement(27, 0);
    // The raw value is the last two bytes, high byte first: 0x04D2 = 4 * 256 + 210 = 1234.
    measurement[0] = 0x14, measurement[1] = 3, measurement[2] = 1, measurement[25] = 0x04,
    measurement[26] = 0xD2;
    EXPECT_EQ(trace::describeAnswer("readout", measurement), "mode 3, status 1 0 0 0, raw 1234");
    // A readout answer takes 27 bytes; with 26 the low byte of the raw value would be missing.
    EXPECT_EQ(trace::describeAnswer("readout", trace::Bytes(26, 0)), "") << "too short to be one";
    EXPECT_EQ(trace::describeAnswer("identify", {}), "");
}

TEST(TraceReading, LinesAreReadAsTheyWereWritten) {
    const uint8_t bytes[] = {0x00, 0x7F, 0xFF};
    trace::EventLine line;
    line.number("n", uint64_t{7}).number("t_us", uint64_t{123456789}).number("thread", 2);
    // The quote, the backslash and the line feed must be escaped by the writer and restored by the
    // reader; a bare line feed would split the event over two lines.
    line.text("in", "QUNO\"odd\\name\n").text("event", "read").number("port", uint64_t{3});
    line.number("asked", 64)
        .number("moved", 3)
        .number("dur_us", uint64_t{99})
        .text("outcome", "short");
    line.hex("hex", bytes, 3).number("extra", int64_t{-5}).flag("ok", true);
    // `fields()` gives the members without the braces, so they are added here.
    const trace::TraceEvent event = trace::parseTraceLine("{" + line.fields() + "}");
    EXPECT_EQ(event.number, 7u);
    EXPECT_EQ(event.timeMicros, 123456789u);
    EXPECT_EQ(event.thread, 2);
    EXPECT_EQ(event.running, "QUNO\"odd\\name\n");
    EXPECT_EQ(event.event, "read");
    EXPECT_EQ(event.port, 3u);
    EXPECT_EQ(event.asked, 64);
    EXPECT_EQ(event.moved, 3);
    EXPECT_EQ(event.durationMicros, 99u);
    EXPECT_EQ(event.outcome, "short");
    EXPECT_EQ(event.bytes, trace::Bytes(bytes, bytes + 3));
    // A number whose key has no field of its own is kept in the map under that key, sign included.
    EXPECT_EQ(event.numbers.at("extra"), -5);
    EXPECT_TRUE(event.ok);
}

TEST(TraceReading, ALineThatIsNoEventIsRefusedByItsNumber) {
    const char* bad[] = {
        "{\"n\":1,\"event\":\"read\"",                   // unfinished
        "{\"event\":\"read\"}",                          // no number
        "{\"n\":1,\"event\":\"read\",\"hex\":\"abc\"}",  // odd hex
        "{\"n\":1,\"event\":\"read\",\"hex\":\"zz\"}",   // not hex
        "{\"n\":x1,\"event\":\"read\"}",                 // not an integer
        "[1,2]",
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        // A good first line and an empty second one put the bad line third: the reader must pass
        // over the empty line yet still count it, or the number in the error would be wrong.
        std::istringstream in(std::string("{\"n\":0,\"event\":\"trace\"}\n\n") + line + "\n");
        try {
            (void)trace::readTrace(in);
            ADD_FAILURE() << "taken";
        } catch (const trace::TraceFormatError& error) {
            // `rfind` with position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(std::string(error.what()).rfind("line 3: ", 0), 0u) << error.what();
        }
    }
}

// A \u escape is four hex digits, or the line is damaged: no other spelling is read as a number
// (nor the part of it before a stray character), and the reader's own error names the line.
TEST(TraceReading, AnEscapeIsFourHexDigitsOrTheLineIsRefused) {
    // Raw strings keep the backslash, so the reader gets the escape as spelled. In the last two
    // the closing quote of the JSON string comes where a digit is due.
    const char* bad[] = {
        R"(\uzzzz)",  // no digit
        R"(\u12zz)",  // two digits, then not
        R"(\u0x1f)",  // a C prefix
        R"(\u+0ff)",  // a sign
        R"(\u-001)",  // a minus sign
        R"(\u 01f)",  // a space first
        R"(\u00f)",   // three, then the string ends
        R"(\u)",      // none at all
    };
    for (const char* escape : bad) {
        SCOPED_TRACE(escape);
        std::istringstream in(std::string("{\"n\":0,\"event\":\"trace\"}\n\n") +
                              "{\"n\":1,\"event\":\"read\",\"in\":\"" + escape + "\"}\n");
        try {
            (void)trace::readTrace(in);
            ADD_FAILURE() << "taken";
        } catch (const trace::TraceFormatError& error) {
            const std::string what = error.what();
            EXPECT_EQ(what.rfind("line 3: ", 0), 0u) << what;
            // The wording is checked too, so that a line refused for some other reason does not
            // pass.
            EXPECT_NE(what.find("four hex digits"), std::string::npos) << what;
        } catch (const std::exception& error) {
            // Reached by an exception of another type, such as one a standard number conversion
            // throws; the handler for the reader's own error has to stand first.
            ADD_FAILURE() << "not the reader's own error: " << error.what();
        }
    }
    const trace::TraceEvent event =
        trace::parseTraceLine(R"({"n":1,"event":"read","in":"a\u001Fb\u00e9"})");
    EXPECT_EQ(event.running, std::string("a\x1f") + "b\xe9");
}

}  // namespace
}  // namespace quno
