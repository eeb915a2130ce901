// The table of the ports this library has open: one holder per path, and an entry that goes
// only with the last reference to its port, after the port itself has closed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "core/port_holds.h"

namespace quno {
namespace {

// Records whether its path was still in the table when it was closed.
class ClosingPort final : public platform::SerialPort {
public:
    ClosingPort(std::string path, bool& heldAtClose)
        : path_(std::move(path)), heldAtClose_(heldAtClose) {}
    ~ClosingPort() override { heldAtClose_ = isPortHeldHere(path_); }
    void setTimeouts(const platform::PortTimeouts&) override {}
    void setQueueSizes(uint32_t, uint32_t) override {}
    void purge() override {}
    void discardInput() override {}
    int write(const uint8_t*, int) override { return 0; }
    int read(uint8_t*, int) override { return 0; }

private:
    std::string path_;
    bool& heldAtClose_;
};

TEST(PortHoldTable, OneHolderPerPathUntilItGoes) {
    const std::string path = "/sys/devices/table-test/tty/ttyACM9";
    {
        PortHold first = PortHold::take(path);
        ASSERT_TRUE(first.held());
        EXPECT_TRUE(isPortHeldHere(path));
        EXPECT_FALSE(PortHold::take(path).held()) << "a second holder";
        EXPECT_TRUE(isPortHeldHere(path)) << "a refused take leaves the entry";
        EXPECT_TRUE(PortHold::take(path + "0").held()) << "another path is free";

        PortHold moved = std::move(first);
        EXPECT_FALSE(first.held());  // NOLINT(bugprone-use-after-move): a moved-from hold is empty
        EXPECT_TRUE(moved.held());
        EXPECT_TRUE(isPortHeldHere(path));
    }
    EXPECT_FALSE(isPortHeldHere(path));
    EXPECT_TRUE(PortHold::take(path).held());
    EXPECT_FALSE(PortHold::take("").held());
}

TEST(PortHoldTable, TheEntryGoesWithTheLastReferenceAfterThePortClosed) {
    const std::string path = "/sys/devices/table-test/tty/ttyACM10";
    bool heldAtClose = false;
    std::shared_ptr<platform::SerialPort> slot =
        keepingHold(std::make_unique<ClosingPort>(path, heldAtClose), PortHold::take(path));
    std::shared_ptr<platform::SerialPort> transfer = slot;  // a transfer still running
    slot.reset();                                           // the slot let go
    EXPECT_TRUE(isPortHeldHere(path));
    transfer.reset();
    EXPECT_TRUE(heldAtClose) << "the port closes before its entry goes";
    EXPECT_FALSE(isPortHeldHere(path));
}

}  // namespace
}  // namespace quno
