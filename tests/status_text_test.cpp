// QUNOStatusText: a sentence of its own for every status a per-instrument call returns.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "quno_sdk.h"

namespace {

constexpr QUNOStatus kStatuses[] = {
    QUNO_STATUS_OK,
    QUNO_STATUS_NO_DEVICE,
    QUNO_STATUS_BUSY,
    QUNO_STATUS_ACCESS,
    QUNO_STATUS_NOT_FOUND,
    QUNO_STATUS_TIMEOUT,
    QUNO_STATUS_IO,
    QUNO_STATUS_VERIFY,
    QUNO_STATUS_REJECTED,
    QUNO_STATUS_INVALID_ARGUMENT,
    QUNO_STATUS_CANCELLED,
    QUNO_BURN_NO_IMAGE,
    QUNO_BURN_IDENTIFY_FAILED,
    QUNO_BURN_NO_INSTRUMENT,
    QUNO_BURN_START_FAILED,
    QUNO_BURN_WRITE_NOT_SENT,
    QUNO_BURN_WRITE_NOT_ANSWERED,
    QUNO_BURN_READ_BACK_NOT_SENT,
    QUNO_BURN_READ_BACK_NOT_ANSWERED,
    QUNO_BURN_MISMATCH,
    QUNO_BURN_RESTART_NOT_SENT,
    QUNO_BURN_NOT_BACK,
    QUNO_BURN_INFO_NOT_SENT,
    QUNO_BURN_INFO_NOT_ANSWERED,
    QUNO_BURN_HELD_AFTER_RESTART,
};

TEST(StatusText, EveryStatusHasASentenceOfItsOwn) {
    std::set<std::string> seen;
    for (const QUNOStatus status : kStatuses) {
        const char* text = QUNOStatusText(status);
        ASSERT_NE(text, nullptr) << status;
        EXPECT_STRNE(text, "unknown status") << status;
        EXPECT_TRUE(seen.insert(text).second) << status << " shares its text: " << text;
        EXPECT_EQ(QUNOStatusText(status), text) << "the same static text each time";
    }
    EXPECT_STREQ(QUNOStatusText(QUNO_STATUS_NO_DEVICE),
                 "the instrument was lost; nothing is sent to it until it is closed and opened "
                 "again, or its watch has it back");
    EXPECT_STREQ(QUNOStatusText(QUNO_BURN_HELD_AFTER_RESTART),
                 "held by another program after its restart; the information block was not "
                 "written");
}

TEST(StatusText, ACodeNoCallReturnsIsUnknown) {
    for (const QUNOStatus status : {1, -15, -99, -110, INT32_MIN, INT32_MAX})
        EXPECT_STREQ(QUNOStatusText(status), "unknown status") << status;
}

}  // namespace
