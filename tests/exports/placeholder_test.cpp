/*
 * Checks that nvr_host_init returns 0 in a program including its header.
 */
#include "nvrmsnt64n.h"
#include <gtest/gtest.h>
TEST(Exports, HostInit) { EXPECT_EQ(nvr_host_init(), 0); }
