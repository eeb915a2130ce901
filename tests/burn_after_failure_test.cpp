// A burn right after something failed: an exchange whose answer comes late, a burn that left
// the instrument in its boot loader, and the reopen after the restart with a second
// instrument that carries the same serial number in another socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "core/library_state.h"
#include "link/discovery.h"
#include "support/burn_fixture.h"

namespace quno {
namespace {

using namespace std::chrono_literals;
using testing::BurnReport;
using Kind = sim::AnswerFault::Kind;
using testing::bootLoaderReports;
using testing::Burn;

bool sameBytes(const sim::InfoBlock& a, const DeviceInfoBlock& b) {
    return std::equal(a.begin(), a.end(), b.bytes.begin());
}

// Paced by a real late answer: its suite is among the realtime tests.
class BurnAfterLateAnswer : public Burn {};

// The readout's answer comes 150 ms late, while the burn's identify waits for its own. The
// burn gets the link back in step first, as any exchange with the normal firmware does, so
// the late readout is neither identify's answer nor kept as the information block.
TEST_F(BurnAfterLateAnswer, TheLateAnswerIsNotTakenForIdentifys) {
    sim::Instrument& sim = plugInstrument(3);
    const sim::InfoBlock original = sim.stateCopy().infoBlock;
    ASSERT_TRUE(QUNOConnect(-1, 1000));
    int32_t v1 = 0, v2 = 0;
    ASSERT_EQ(QUNOLoadBinFile(files.write(testing::makeImageBytes(32224)).c_str(), &v1, &v2),
              32224);
    sim.addFault({Kind::Late, "readout", 0, 150ms, /*remaining=*/1});
    double value = 0;
    ASSERT_EQ(QUNOReadValue(nullptr, nullptr, nullptr, nullptr, nullptr, &value), 2);
    ASSERT_TRUE(sameBytes(original, state().deviceInfoBlock.get()));

    EXPECT_EQ(burn(), QUNO_BURN_OK);
    EXPECT_EQ(reports(), bootLoaderReports(1007));
    EXPECT_EQ(count("FWPU"), 1u);
    EXPECT_EQ(count("info write-back"), 1u);
}

// A burn whose block write goes unanswered leaves the instrument in its boot loader, which
// answers no identify, so no search finds it. The next burn opens that same instrument again
// and burns it through its boot loader, steered by the block it had before.
TEST_F(Burn, ABurnAfterOneThatFailedInTheBootLoaderBurnsItThere) {
    sim::Instrument& sim = plugInstrument(3);
    const std::vector<uint8_t> image = load(32224, 3);
    sim.addFault({Kind::Silent, "FWPW", 0, {}, /*remaining=*/1, /*skip=*/500});
    ASSERT_EQ(burn(), QUNO_BURN_WRITE_NOT_ANSWERED);
    ASSERT_EQ(sim.stateCopy().mode, sim::Mode::Programming);
    ASSERT_FALSE(state().port.isOpen());

    const std::size_t identifiesBefore = count("identify");
    EXPECT_FALSE(openInstrument(state(), comNumberFilter(kAnyComNumber), 1, nullptr))
        << "a boot loader passes no identify";
    EXPECT_GT(count("identify"), identifiesBefore);

    testing::BurnRecorder::instance().clear();
    sim.clearFrameLog();
    EXPECT_EQ(burn(), QUNO_BURN_OK);
    EXPECT_EQ(reports(), bootLoaderReports(1007));
    EXPECT_EQ(count("FWPS"), 1u);
    EXPECT_EQ(count("FWPW"), 1007u);
    const sim::InstrumentState after = sim.stateCopy();
    EXPECT_EQ(after.mode, sim::Mode::Normal);
    ASSERT_EQ(after.bootLoader.firmware.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), after.bootLoader.firmware.begin()));
    EXPECT_EQ(after.infoBlock[14], testing::kImageVersion1);
    EXPECT_TRUE(sameBytes(after.infoBlock, state().deviceInfoBlock.get()));
}

// Two instruments with one serial number: the burned one at 1-2, a clone at 1-1, which the
// search after the restart would try first. Whether the burned one comes back or not, the
// clone is neither opened nor sent anything.
TEST_F(Burn, TheReopenTakesNoCloneOfTheSerialNumberInAnotherSocket) {
    const struct {
        const char* name;
        bool comesBack;
        int32_t code;
    } cases[] = {{"comes back", true, QUNO_BURN_OK},
                 {"never comes back", false, QUNO_BURN_NOT_BACK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::resetConnectionState();
        sim::Instrument& burned = plugInstrument(3);
        const int burnedId = id;
        if (!c.comesBack)
            burned.withState([](sim::InstrumentState& s) { s.bootLoader.comeBackAfter.reset(); });
        bus.setUsbIdentity(burnedId, "QX1", "1-2");
        const int cloneId = bus.plug(sim::makeInstrument());
        bus.setUsbIdentity(cloneId, "QX1", "1-1");
        sim::Instrument& clone = bus.instrument(cloneId);

        InstrumentIdentity which;
        which.interfacePath = bus.interfacePath(burnedId);
        ASSERT_TRUE(openInstrument(state(), sameInstrumentFilter(which), 1, nullptr));
        ASSERT_EQ(state().identity.get().location, "1-2");
        int32_t v1 = 0, v2 = 0;
        ASSERT_EQ(QUNOLoadBinFile(files.write(testing::makeImageBytes(32224)).c_str(), &v1, &v2),
                  32224);

        EXPECT_EQ(burn(), c.code);
        EXPECT_EQ(burned.framesOfKind("FWPU").size(), 1u);
        EXPECT_EQ(burned.framesOfKind("info write-back").size(), c.comesBack ? 1u : 0u);
        EXPECT_TRUE(clone.frameLog().empty());
        bus.unplug(burnedId);
        bus.unplug(cloneId);
        testing::BurnRecorder::instance().clear();
    }
}

}  // namespace
}  // namespace quno
