// Every typed exchange against an instrument that answers late, sends bytes nobody asked for,
// or follows its answers with extra bytes: no call takes an answer that belongs to another
// request, and the call after a failure works.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "firmware/boot_loader_burn.h"
#include "link/frame_kinds.h"
#include "link/identify.h"
#include "memory/block_protocol.h"
#include "memory/lcm_calibration.h"
#include "quno_sdk.h"
#include "support/eventually.h"
#include "support/exchange_rounds.h"
#include "support/simulated_port.h"

namespace quno {
namespace {

using FaultKind = sim::AnswerFault::Kind;

using namespace rounds;

struct ExchangeKind {
    const char* name;
    const char* frameKind;  // as the instrument logs it
    uint32_t answerMs;      // the answer time of that frame
    bool bootLoader;        // the exchange is the boot loader's
    Outcome (*run)(sim::Instrument&, uint8_t round);
};

// The instrument's name for a kind and its answer time, as the table of frame kinds has them.
constexpr ExchangeKind exchangeOf(const char* name, frames::KindId kind, bool bootLoader,
                                  Outcome (*run)(sim::Instrument&, uint8_t)) {
    return {name, frames::frameKind(kind).handler, frames::frameKind(kind).answerMs, bootLoader,
            run};
}

const ExchangeKind kKinds[] = {
    exchangeOf("Identify", frames::KindId::Identify, false, identifyRound),
    exchangeOf("Readout64", frames::KindId::Readout, false,
               [](sim::Instrument& i, uint8_t r) { return readoutRound(i, r, 64); }),
    exchangeOf("Readout27", frames::KindId::Readout, false,
               [](sim::Instrument& i, uint8_t r) { return readoutRound(i, r, 27); }),
    exchangeOf("BlockRead", frames::KindId::BlockRead, false, blockReadRound),
    exchangeOf("BlockWrite", frames::KindId::BlockWrite, false, blockWriteRound),
    // A 4 KiB unit's erase is answered sooner than the longest.
    {"BlockErase4K", frames::frameKind(frames::KindId::BlockErase).handler,
     frames::kEraseUnit4K.answerMs, false, blockEraseRound},
    exchangeOf("LcmStart", frames::KindId::LcmStart, false, lcmStartRound),
    exchangeOf("LcmStop", frames::KindId::LcmStop, false, lcmStopRound),
    exchangeOf("BootLoaderWrite", frames::KindId::ProgramWrite, true, bootWriteRound),
    exchangeOf("BootLoaderReadBack", frames::KindId::ProgramRead, true, bootReadBackRound),
};

// An instrument on the library's port, with the flash pattern in place and, for the boot
// loader's exchanges, its boot loader running and holding the test image, within a burn.
class Exchanges {
public:
    explicit Exchanges(const ExchangeKind& kind) : kind_(kind) {
        if (kind.bootLoader) state().burnGate.begin();
        sim_.instrument().withState([&](sim::InstrumentState& s) {
            for (uint32_t a = kReadBase; a < kReadBase + 32 * 16; ++a)
                s.flash.poke(a, flashPattern(a));
            if (kind.bootLoader) {
                s.mode = sim::Mode::Programming;
                s.bootLoader.firmware = *imageBytes();
            }
        });
    }

    ~Exchanges() {
        if (kind_.bootLoader) state().burnGate.end();
    }
    Exchanges(const Exchanges&) = delete;
    Exchanges& operator=(const Exchanges&) = delete;

    bool open() { return sim_.open(); }
    sim::Instrument& instrument() { return sim_.instrument(); }
    testing::SimulatedPort& sim() { return sim_; }
    Outcome run(uint8_t round) { return kind_.run(sim_.instrument(), round); }

    // A later call works: the same kind again, then an exchange that judges its answer's
    // content (a flash read, or the boot loader's read-back) of a piece not asked for before.
    void expectLaterCallsWork(uint8_t round) {
        EXPECT_STREQ(name(run(round)), name(Outcome::Right)) << "the same exchange again";
        const Outcome after = kind_.bootLoader ? bootReadBackRound(sim_.instrument(), 5)
                                               : blockReadRound(sim_.instrument(), 15);
        EXPECT_STREQ(name(after), name(Outcome::Right)) << "an exchange after it";
    }

    // The last frame of the kind has had its answer sent.
    bool lastAnswerSent() {
        const std::vector<sim::ReceivedFrame> frames = instrument().framesOfKind(kind_.frameKind);
        return !frames.empty() && frames.back().answerSent.has_value();
    }

private:
    const ExchangeKind& kind_;
    testing::SimulatedPort sim_;
};

std::string kindName(const ExchangeKind& kind) { return kind.name; }
void PrintTo(const ExchangeKind* kind, std::ostream* os) { *os << kind->name; }

// ---- A late answer ----------------------------------------------------------------------

enum class Arrival {
    QueuedBeforeNext,  // the late answer is in before the next request goes out
    DuringNext,        // the next request goes out at once and its own answer takes a while,
                       // so that a late answer not drained arrives ahead of it
};

enum class Lateness {
    Past,            // 50 ms past the answer time
    JustUnderBound,  // a quarter of the answer time short of twice the answer time
};

struct LateCase {
    const ExchangeKind* kind;
    Arrival arrival;
    Lateness lateness;
};

std::chrono::milliseconds lateDelay(const LateCase& c) {
    const uint32_t a = c.kind->answerMs;
    return std::chrono::milliseconds(c.lateness == Lateness::Past ? a + 50 : 2 * a - a / 4);
}

// Within the answer time, yet long enough that the late answer, were it still to come when
// this request goes out, would come first.
std::chrono::milliseconds slowButInTimeDelay(const LateCase& c) {
    return std::chrono::milliseconds(c.kind->answerMs - c.kind->answerMs / 5);
}

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.kind->name; }

class LateAnswer : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateAnswer, FailsAloneAndIsNeverTakenForALaterAnswer) {
    const LateCase& c = GetParam();
    Exchanges exchanges(*c.kind);
    sim::AnswerFault late{FaultKind::Late, c.kind->frameKind};
    late.delay = lateDelay(c);
    late.remaining = 1;
    exchanges.instrument().addFault(late);
    if (c.arrival == Arrival::DuringNext) {
        sim::AnswerFault slow{FaultKind::Late, c.kind->frameKind};
        slow.delay = slowButInTimeDelay(c);
        slow.skip = 1;
        slow.remaining = 1;
        exchanges.instrument().addFault(slow);
    }
    ASSERT_TRUE(exchanges.open());

