// Settings, raw commands and the readout through the exports, against the simulator.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <vector>

#include "quno_sdk.h"
#include "support/eventually.h"
#include "support/recording_port.h"
#include "support/simulated_port.h"

namespace quno {
namespace {

using sim::Bytes;
using Kind = sim::AnswerFault::Kind;

// The cases run in order over one open port, so the settings block checked at the end is what the
// last call left behind. Each call must put exactly one frame on the line.
TEST(Settings, FramesAsSentAndNothingRead) {
    // The call is held as a lambda because the two exports take different numbers of arguments;
    // none of them captures anything, so the table can be built before the port is open.
    struct Case {
        std::function<int32_t()> call;
        Bytes expected;
    };
    // A frame is 0, six values and 0. The four-argument export fills the fifth and sixth values
    // with 0 and 1, the six-argument one takes them from the caller. In the third row each
    // argument keeps its low byte alone: 0x1FF gives 0xFF, -1 gives 0xFF, 256 gives 0 and 7 stays
    // 7.
    const Case cases[] = {
        {[] { return QUNOUpdateSetting(1, 2, 3, 4); }, {0, 1, 2, 3, 4, 0, 1, 0}},
        {[] { return QUNOUpdateSettingEx(1, 2, 3, 4, 5, 6); }, {0, 1, 2, 3, 4, 5, 6, 0}},
        {[] { return QUNOUpdateSetting(0x1FF, -1, 256, 7); }, {0, 0xFF, 0xFF, 0, 7, 0, 1, 0}},
    };
    testing::SimulatedPort sim;
    ASSERT_TRUE(sim.open());
    for (const Case& c : cases) {
        // Cleared before each call so that the count of one below covers this call and not the
        // frames of the case before it.
        sim.instrument().clearFrameLog();
        EXPECT_EQ(c.call(), QUNO_RESULT_OK);
        // The frame is complete once the instrument has taken it; it answers nothing.
        ASSERT_TRUE(testing::eventually(
            [&] { return !sim.instrument().framesOfKind("settings").empty(); }));
        // The whole log is taken, not just the settings frames, so a stray frame of another kind
        // also breaks the count.
        const auto frames = sim.instrument().frameLog();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].kind, "settings");
        EXPECT_EQ(frames[0].bytes, c.expected);
    }
    // The instrument's stored block starts at byte 1 of the frame: settings[0] is the 0xFF cut
    // from 0x1FF, and settings[5] is frame byte 6, the 1 that the four-argument export adds.
    const auto settings = sim.instrument().stateCopy().settings;
    EXPECT_EQ(settings[0], 0xFF);
    EXPECT_EQ(settings[5], 1);
}

// What a raw command export returns, what it leaves in the reply and its length, and what the
// instrument received.
struct RawCase {
    const char* name;
    Bytes rawReply;  // the instrument's answer to the command
    bool ex;         // QUNOSendCommandEx
    bool nullCommand;
    int32_t commandLength;
    bool nullReply;
    // A plain QUNOSendCommand takes this by value; the Ex call gets the address of a copy, so its
    // change can be compared with lengthAfter.
    int32_t replyLength;  // for Ex: on entry; kNullLength: a null pointer
    int32_t expected;
    // Rows for QUNOSendCommand hold 0 here and it is not compared. With a null length pointer the
    // local copy is out of the call's reach, so that row expects kNullLength back.
    int32_t lengthAfter;         // Ex only
    // Must not exceed the size of rawReply or the 16-byte buffer, since it bounds the index into
    // both.
    std::size_t replyBytesRead;  // bytes of rawReply in the reply buffer, 0xEE after them
    bool sent;
};
// A value of its own is needed because -1 and -4 appear in the rows as real negative lengths that
// are passed on to the call.
constexpr int32_t kNullLength = -12345;

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }
class RawCommand : public ::testing::TestWithParam<RawCase> {};

