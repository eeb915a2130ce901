// The Linux backend for real: libudev enumeration and monitoring and the termios port, against
// a mock sysfs and pseudo-terminals from umockdev. Runs under umockdev-wrapper.
//
// umockdev 0.17 aborts when the same device node is added twice, so every plug uses a new
// ttyACM number; and it sends "remove" while the device is still in sysfs, so an unplug is
// followed by a "change" of an unrelated device for the presence check to see the loss.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/library_state.h"
#include "platform/linux/udev_devices.h"
#include "platform/platform.h"
#include "quno_sdk.h"
#include "sim/instrument.h"
#include "sim/pty_driver.h"
#include "connection/monitor.h"
#include "support/eventually.h"
#include "support/report_recorder.h"
#include "umockdev/mock_usb_tty.h"

namespace quno {
namespace {

using namespace std::chrono_literals;
using testing::MockUsbTty;
using testing::ReportRecorder;
using testing::WatchedPlatform;
using Reports = std::vector<int32_t>;

// An unrelated USB device, present throughout: its uevents must wake the monitor but
// change nothing.
std::unique_ptr<MockUsbTty> gOther;

std::string devicePathText() { return state().identity.get().interfacePath; }

Reports settledReports() {
    std::this_thread::sleep_for(400ms);
    return ReportRecorder::instance().reports();
}

class UdevBackend : public ::testing::Test {
protected:
    void SetUp() override { ReportRecorder::instance().clear(); }
    void TearDown() override { EXPECT_EQ(QUNOFree(), 0); }
    static MockUsbTty& other() { return *gOther; }
};

TEST(UdevNames, ComNumberIsTheNumberEndingTheKernelName) {
    const struct {
        const char* name;
        int com;
    } cases[] = {{"ttyACM12", 12}, {"ttyACM0", 0}, {"ttyUSB", -1},           {"", -1},
                 {"tty3x", -1},    {"99", 99},     {"ttyACM99999999999", -1}};
    for (const auto& c : cases) EXPECT_EQ(platform::comNumberOfKernelName(c.name), c.com) << c.name;
    EXPECT_EQ(platform::comNumberOfKernelName(nullptr), -1);
}

// Only an arrival ends a search's pause, so a removal read as one would send the search to
// look again at every unplug, and an added device read as anything else would wait its pause.
TEST(UdevNames, UeventActionsAreArrivalsDeparturesOrOther) {
    using platform::DeviceChange;
    const struct {
        const char* action;
        DeviceChange change;
    } cases[] = {{"add", DeviceChange::Arrived},   {"change", DeviceChange::Arrived},
                 {"bind", DeviceChange::Arrived},  {"remove", DeviceChange::Left},
                 {"unbind", DeviceChange::Left},   {"move", DeviceChange::Other},
                 {"offline", DeviceChange::Other}, {nullptr, DeviceChange::Other}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::deviceChangeOfAction(c.action), c.change)
            << (c.action ? c.action : "(none)");
}

TEST_F(UdevBackend, ListsTheInstrumentTtyByItsUsbAncestor) {
    MockUsbTty instrument(3, "04d8", "000a");
    std::vector<platform::DeviceInterface> interfaces;
    ASSERT_TRUE(platform::current().listInterfaces(interfaces));
    bool sawInstrument = false, sawOther = false;
    for (const auto& present : interfaces) {
        if (present.interfacePath == instrument.ttyPath()) {
            sawInstrument = true;
            EXPECT_TRUE(present.isInstrument);
            EXPECT_EQ(present.openPath, "/dev/ttyACM3");
            EXPECT_EQ(present.comNumber, 3);
        }
        if (present.interfacePath == other().ttyPath()) {
            sawOther = true;
            EXPECT_FALSE(present.isInstrument);
        }
    }
    EXPECT_TRUE(sawInstrument);
    EXPECT_TRUE(sawOther);
}

bool sameInterface(const platform::DeviceInterface& a, const platform::DeviceInterface& b) {
    return a.interfacePath == b.interfacePath && a.openPath == b.openPath &&
           a.isInstrument == b.isInstrument && a.comNumber == b.comNumber &&
           a.serialNumber == b.serialNumber && a.location == b.location;
}

// A tty looked up by its node alone is described as the listing describes it; a node that is
// no tty's (gone, never there, outside /dev) is absent.
TEST_F(UdevBackend, ALookUpByNodeDescribesTheTtyAsTheListingDoes) {
    auto instrument = std::make_unique<MockUsbTty>(testing::UsbPlace{60, "1-7.2", "QXLOOK1"},
                                                   sim::makeInstrument(sim::InstrumentState{}));
    std::vector<platform::DeviceInterface> interfaces;
    ASSERT_TRUE(platform::current().listInterfaces(interfaces));
    for (const std::string* path : {&instrument->ttyPath(), &other().ttyPath()}) {
        const auto listed = std::find_if(
            interfaces.begin(), interfaces.end(),
            [&](const platform::DeviceInterface& i) { return i.interfacePath == *path; });
        ASSERT_NE(listed, interfaces.end()) << *path;
        platform::DeviceInterface found;
        ASSERT_EQ(platform::current().describeInterface(listed->openPath, found),
                  platform::InterfaceLookup::Found)
            << listed->openPath;
        EXPECT_TRUE(sameInterface(found, *listed)) << listed->openPath;
    }
    platform::DeviceInterface found;
    ASSERT_EQ(platform::current().describeInterface("/dev/ttyACM60", found),
              platform::InterfaceLookup::Found);
    EXPECT_TRUE(found.isInstrument);
    EXPECT_EQ(found.serialNumber, "QXLOOK1");
    EXPECT_EQ(found.location, "1-7.2");
    EXPECT_EQ(found.comNumber, 60);

    instrument->unplug();
    for (const char* node : {"/dev/ttyACM60", "/dev/ttyACM998", "/tmp/ttyACM60", "/dev/", ""})
        EXPECT_EQ(platform::current().describeInterface(node, found),
                  platform::InterfaceLookup::Absent)
            << node;
}

TEST_F(UdevBackend, ConnectFindsTheInstrumentOverRealTermios) {
    MockUsbTty instrument(4, "04d8", "000a");
    EXPECT_TRUE(QUNOConnect(4, 5000));
    EXPECT_EQ(devicePathText(), instrument.ttyPath());
    EXPECT_EQ(instrument.instrument().framesOfKind("identify").size(), 1u);
}

TEST_F(UdevBackend, UeventsGiveOneReportPerLossAndPerConnection) {
    ReportRecorder& recorder = ReportRecorder::instance();
    auto instrument = std::make_unique<MockUsbTty>(5, "04d8", "000a");
    ASSERT_EQ(QUNOInit(&ReportRecorder::callback), 1);
    ASSERT_TRUE(recorder.waitFor(1));

    MockUsbTty::uevent(other().usbPath(), "change");
    EXPECT_EQ(settledReports(), Reports{1}) << "another device's uevent gives no report";

    instrument->unplug();
    MockUsbTty::uevent(other().usbPath(), "change");
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(settledReports(), (Reports{1, 0}));

    MockUsbTty again(6, "04d8", "000a");
    ASSERT_TRUE(recorder.waitFor(3));
    EXPECT_EQ(settledReports(), (Reports{1, 0, 1}));
    EXPECT_EQ(devicePathText(), again.ttyPath());
}

TEST_F(UdevBackend, WrongSignatureIsRejectedAndPassedOver) {
    sim::InstrumentState impostorState;
    impostorState.infoBlock[6] = 'X';
    MockUsbTty impostor(7, "04d8", "000a", impostorState);
    MockUsbTty instrument(8, "04d8", "000a");
    EXPECT_TRUE(QUNOConnect(-1, 5000));
    EXPECT_EQ(devicePathText(), instrument.ttyPath());
    std::this_thread::sleep_for(50ms);
    const auto rejections = impostor.instrument().framesOfKind("rejection");
    ASSERT_EQ(rejections.size(), 1u);
    EXPECT_EQ(rejections[0].bytes, sim::Bytes{0x43});
}

class UdevSearch : public UdevBackend {
protected:
    WatchedPlatform os;
    // Every plug takes a ttyACM number no other test uses.
    static int nextNumber() {
        static int number = 20;
        return number++;
    }
};

using quno::testing::eventually;

// Plugged at different moments of the search's pause, the instrument is reported without
// the pause running out: its "add" uevent ends the pause.
TEST_F(UdevSearch, PlugAtAnyMomentOfThePauseIsReportedAtOnce) {
    ReportRecorder& recorder = ReportRecorder::instance();
    ASSERT_EQ(QUNOInit(&ReportRecorder::callback), 1);
    std::size_t reports = 0;
    for (int offsetMs : {0, 120, 330, 610}) {
        const int begun = os.begun.load();
        ASSERT_TRUE(eventually([&] { return os.begun.load() > begun; })) << "a pause begins";
        std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs));

