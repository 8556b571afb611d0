// Lock files between processes: the flush at process end meeting a lock
// file that another process holds.
#include "process_test_support.h"

#include <stdio.h>

#include <chrono>
#include <thread>

TEST(LockBetweenProcesses, LockHeldForTheWholeWaitEndsTheProcessWith12)
{
    std::string dir = scratch_dir();
    std::string data_file = path_in(dir, "m.dat");
    std::string lock_name = data_file + ".lock";
    write_file(lock_name, {});
    scoped_env wait("NVR_LOCK_MAX_WAIT", "1");
    child_result result = run_child(scenario_program, {"count", data_file, "m.c", "5"}, dir);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, fatal_message("12: Cannot create lock file " + lock_name + ": File exists"));
    EXPECT_FALSE(file_exists(data_file));
    EXPECT_TRUE(file_exists(lock_name));
}

TEST(LockBetweenProcesses, LockReleasedDuringTheWaitLetsTheFlushThrough)
{
    std::string dir = scratch_dir();
    std::string data_file = path_in(dir, "m.dat");
    std::string lock_name = data_file + ".lock";
    write_file(lock_name, {});
    // The default wait of 60 s: the child is still waiting when the lock goes.
    child_process *child = start_child(scenario_program, {"count", data_file, "m.c", "5"}, dir);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(remove(lock_name.c_str()), 0);
    child_result result = wait_child(child);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(same_except_date(read_file(data_file), data_file_image({counting_record("m.c", 5)})));
    EXPECT_FALSE(file_exists(lock_name));
}

// Both find no data file, but the second looks only once it holds the lock,
// and then merges into the file the first created.
TEST(LockBetweenProcesses, TwoProcessesThatFindNoFileCreateItOnce)
{
    std::string dir = scratch_dir();
    std::string data_file = path_in(dir, "m.dat");
    std::string lock_name = data_file + ".lock";
    write_file(lock_name, {});
    child_process *first = start_child(scenario_program, {"count", data_file, "m.c", "5"}, dir);
    child_process *second = start_child(scenario_program, {"count", data_file, "m.c", "7"}, dir);
    // Both are waiting for the lock when it goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(remove(lock_name.c_str()), 0);
    for (child_process *child : {first, second}) {
        child_result result = wait_child(child);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_TRUE(
        same_except_date(read_file(data_file), data_file_image({counting_record("m.c", 12, 1)})));
    EXPECT_FALSE(file_exists(lock_name));
}