// Runs one row: sends the command, checks the result, the length and all 16 reply bytes, then uses
// a second command to prove what did or did not go out on the line.
TEST_P(RawCommand, ExchangesAsAsked) {
    const RawCase& c = GetParam();
    testing::SimulatedPort sim;
    sim.instrument().withState([&](sim::InstrumentState& s) { s.rawReply = c.rawReply; });
    ASSERT_TRUE(sim.open());

    const uint8_t command[] = {0xE0, 0xE1, 0xE2, 0xE3};
    uint8_t reply[16];
    // The filler 0xEE occurs in none of the replies, so a byte that still holds it was not
    // written.
    std::fill(std::begin(reply), std::end(reply), 0xEE);
    const uint8_t* commandArg = c.nullCommand ? nullptr : command;
    uint8_t* replyArg = c.nullReply ? nullptr : reply;
    // A local copy, because the row is const and the Ex call stores the count of bytes read
    // through the pointer.
    int32_t length = c.replyLength;
    const int32_t result =
        c.ex ? QUNOSendCommandEx(commandArg, c.commandLength, replyArg,
                                 c.replyLength == kNullLength ? nullptr : &length)
             : QUNOSendCommand(commandArg, c.commandLength, replyArg, c.replyLength);
    EXPECT_EQ(result, c.expected);
    if (c.ex) {
        EXPECT_EQ(length, c.lengthAfter);
    }
    // For the row with a two-byte reply, bytes 0 and 1 must be 0x51 and 0x52 and bytes 2 to 15
    // must still be 0xEE. The condition also keeps rawReply from being indexed past its end.
    for (std::size_t i = 0; i < sizeof reply; ++i)
        EXPECT_EQ(reply[i], i < c.replyBytesRead ? c.rawReply[i] : 0xEE) << "reply byte " << i;

    // Whatever the call wrote reaches the instrument ahead of a marker written after it: once
    // the marker is in, the log holds the command (if it went out) and then the marker alone.
    // A raw command is whole once the line has been idle a moment after it, so the marker
    // waits for that and cannot run into it.
    std::vector<Bytes> expected;
    // A row that sends nothing has nothing to wait for; its proof is that the marker turns up as
    // the sole frame.
    if (c.sent) {
        ASSERT_TRUE(
            testing::eventually([&] { return !sim.instrument().framesOfKind("raw").empty(); }));
        expected.emplace_back(command, command + c.commandLength);
    }
    const uint8_t marker[] = {0xD0, 0xD1};
    // A null reply with length 0 makes this a pure write, so the result does not depend on what
    // the instrument answers.
    EXPECT_EQ(QUNOSendCommand(marker, sizeof marker, nullptr, 0), QUNO_RESULT_OK);
    expected.emplace_back(std::begin(marker), std::end(marker));
    // Waiting for at least the expected count lets an extra frame end the wait and fail in the
    // comparison below, where its bytes are shown.
    ASSERT_TRUE(
        testing::eventually([&] { return sim.instrument().frameLog().size() >= expected.size(); }));
    std::vector<Bytes> received;
    for (const sim::ReceivedFrame& frame : sim.instrument().frameLog()) {
        EXPECT_EQ(frame.kind, "raw");
        received.push_back(frame.bytes);
    }
    EXPECT_EQ(received, expected);
}

// As long as the reply length of 4 used in the rows, so this answer fills the request exactly; a
// shorter one gives QUNO_RESULT_SHORT.
const Bytes kFour = {0x51, 0x52, 0x53, 0x54};
// A missing reply buffer is decided before the reply length: null with -1 still writes and
// succeeds, while a real buffer with -4 is refused and nothing is sent. Refused arguments share
// QUNO_RESULT_SHORT with short answers, so the sent column is what tells them apart. A refused Ex
// call leaves the length as it was (-4 or 4), whereas a silent instrument sets it to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawCommand,
    ::testing::Values(
        RawCase{"exact reply", kFour, false, false, 4, false, 4, QUNO_RESULT_OK, 0, 4, true},
        RawCase{
            "short reply", {0x51, 0x52}, false, false, 4, false, 4, QUNO_RESULT_SHORT, 0, 2, true},
        RawCase{"null reply only writes", kFour, false, false, 4, true, 4, QUNO_RESULT_OK, 0, 0,
                true},
        RawCase{"reply length 0 only writes", kFour, false, false, 4, false, 0, QUNO_RESULT_OK, 0,
                0, true},
        RawCase{"null reply, negative length only writes", kFour, false, false, 4, true, -1,
                QUNO_RESULT_OK, 0, 0, true},
        RawCase{"ex exact reply keeps the length", kFour, true, false, 4, false, 4, QUNO_RESULT_OK,
                4, 4, true},
        RawCase{"ex short reply stores the count",
                {0x51},
                true,
                false,
                4,
                false,
                4,
                QUNO_RESULT_SHORT,
                1,
                1,
                true},
        RawCase{"ex silent stores 0", {}, true, false, 4, false, 4, QUNO_RESULT_SHORT, 0, 0, true},
        RawCase{"ex null length only writes", kFour, true, false, 4, false, kNullLength,
                QUNO_RESULT_OK, kNullLength, 0, true},
        RawCase{"null command with a length", kFour, false, true, 4, false, 4, QUNO_RESULT_SHORT, 0,
                0, false},
        RawCase{"negative command length", kFour, false, false, -1, false, 4, QUNO_RESULT_SHORT, 0,
                0, false},
        RawCase{"negative reply length", kFour, false, false, 4, false, -4, QUNO_RESULT_SHORT, 0, 0,
                false},
        RawCase{"ex negative reply length", kFour, true, false, 4, false, -4, QUNO_RESULT_SHORT, -4,
                0, false},
        RawCase{"ex null command", kFour, true, true, 2, false, 4, QUNO_RESULT_SHORT, 4, 0,
                false}));