        const int ranOut = os.ranOut.load();
        const auto plugged = std::chrono::steady_clock::now();
        auto instrument = std::make_unique<MockUsbTty>(nextNumber(), "04d8", "000a");
        ASSERT_TRUE(recorder.waitFor(++reports));
        const auto took = std::chrono::steady_clock::now() - plugged;
        EXPECT_EQ(os.ranOut.load(), ranOut) << "plugged " << offsetMs << " ms into the pause";
        EXPECT_EQ(recorder.reports().back(), 1);
        std::printf("     plugged %d ms into the pause: reported after %lld ms\n", offsetMs,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

        instrument->unplug();
        MockUsbTty::uevent(other().usbPath(), "change");
        ASSERT_TRUE(recorder.waitFor(++reports));
        EXPECT_EQ(recorder.reports().back(), 0);
    }
}

// An open by node looks that one tty up and lists no device itself, whether the instrument
// is there or comes during the open's pause (the listing the device-change path takes after
// its arrival is handed to the search).
TEST_F(UdevSearch, AnOpenByNodeLooksUpItsTtyAlone) {
    const int number = nextNumber();
    MockUsbTty present(number, "04d8", "000a");
    const int lookedUp = os.lookups.load();
    const int listedHere = WatchedPlatform::listingsOnThisThread;
    QUNOInstrument* opened = nullptr;
    ASSERT_EQ(QUNOOpenInstrument(present.devNode().c_str(), nullptr, nullptr, 0, &opened),
              QUNO_STATUS_OK);
    EXPECT_EQ(WatchedPlatform::listingsOnThisThread, listedHere);
    EXPECT_EQ(os.lookups.load(), lookedUp + 1);
    EXPECT_EQ(QUNOCloseInstrument(opened), QUNO_STATUS_OK);

    const std::string later = "/dev/ttyACM" + std::to_string(number + 1);
    struct Opening {
        QUNOStatus status;
        QUNOInstrument* instrument;
        int listed;  // by the open itself
    };
    auto opening = std::async(std::launch::async, [&] {
        QUNOInstrument* found = nullptr;
        const QUNOStatus status = QUNOOpenInstrument(later.c_str(), nullptr, nullptr, 5000, &found);
        return Opening{status, found, WatchedPlatform::listingsOnThisThread};
    });
    ASSERT_TRUE(eventually([&] { return os.begun.load() >= 1; }));
    MockUsbTty comes(nextNumber(), "04d8", "000a");
    ASSERT_EQ(comes.devNode(), later);
    const Opening done = opening.get();
    ASSERT_EQ(done.status, QUNO_STATUS_OK);
    EXPECT_EQ(done.listed, 0);
    EXPECT_EQ(os.ranOut.load(), 0) << "the arrival ended the pause";
    EXPECT_EQ(QUNOCloseInstrument(done.instrument), QUNO_STATUS_OK);
}

// uevents of other devices during the pause relist but open nothing: an impostor hears
// identify once per pass.
TEST_F(UdevSearch, OtherUeventsGiveTheImpostorNoExtraIdentify) {
    sim::InstrumentState impostorState;
    impostorState.infoBlock[6] = 'X';
    MockUsbTty impostor(nextNumber(), "04d8", "000a", impostorState);
    ASSERT_EQ(QUNOInit(&ReportRecorder::callback), 1);
    ASSERT_TRUE(eventually([&] { return os.begun.load() >= 1; }));
    ASSERT_EQ(impostor.instrument().framesOfKind("identify").size(), 1u);

    const int ranOut = os.ranOut.load();
    for (const char* action : {"change", "add", "change"}) {
        const int listed = os.listings.load();
        MockUsbTty::uevent(other().usbPath(), action);
        ASSERT_TRUE(eventually([&] { return os.listings.load() > listed; })) << action;
    }
    if (os.ranOut.load() == ranOut) {  // still within the same pause
        EXPECT_EQ(impostor.instrument().framesOfKind("identify").size(), 1u);
    }
    // The next pass, after the pause has run its time, asks the impostor again.
    ASSERT_TRUE(eventually([&] { return os.ranOut.load() > ranOut; }));
    ASSERT_TRUE(
        eventually([&] { return impostor.instrument().framesOfKind("identify").size() >= 2; }));
    EXPECT_EQ(impostor.instrument().framesOfKind("identify").size(),
              static_cast<std::size_t>(os.ranOut.load() + 1))
        << "one identify per pass";
    EXPECT_TRUE(ReportRecorder::instance().reports().empty());
}

enum class StopDuring { Identify, Rejection, Pause };

class UdevStop : public UdevSearch, public ::testing::WithParamInterface<StopDuring> {};

// A stop in the middle of a search ends the watch without waiting out the pause; a candidate
// being handled is finished first (identify answered, rejection byte sent), and nothing more
// is opened.
TEST_P(UdevStop, StopDuringTheSearchEndsTheWatch) {
    sim::InstrumentState impostorState;
    impostorState.infoBlock[6] = 'X';
    MockUsbTty impostor(nextNumber(), "04d8", "000a", impostorState);
    // Late enough that a stop can land while identify waits for its answer.
    impostor.instrument().addFault(
        {sim::AnswerFault::Kind::Late, "identify", 0, std::chrono::milliseconds(60)});
    MockUsbTty second(nextNumber(), "04d8", "000a", impostorState);
    ASSERT_EQ(QUNOInit(&ReportRecorder::callback), 1);

    sim::Instrument& first = impostor.instrument();
    switch (GetParam()) {
        case StopDuring::Identify:
            ASSERT_TRUE(eventually([&] { return first.framesOfKind("identify").size() >= 1; }));
            break;
        case StopDuring::Rejection:
            ASSERT_TRUE(eventually([&] { return first.framesOfKind("rejection").size() >= 1; }));
            break;
        case StopDuring::Pause:
            ASSERT_TRUE(eventually([&] { return os.begun.load() >= 1; }));
            break;
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QUNOFree(), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Monitor::instance().state(), Monitor::State::Stopped);
    EXPECT_EQ(os.ranOut.load(), 0) << "no pause ran its time";
    std::printf("     stopped after %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

    ASSERT_TRUE(eventually([&] { return first.framesOfKind("rejection").size() >= 1; }))
        << "the candidate was finished";
    EXPECT_EQ(first.framesOfKind("identify").size(), 1u);
    if (GetParam() != StopDuring::Pause) {
        // The other candidate heard identify only if the pass reached it first.
        const auto firstIdentify = first.framesOfKind("identify").front().arrival;
        for (const sim::ReceivedFrame& frame : second.instrument().framesOfKind("identify"))
            EXPECT_LT(frame.arrival, firstIdentify) << "nothing opened after the stop";
    }
    EXPECT_TRUE(ReportRecorder::instance().reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Moments, UdevStop,
                         ::testing::Values(StopDuring::Identify, StopDuring::Rejection,
                                           StopDuring::Pause),
                         [](const ::testing::TestParamInfo<StopDuring>& info) {
                             switch (info.param) {
                                 case StopDuring::Identify: return std::string("Identify");
                                 case StopDuring::Rejection: return std::string("Rejection");
                                 case StopDuring::Pause: return std::string("Pause");
                             }
                             return std::string("?");
                         });

}  // namespace
}  // namespace quno

int main(int argc, char** argv) {
    // The testbed must exist before any udev object or monitor does.
    quno::testing::gTestbed = umockdev_testbed_new();
    quno::gOther = std::make_unique<quno::testing::MockUsbTty>(90, "1d6b", "0002");
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    quno::gOther.reset();
    g_object_unref(quno::testing::gTestbed);
    return result;
}
