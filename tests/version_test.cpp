/*
 * Checks that QUNOGetVersion returns the QUNO_VERSION_NUMBER this test was compiled with.
 */
#include <gtest/gtest.h>

#include "quno_sdk.h"

TEST(Version, IsTheProjectVersion) { EXPECT_EQ(QUNOGetVersion(), QUNO_VERSION_NUMBER); }