// With no port the four settings and command exports return QUNO_RESULT_NO_PORT, but QUNOReadValue
// reports QUNO_RESULT_SHORT. In both cases the caller's variables keep their values.
TEST(CommandsWithoutPort, AllFourGiveOneAndTouchNothing) {
    // The port belongs to the shared library state, so one left open by an earlier test has to be
    // closed first.
    state().port.close();
    const uint8_t command[] = {0xE0};
    uint8_t reply[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    int32_t length = 4;
    EXPECT_EQ(QUNOUpdateSetting(1, 2, 3, 4), QUNO_RESULT_NO_PORT);
    EXPECT_EQ(QUNOUpdateSettingEx(1, 2, 3, 4, 5, 6), QUNO_RESULT_NO_PORT);
    EXPECT_EQ(QUNOSendCommand(command, 1, reply, 4), QUNO_RESULT_NO_PORT);
    EXPECT_EQ(QUNOSendCommandEx(command, 1, reply, &length), QUNO_RESULT_NO_PORT);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(reply[0], 0xEE);
    // One variable serves all five integer outputs: a write through any of the pointers would
    // replace the -7.
    int32_t out = -7;
    double value = -7;
    EXPECT_EQ(QUNOReadValue(&out, &out, &out, &out, &out, &value), QUNO_RESULT_SHORT);
    EXPECT_EQ(out, -7);
    EXPECT_EQ(value, -7);
}

// The readout against the instrument: what it answers, and what the export gives back.
struct ReadoutCase {
    const char* name;
    // Sent as the first status byte. It comes back as the first output and also selects the scale
    // of the value.
    uint8_t mode;
    uint16_t raw;
    // The length the instrument is set to answer with; a Short fault in the row can cut the answer
    // further.
    std::size_t replyLength;
    std::vector<sim::AnswerFault> faults;
    int32_t expected;
    // Compared in accepted rows alone; refused rows carry 0 here while the test expects the
    // caller's -1 to survive.
    double value;
};
void PrintTo(const ReadoutCase& c, std::ostream* os) { *os << c.name; }
class Readout : public ::testing::TestWithParam<ReadoutCase> {};

// Sets up the instrument's answer from the row, makes one readout and checks that the outputs are
// either all filled or all left alone.
TEST_P(Readout, ScalesByTheModeByteOrRefuses) {
    const ReadoutCase& c = GetParam();
    testing::SimulatedPort sim;
    sim.instrument().withState([&](sim::InstrumentState& s) {
        // The bytes after the mode cover the sign boundary: 0x80 must arrive as 128 and 0xFF as
        // 255, which would be -128 and -1 if they were widened as signed.
        s.readout.status = {c.mode, 0x80, 0x00, 0x7F, 0xFF};
        s.readout.raw = c.raw;
        s.readout.replyLength = c.replyLength;
    });
    for (const auto& fault : c.faults) sim.instrument().addFault(fault);
    ASSERT_TRUE(sim.open());

    // No status byte and no scaled unsigned reading can be -1, so a surviving -1 proves the output
    // was not touched.
    int32_t out[5] = {-1, -1, -1, -1, -1};
    double value = -1;
    EXPECT_EQ(QUNOReadValue(&out[0], &out[1], &out[2], &out[3], &out[4], &value), c.expected);
    if (c.expected == QUNO_RESULT_OK) {
        EXPECT_EQ(out[0], c.mode);
        EXPECT_EQ(out[1], 128);
        EXPECT_EQ(out[2], 0);
        EXPECT_EQ(out[3], 127);
        EXPECT_EQ(out[4], 255);
        EXPECT_DOUBLE_EQ(value, c.value);
    } else {
        // A refused reply must not leave some outputs filled and others not.
        for (int32_t o : out) EXPECT_EQ(o, -1);
        EXPECT_EQ(value, -1);
    }
    // The request is the single byte 0x14, sent once in refused rows too: a bad answer is not
    // asked for again.
    const auto readouts = sim.instrument().framesOfKind("readout");
    ASSERT_EQ(readouts.size(), 1u);
    EXPECT_EQ(readouts[0].bytes, Bytes{0x14});
}

// 0x04D2 is 1234. Modes 3 and 4 divide it by 100 to 12.34, modes 0 and 5 by 1000 to 1.234. 0xFFFF
// must be read as unsigned 65535, giving 655.35 in mode 4 and 65.535 in mode 1. The limit between
// accepted and refused lies between 27 and 26 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Readout,
    ::testing::Values(
        ReadoutCase{"mode 3", 3, 0x04D2, 64, {}, QUNO_RESULT_OK, 12.34},
        ReadoutCase{"mode 0", 0, 0x04D2, 64, {}, QUNO_RESULT_OK, 1.234},
        ReadoutCase{"mode 4", 4, 0x04D2, 64, {}, QUNO_RESULT_OK, 12.34},
        ReadoutCase{"mode 5", 5, 0x04D2, 64, {}, QUNO_RESULT_OK, 1.234},
        ReadoutCase{"0xFFFF mode 4", 4, 0xFFFF, 64, {}, QUNO_RESULT_OK, 655.35},
        ReadoutCase{"0xFFFF mode 1", 1, 0xFFFF, 64, {}, QUNO_RESULT_OK, 65.535},
        ReadoutCase{"27 bytes accepted", 3, 0x04D2, 27, {}, QUNO_RESULT_OK, 12.34},
        ReadoutCase{"26 bytes refused",
                    3,
                    0x04D2,
                    64,
                    {{Kind::Short, "readout", 26}},
                    QUNO_RESULT_SHORT,
                    0},
        ReadoutCase{"first byte not 0x14",
                    3,
                    0x04D2,
                    64,
                    {{Kind::Garbage, "readout"}},
                    QUNO_RESULT_SHORT,
                    0},
        ReadoutCase{"silent", 3, 0x04D2, 64, {{Kind::Silent, "readout"}}, QUNO_RESULT_SHORT, 0}));

