// Two ends of a burn that the instrument export tells as they are: the restarted instrument
// back on the bus with its port held by another program, and an instrument unplugged
// mid-burn. QUNOBurnBinFile ends both with the codes it has always had.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string>

#include "core/library_state.h"
#include "support/burn_fixture.h"
#include "support/other_program.h"
#include "support/eventually.h"

namespace quno {
namespace {

using testing::Burn;
using testing::BurnRecorder;
using testing::BurnReport;
using testing::BurnReports;
using testing::eventually;
using testing::OtherProgram;

// The instrument export's burn of the default instrument, reporting where QUNOBurnBinFile's
// burn does.
int32_t burnThroughHandle() {
    const QUNOBurnReport report = [](void*, int32_t stage, int32_t value) {
        BurnRecorder::callback(stage, value);
    };
    return QUNOInstrumentBurnBinFile(QUNODefaultInstrument(), report, nullptr);
}

// The restarted instrument comes back, but another program has its port before the burn's
// reopen (or the system denies it): the burn gives up after two attempts a second apart, not
// fifteen, and nothing reaches the instrument after its restart. The instrument export says why;
// QUNOBurnBinFile ends as for an instrument that did not come back. A holder that lets go
// within that second leaves the burn to end as usual.
TEST_F(Burn, APortHeldAfterTheRestartEndsTheBurnWithoutTheWriteBack) {
    enum class Holder { OtherProgram, NoPermission, OtherProgramThatLetsGo };
    struct Case {
        const char* name;
        Holder holder;
        int32_t (*burn)();
        int32_t code;
        std::size_t reopenPauses;  // between its failed passes
    };
    const Case cases[] = {
        {"another program, the instrument export", Holder::OtherProgram, burnThroughHandle,
         QUNO_BURN_HELD_AFTER_RESTART, 1},
        {"no permission, the instrument export", Holder::NoPermission, burnThroughHandle,
         QUNO_BURN_HELD_AFTER_RESTART, 1},
        {"another program, QUNOBurnBinFile", Holder::OtherProgram, Burn::burn, QUNO_BURN_NOT_BACK,
         1},
        {"another program that lets go", Holder::OtherProgramThatLetsGo, burnThroughHandle,
         QUNO_BURN_OK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::resetConnectionState();
        BurnRecorder::instance().clear();
        plugInstrument(3);
        load(32224, 3);
        bus.clearPauses();
        std::unique_ptr<OtherProgram> holder;
        std::shared_ptr<void> denial;
        // The instrument back on the bus, on its new port, before the burn looks for it. It
        // leaves the bus as it takes "FWPU", and it is back once it is on it again.
        bus.atNextPauseOf(kRestartPauseMs, [&] {
            ASSERT_TRUE(eventually(
                [&] { return count("FWPU") == 1 && !instrument().offBus() && bus.isPlugged(id); }));
            const std::string port = bus.ptyPath(id);
            if (c.holder == Holder::NoPermission) {
                denial = bus.deny(port);
                return;
            }
            holder = std::make_unique<OtherProgram>(port);
            ASSERT_TRUE(holder->holds());
            if (c.holder == Holder::OtherProgramThatLetsGo)
                bus.atNextPauseOf(1000, [&] { holder->release(); });
        });

        EXPECT_EQ(c.burn(), c.code);
        EXPECT_EQ(reports().back(), (BurnReport{QUNO_STAGE_OUTCOME, c.code}));
        EXPECT_EQ(bus.pausesOf(1000), c.reopenPauses);
        EXPECT_EQ(count("FWPU"), 1u);
        ASSERT_FALSE(instrument().frameLog().empty());
        EXPECT_EQ(instrument().frameLog().back().kind,
                  c.code == QUNO_BURN_OK ? "info write-back" : "FWPU")
            << "the restarted instrument heard nothing";
        holder.reset();
        denial.reset();
        bus.unplug(id);
    }
}

// Unplugged mid-burn, right after a report of its progress: the instrument export ends with
// QUNO_STATUS_NO_DEVICE, and the report before it is that last one, so the reports show how
// far the burn got; nothing is made up in between. QUNOBurnBinFile ends with the failed
// write's code, as it always has.
TEST_F(Burn, AnInstrumentUnpluggedMidBurnIsLost) {
    struct Case {
        const char* name;
        std::size_t imageSize;
        BurnReport unpluggedAfter;  // the first report of this stage and value
        int32_t (*burn)();
        int32_t code;
    };
    const Case cases[] = {
        // Blocks 484 and on report 24 of 50: it goes before block 484 is written.
        {"boot loader, the instrument export",
         32224,
         {QUNO_STAGE_WRITING, 24},
         burnThroughHandle,
         QUNO_STATUS_NO_DEVICE},
        // Half of the upper part written through the serial flash.
        {"large image, the instrument export",
         2048 * 32,
         {QUNO_STAGE_WRITING, 40},
         burnThroughHandle,
         QUNO_STATUS_NO_DEVICE},
        {"boot loader, QUNOBurnBinFile",
         32224,
         {QUNO_STAGE_WRITING, 24},
         Burn::burn,
         QUNO_BURN_WRITE_NOT_SENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::resetConnectionState();
        BurnRecorder::instance().clear();
        plugInstrument(3);
        load(c.imageSize, 3);
        const int unplugged = id;
        bool gone = false;
        // On the burning thread, between two steps: the device has left once it returns.
        BurnRecorder::instance().onReport([&](BurnReport report) {
            if (gone || report != c.unpluggedAfter) return;
            gone = true;
            bus.unplug(unplugged);
        });

        EXPECT_EQ(c.burn(), c.code);
        const BurnReports got = reports();
        ASSERT_TRUE(gone);
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got.back(), (BurnReport{QUNO_STAGE_OUTCOME, c.code}));
        EXPECT_EQ(got[got.size() - 2], c.unpluggedAfter);
        EXPECT_FALSE(state().port.isOpen());
        EXPECT_EQ(count("FWPU"), 0u);
        if (c.imageSize == 32224) {
            EXPECT_EQ(count("FWPW"), 484u);
        }
    }
}

}  // namespace
}  // namespace quno
