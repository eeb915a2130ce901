// How QUNOBurnBinFile ends when something fails: each failure's code and last reports, the
// bounds on waiting for the boot loader and for the restarted instrument, the large image's
// flash part failing, and an instrument that drops off mid-burn.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include "firmware/boot_loader_burn.h"
#include "support/burn_fixture.h"
#include "support/eventually.h"

namespace quno {
namespace {

using testing::BurnRecorder;
using testing::BurnReport;
using testing::BurnReports;
using Kind = sim::AnswerFault::Kind;
using testing::bootLoaderReports;
using testing::Burn;
using testing::eventually;

// How a burn ends: the outcome reported last and returned, whether "FWPU" went out, and the
// report that came just before the outcome, or none where the outcome is the only report (a
// burn that ends before it sends the image). `arrange` plugs, loads and breaks what the case
// needs; `alsoCheck` checks what is the case's own.
struct FailureCase {
    const char* name;
    std::function<void(Burn&)> arrange;
    int32_t code;
    std::optional<BurnReport> beforeFinal;
    bool restartSent;
    bool portOpen = false;
    std::function<void(Burn&)> alsoCheck = [](Burn&) {};
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class BurnFailure : public Burn, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BurnFailure, EndsWithItsCode) {
    const FailureCase& c = GetParam();
    c.arrange(*this);

    EXPECT_EQ(burn(), c.code);

    const BurnReports got = reports();
    if (!c.beforeFinal) {
        EXPECT_EQ(got, (BurnReports{{QUNO_STAGE_OUTCOME, c.code}}));
    } else {
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got.back(), (BurnReport{QUNO_STAGE_OUTCOME, c.code}));
        EXPECT_EQ(std::count_if(got.begin(), got.end(),
                                [](auto r) { return r.first == QUNO_STAGE_OUTCOME; }),
                  1);
        EXPECT_EQ(got[got.size() - 2], *c.beforeFinal);
    }
    if (id != 0) {
        EXPECT_EQ(count("FWPU"), c.restartSent ? 1u : 0u);
    }
    EXPECT_EQ(state().port.isOpen(), c.portOpen);
    c.alsoCheck(*this);
}

void flipReadBack(sim::Instrument& sim, uint32_t block, std::size_t byte) {
    sim.withState([&](sim::InstrumentState& s) {
        s.bootLoader.flipReadBack = sim::ReadBackFlip{block, byte};
    });
}

// An instrument of version 3 made to misbehave by `breaks`, and the smallest image loaded.
std::function<void(Burn&)> plugged(std::function<void(sim::Instrument&)> breaks) {
    return [breaks](Burn& t) {
        breaks(t.plugInstrument(3));
        t.load(32224, 3);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Table, BurnFailure,
    ::testing::Values(
        FailureCase{"ReadBackDiffersInByte8OfBlock0",
                    plugged([](sim::Instrument& sim) { flipReadBack(sim, 0, 8); }),
                    QUNO_BURN_MISMATCH, BurnReport{QUNO_STAGE_VERIFYING, 49}, false},
        FailureCase{"ReadBackDiffersInLastByteOfBlock500",
                    plugged([](sim::Instrument& sim) { flipReadBack(sim, 500, 39); }),
                    QUNO_BURN_MISMATCH, BurnReport{QUNO_STAGE_VERIFYING, 50 * 500 / 1007 + 49},
                    false},
        FailureCase{"HeaderOfTheReadBackIsNotChecked",
                    plugged([](sim::Instrument& sim) { flipReadBack(sim, 0, 7); }), QUNO_BURN_OK,
                    BurnReport{QUNO_STAGE_RESTARTED, 100}, true},
        FailureCase{"ShortAnswerToBlock10", plugged([](sim::Instrument& sim) {
                        sim.addFault({Kind::Short, "FWPW", 39, {}, -1, 10});
                    }),
                    QUNO_BURN_WRITE_NOT_ANSWERED, BurnReport{QUNO_STAGE_WRITING, 0}, false},
        FailureCase{"NoReadBackAnswer", plugged([](sim::Instrument& sim) {
                        sim.addFault({Kind::Silent, "FWPR"});
                    }),
                    QUNO_BURN_READ_BACK_NOT_ANSWERED, BurnReport{QUNO_STAGE_VERIFYING, 49}, false},
        FailureCase{"NotBackAfterRestart", plugged([](sim::Instrument& sim) {
                        sim.withState(
                            [](sim::InstrumentState& s) { s.bootLoader.comeBackAfter.reset(); });
                    }),
                    QUNO_BURN_NOT_BACK, BurnReport{QUNO_STAGE_RESTARTED, 100}, true},
        FailureCase{"ShortAnswerToTheInfoBlock", plugged([](sim::Instrument& sim) {
                        sim.addFault({Kind::Short, "info write-back", 63});
                    }),
                    QUNO_BURN_INFO_NOT_ANSWERED, BurnReport{QUNO_STAGE_RESTARTED, 100}, true},
        // Ends before the image is sent: the outcome is the only report.
        FailureCase{"NoAnswerToStart", plugged([](sim::Instrument& sim) {
                        sim.addFault({Kind::Silent, "FWPS"});
                    }),
                    QUNO_BURN_START_FAILED, std::nullopt, false},
        // Let go of while it waits for the boot loader's yes (as a close of the instrument
        // from another thread does): a closed port is no yes.
        FailureCase{"PortClosedWhileWaitingForTheStart",
                    [](Burn& t) {
                        t.plugInstrument(3).addFault({Kind::Silent, "FWPS"});
                        t.load(32224, 3);
                        t.bus.atNextPauseOf(kBlockProgramPauseMs, [] { state().port.close(); });
                    },
                    QUNO_BURN_START_FAILED, std::nullopt, false, false,
                    [](Burn& t) { EXPECT_EQ(t.count("FWPW"), 0u); }},
        FailureCase{"IdentifyFailingAfterOpenLeavesThePortOpen", plugged([](sim::Instrument& sim) {
                        sim.addFault({Kind::Silent, "identify", 0, {}, -1, /*skip=*/1});
                    }),
                    QUNO_BURN_IDENTIFY_FAILED, std::nullopt, false, true,
                    [](Burn& t) { EXPECT_EQ(t.count("FWPS"), 0u); }},
        FailureCase{"NoInstrumentAfterFiveAttempts", [](Burn& t) { t.load(32224, 3); },
                    QUNO_BURN_NO_INSTRUMENT, std::nullopt, false, false,
                    [](Burn& t) { EXPECT_EQ(t.bus.pauses(), (std::vector<uint32_t>(5, 1000))); }},
        // It begins after the watch's pass in progress, not after the watch
        // happens to let go of the gate between two passes.
        FailureCase{"NoInstrumentWhileTheWatchSearches",
                    [](Burn& t) {
                        t.load(32224, 3);
                        ASSERT_EQ(QUNOInit(nullptr), 1);
                        ASSERT_TRUE(eventually([&] { return t.bus.pausesOf(1000) >= 2; }));
                    },
                    QUNO_BURN_NO_INSTRUMENT, std::nullopt, false},
        FailureCase{"NoImageIsRefusedBeforeAnyExchange",
                    [](Burn& t) {
                        t.plugInstrument(3);
                        t.listingsBefore = t.bus.listings();
                    },
                    QUNO_BURN_NO_IMAGE, std::nullopt, false, false,
                    [](Burn& t) {
                        EXPECT_EQ(t.bus.listings(), t.listingsBefore);
                        EXPECT_TRUE(t.instrument().frameLog().empty());
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// The 2 s bound on the boot loader's answer runs on the platform's clock, beside its pauses:
// with every pause moving that clock on by a second, the third poll finds the bound passed.
TEST_F(Burn, NoAnswerToStartIsGivenUpOnThePlatformsClock) {
    plugInstrument(3).addFault({Kind::Silent, "FWPS"});
    load(32224, 3);
    bus.clearPauses();
    bus.advanceClockByEachPause(1000000);
    EXPECT_EQ(burn(), QUNO_BURN_START_FAILED);
    EXPECT_EQ(count("FWPS"), 1u);
    // One pause after "FWPS" went out, then one between each of the three polls.
    EXPECT_EQ(bus.pausesOf(kBlockProgramPauseMs), 3u);
}

TEST_F(Burn, NotBackAfterRestartSearchesFifteenTimes) {
    plugInstrument(3).withState(
        [](sim::InstrumentState& s) { s.bootLoader.comeBackAfter.reset(); });
    load(32224, 3);
    bus.clearPauses();
    EXPECT_EQ(burn(), QUNO_BURN_NOT_BACK);
    EXPECT_EQ(bus.pausesOf(5000), 1u);
    EXPECT_EQ(bus.pausesOf(1000), 15u);
}

// A failed load leaves no image: the burn is refused before any exchange.
TEST_F(Burn, AFailedLoadLeavesNoImage) {
    plugInstrument(3);
    load(32224, 3);
    std::vector<uint8_t> broken = testing::makeImageBytes(32224);
    broken[0x7DC5] = 'X';
    int32_t v1, v2;
    ASSERT_EQ(QUNOLoadBinFile(files.write(broken).c_str(), &v1, &v2), QUNO_LOAD_IDENTITY_MISMATCH);
    EXPECT_EQ(QUNOBurnBinFile(nullptr), QUNO_BURN_NO_IMAGE);
    EXPECT_TRUE(instrument().frameLog().empty());
}

TEST_F(Burn, ANullCallbackStillGetsTheOutcome) {
    flipReadBack(plugInstrument(3), 3, 20);
    load(32224, 3);
    EXPECT_EQ(QUNOBurnBinFile(nullptr), QUNO_BURN_MISMATCH);
    instrument().withState([](sim::InstrumentState& s) { s.bootLoader.flipReadBack.reset(); });
    EXPECT_EQ(QUNOBurnBinFile(nullptr), QUNO_BURN_OK);
}

TEST_F(Burn, LargeImageUpperPartFailures) {
    struct Case {
        const char* name;
        std::function<void(sim::Instrument&)> arrange;
        int32_t code;
    };
    const Case cases[] = {
        {"flash write unanswered",
         [](sim::Instrument& sim) {
             sim.addFault({Kind::Silent, "block", 0, {}, -1, /*skip=*/1});  // after the erase
         },
         QUNO_BURN_WRITE_NOT_SENT},
        {"flash erase unanswered",
         [](sim::Instrument& sim) {
             sim.addFault({Kind::Silent, "block"});
         },
         QUNO_BURN_WRITE_NOT_SENT},
        {"read-back short",
         [](sim::Instrument& sim) {
             sim.addFault({Kind::Short, "block", 63, {}, -1, /*skip=*/1 + 32});
         },
         QUNO_BURN_READ_BACK_NOT_ANSWERED},
        {"read-back differs",
         [](sim::Instrument& sim) {
             sim.withState([](sim::InstrumentState& s) {
                 s.flippedReadByte =
                     sim::InstrumentState::FlippedReadByte{false, 0x18000 + 32 * 20};
             });
         },
         QUNO_BURN_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::resetConnectionState();
        BurnRecorder::instance().clear();
        c.arrange(plugInstrument(3));
        load(32768 + 1024, 3);  // 32 flash pieces
        EXPECT_EQ(burn(), c.code);
        EXPECT_EQ(reports().back(), (BurnReport{QUNO_STAGE_OUTCOME, c.code}));
        EXPECT_EQ(count("FWPU"), 0u);
        bus.unplug(id);
    }
}

TEST_F(Burn, DroppingOffMidBurnFailsAndASecondBurnSucceeds) {
    sim::Instrument& sim = plugInstrument(3);
    load(32224, 3);
    // Two identify exchanges and "FWPS" come first; it drops off at the 500th block.
    sim.dropOffAfterFrames(3 + 499);
    const int32_t outcome = burn();
    EXPECT_TRUE(outcome == QUNO_BURN_WRITE_NOT_SENT || outcome == QUNO_BURN_WRITE_NOT_ANSWERED)
        << outcome;
    EXPECT_EQ(reports().back(), (BurnReport{QUNO_STAGE_OUTCOME, outcome}));
    EXPECT_EQ(count("FWPW"), 500u);

    ASSERT_TRUE(eventually([&] { return !bus.isPlugged(id); }));
    bus.replug(id);
    BurnRecorder::instance().clear();
    EXPECT_EQ(burn(), QUNO_BURN_OK);
    EXPECT_EQ(reports(), bootLoaderReports(1007));
}

}  // namespace
}  // namespace quno