// Each output pointer is optional by itself. The scale comes from the mode in the reply, not from
// the caller's mode output: mode 4 with 1234 gives 12.34 although no pointer for the mode is
// passed.
TEST(Readout, AllPointersNullStillExchangesAndValueAloneIsScaledByTheReply) {
    testing::SimulatedPort sim;
    sim.instrument().withState([](sim::InstrumentState& s) {
        s.readout.status = {4, 0, 0, 0, 0};
        s.readout.raw = 0x04D2;
    });
    ASSERT_TRUE(sim.open());
    EXPECT_EQ(QUNOReadValue(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), QUNO_RESULT_OK);
    double value = 0;
    EXPECT_EQ(QUNOReadValue(nullptr, nullptr, nullptr, nullptr, nullptr, &value), QUNO_RESULT_OK);
    EXPECT_DOUBLE_EQ(value, 12.34);
    EXPECT_EQ(sim.instrument().framesOfKind("readout").size(), 2u);

    // The reply is checked even when there is nowhere to store it, so a bad one is still reported.
    sim.instrument().addFault({Kind::Garbage, "readout"});
    EXPECT_EQ(QUNOReadValue(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              QUNO_RESULT_SHORT);
}

// The readout's reads end once the line is quiet after the reply's first bytes; every other
// exchange reads with the normal time-outs again afterwards, also after a readout that failed.
TEST(Readout, ReadsWithAQuietLineEndAndPutsTheNormalTimeoutsBack) {
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "27-byte reply");
        // A new port for each round, so time-outs recorded in the first round cannot satisfy the
        // checks of the second.
        testing::SimulatedPort sim;
        // 27 bytes is the shortest reply the readout accepts, so the read has to end on the quiet
        // line without the remaining bytes of a 64-byte answer.
        sim.instrument().withState([](sim::InstrumentState& s) { s.readout.replyLength = 27; });
        if (silent) sim.instrument().addFault({Kind::Silent, "readout"});
        const std::shared_ptr<testing::RecordingPort> port = testing::openRecording(sim);
        ASSERT_NE(port, nullptr);

        EXPECT_EQ(QUNOReadValue(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  silent ? QUNO_RESULT_SHORT : QUNO_RESULT_OK);
        const std::vector<uint32_t> intervals = port->readIntervalAtReads();
        // Without at least one recorded read the two loops below would pass with nothing checked.
        ASSERT_FALSE(intervals.empty());
        // A non-zero interval is what ends a read on a quiet line; the total of 100 stays in force
        // beside it and limits the wait when no byte comes at all.
        for (uint32_t interval : intervals) EXPECT_GT(interval, 0u);
        for (uint32_t total : port->readTimeoutAtReads()) EXPECT_EQ(total, 100u);
        // An interval of 0 and a total of 100 are the normal settings, and they must be back on
        // the failing path as well.
        EXPECT_EQ(port->readIntervalNow(), 0u);
        EXPECT_EQ(port->readTimeoutNow(), 100u);
    }
}

}  // namespace
}  // namespace quno
