// What the process tests share: running the scenario program in a scratch
// folder and reading the data files it leaves.
#ifndef NVR_TESTS_PROCESS_TEST_SUPPORT_H
#define NVR_TESTS_PROCESS_TEST_SUPPORT_H

#include "data_file_image.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The record that the scenario's counting modules leave: stamp 7, a_count 1.
inline record_image counting_record(const std::string &name, uint32_t count,
                                    uint32_t merge_count = 0)
{
    record_image r;
    r.name = name;
    r.a = {count};
    r.merge_count = merge_count;
    return r;
}

// The message of a fatal error as it reaches the standard error stream.
inline std::string fatal_message(const std::string &text)
{
    return "Nivra run-time error " + text + text_line_end;
}

inline std::string line(const std::string &text) { return text + text_line_end; }

#endif