    EXPECT_STREQ(name(exchanges.run(1)), name(Outcome::Failed));
    if (c.arrival == Arrival::QueuedBeforeNext) {
        ASSERT_TRUE(testing::eventually([&] { return exchanges.lastAnswerSent(); }));
    }
    exchanges.expectLaterCallsWork(2);
}

std::vector<LateCase> lateCases() {
    std::vector<LateCase> cases;
    for (const ExchangeKind& kind : kKinds)
        for (Arrival arrival : {Arrival::QueuedBeforeNext, Arrival::DuringNext})
            for (Lateness lateness : {Lateness::Past, Lateness::JustUnderBound})
                cases.push_back({&kind, arrival, lateness});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(
    KindsAndTimings, LateAnswer, ::testing::ValuesIn(lateCases()), [](const auto& info) {
        const LateCase& c = info.param;
        return kindName(*c.kind) +
               (c.arrival == Arrival::QueuedBeforeNext ? "_QueuedBeforeNext" : "_DuringNext") +
               (c.lateness == Lateness::Past ? "_50msPast" : "_JustUnderDrainBound");
    });

// ---- Bytes nobody asked for -------------------------------------------------------------

class UnaskedBytes : public ::testing::TestWithParam<const ExchangeKind*> {};

TEST_P(UnaskedBytes, QueuedBeforeTheRequestAreDiscarded) {
    Exchanges exchanges(*GetParam());
    ASSERT_TRUE(exchanges.open());
    // A stray 0x14 would start a readout answer, a stray info-block byte an identify answer.
    exchanges.instrument().sendUnasked({0x14, 0xA5, 0x00, 0x5A});
    ASSERT_TRUE(
        testing::eventually([&] { return exchanges.sim().driver().hostInputQueued() == 4; }));

    EXPECT_STREQ(name(exchanges.run(1)), name(Outcome::Right));
    exchanges.expectLaterCallsWork(2);
}

class TrailingBytes : public ::testing::TestWithParam<const ExchangeKind*> {};

TEST_P(TrailingBytes, AfterEachAnswerAreDiscardedByTheNextRequest) {
    const ExchangeKind& kind = *GetParam();
    Exchanges exchanges(kind);
    sim::AnswerFault trailing{FaultKind::Trailing, kind.frameKind};
    trailing.length = 5;
    exchanges.instrument().addFault(trailing);
    ASSERT_TRUE(exchanges.open());

    EXPECT_STREQ(name(exchanges.run(1)), name(Outcome::Right));
    exchanges.expectLaterCallsWork(2);
}

std::vector<const ExchangeKind*> allKinds() {
    std::vector<const ExchangeKind*> kinds;
    for (const ExchangeKind& kind : kKinds) kinds.push_back(&kind);
    return kinds;
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnaskedBytes, ::testing::ValuesIn(allKinds()),
                         [](const auto& info) { return kindName(*info.param); });
INSTANTIATE_TEST_SUITE_P(Kinds, TrailingBytes, ::testing::ValuesIn(allKinds()),
                         [](const auto& info) { return kindName(*info.param); });

// ---- Raw commands keep what is past their reply ------------------------------------------

TEST(RawCommandLeftover, StaysQueuedForTheNextRawCommandButNotForATypedExchange) {
    Exchanges exchanges(kKinds[3]);  // the flash read follows
    exchanges.instrument().withState(
        [](sim::InstrumentState& s) { s.rawReply = {0x71, 0x72, 0x73, 0x74, 0x75, 0x76}; });
    ASSERT_TRUE(exchanges.open());

    const uint8_t command[] = {0xE0, 0x01};
    uint8_t reply[4] = {};
    ASSERT_EQ(QUNOSendCommand(command, 2, reply, 2), QUNO_RESULT_OK);
    EXPECT_EQ(reply[0], 0x71);
    // The next raw command reads the four bytes left over as its reply.
    ASSERT_EQ(QUNOSendCommand(command, 2, reply, 4), QUNO_RESULT_OK);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 4),
              (std::vector<uint8_t>{0x73, 0x74, 0x75, 0x76}));
    // Its own reply comes after it and stays queued, until a typed exchange discards it.
    ASSERT_TRUE(testing::eventually([&] {
        const auto raw = exchanges.instrument().framesOfKind("raw");
        return raw.size() == 2 && raw.back().answerSent.has_value();
    }));
    ASSERT_TRUE(
        testing::eventually([&] { return exchanges.sim().driver().hostInputQueued() == 6; }));
    EXPECT_STREQ(name(blockReadRound(exchanges.instrument(), 3)), name(Outcome::Right));
}

}  // namespace
}  // namespace quno
