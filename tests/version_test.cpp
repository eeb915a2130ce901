#include <gtest/gtest.h>

#include "quno_sdk.h"

TEST(Version, IsOnePointZeroPointOnePointZero) {
    EXPECT_EQ(QUNOGetVersion(), 0x01000100);
    EXPECT_EQ(QUNOGetVersion(), 16777472);
}
