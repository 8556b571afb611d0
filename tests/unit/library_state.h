// Puts the library's state back to how a fresh load leaves it, so that each
// test in one process starts alike.
#ifndef NVR_TESTS_LIBRARY_STATE_H
#define NVR_TESTS_LIBRARY_STATE_H

#include "datafile/grouping.h"
#include "registry/errors.h"
#include "registry/registry.h"
#include "test_support.h"

#include <gtest/gtest.h>

inline void reset_library_state()
{
    reset_registry_for_tests();
    stopped = 0;
    error_arg1[0] = '\0';
    error_arg2[0] = '\0';
    testcase_name[0] = '\0';
    unset_env("NVR_DATA_PATH");
    unset_env("NVR_LOCK_MAX_WAIT");
}

struct LibraryTest : testing::Test {
    void SetUp() override { reset_library_state(); }
    void TearDown() override { reset_library_state(); }
};

#endif
