// Counts reaching data files from real processes: the flush at process end,
// repeated runs, test-case names, many processes at once, unloading.
#include "process_test_support.h"

TEST(FlushAtEnd, CreatesTheDataFileThenMergesIntoIt)
{
    std::string dir = scratch_dir();
    std::string data_file = path_in(dir, "m.dat");
    child_result first = run_child(scenario_program, {"count", data_file, "m.c", "5"}, dir);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.err, "");
    bytes written = read_file(data_file);
    EXPECT_TRUE(same_except_date(written, data_file_image({counting_record("m.c", 5)})));
    EXPECT_TRUE(date_field_well_formed(written));
    EXPECT_FALSE(file_exists(data_file + ".lock"));

    EXPECT_EQ(run_child(scenario_program, {"count", data_file, "m.c", "3"}, dir).status, 0);
    EXPECT_TRUE(same_except_date(read_file(data_file),
                                 data_file_image({counting_record("m.c", 8, 1)})));
}

// Each array that nvr_register_module2 hands back is the one written at its
// place in the record.
TEST(FlushAtEnd, CountsThroughTheArraysOfRegister2LandInTheirOwnArrays)
{
    std::string dir = scratch_dir();
    std::string data_file = path_in(dir, "r2.dat");
    child_result result = run_child(scenario_program, {"register2-arrays", data_file}, dir);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    record_image r;
    r.name = "r2.c";
    r.a = {1, 2};
    r.b = {3, 4, 5};
    r.true_counters = {6, 7};
    r.false_counters = {8, 9};
    r.e = {10};
    r.sum = {11, 12};
    r.max = {13, 14};
    EXPECT_TRUE(same_except_date(read_file(data_file), data_file_image({r})));
}

// Only the process's detach flushes: a thread's attach and detach do not.
TEST(FlushAtEnd, AThreadThatComesAndGoesWritesNothing)
{
    std::string dir = scratch_dir();
    std::string data_file = path_in(dir, "th.dat");
    child_result result = run_child(scenario_program, {"thread", data_file}, dir);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, line("data file after the thread: absent"));
    EXPECT_TRUE(
        same_except_date(read_file(data_file), data_file_image({counting_record("th.c", 3)})));
}

TEST(FlushAtEnd, HostAppendReturnsItsCodeWithoutEnding)
{
    std::string dir = scratch_dir();
    std::string data_file = path_in(dir, "missing/h.dat");
    child_result result = run_child(scenario_program, {"host-append", data_file}, dir);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "code 12: Nivra run-time error 12: Cannot create lock file " +
                              data_file + ".lock: No such file or directory" + text_line_end);
}

TEST(FlushAtEnd, TestcaseNamesGiveSeparateDataFiles)
{
    std::string dir = scratch_dir();
    std::string base = path_in(dir, "mod.dat");
    std::string with_t1 = path_in(dir, "modt1.dat");
    std::string name32(32, 'n');
    // One count before t1 (to mod.dat), one under t1, one under "" again
    // (written at the end, merged into mod.dat), then 32 bytes are taken.
    child_result result = run_child(scenario_program, {"testcase", base, "t1", ""}, dir);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, line("took t1") + line("took "));
    EXPECT_TRUE(same_except_date(read_file(base), data_file_image({counting_record("t.c", 2, 1)})));
    EXPECT_TRUE(same_except_date(read_file(with_t1), data_file_image({counting_record("t.c", 1)})));

    std::string other = path_in(dir, "other.dat");
    result = run_child(scenario_program, {"testcase", other, name32}, dir);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(file_exists(path_in(dir, "other" + name32 + ".dat")));
}

TEST(FlushAtEnd, UnloadingTheLibraryWritesTheCounts)
{
    std::string dir = scratch_dir();
    std::string data_file = path_in(dir, "l.dat");
    // The library's records outlive its unloading on purpose.
    scoped_env no_leak_report("ASAN_OPTIONS", "detect_leaks=0");
    child_result result = run_child(loader_program, {data_file, "6"}, dir);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, line("unloaded"));
    EXPECT_TRUE(same_except_date(read_file(data_file), data_file_image({counting_record("l.c", 6)})));
}

TEST(FlushAtEnd, AFailedFlushWhileUnloadingExits2)
{
    std::string dir = scratch_dir();
    std::string data_file = path_in(dir, "missing/l.dat");
    scoped_env no_leak_report("ASAN_OPTIONS", "detect_leaks=0");
    scoped_env no_locking("NVR_LOCK_MAX_WAIT", "0");
    child_result result = run_child(loader_program, {data_file, "6"}, dir);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              fatal_message("5: Cannot create file " + data_file + ": No such file or directory"));
}

TEST(ManyProcesses, FlushingAtOnceLosesAndDoublesNothing)
{
    const int processes = 8, rounds = 20, per_round = 1000;
    std::string dir = scratch_dir();
    std::string data_file = path_in(dir, "shared.dat");
    std::vector<child_process *> children;
    for (int i = 0; i < processes; i++)
        children.push_back(start_child(scenario_program,
                                       {"flush", data_file, "m.c", std::to_string(per_round),
                                        std::to_string(rounds)},
                                       dir));
    for (child_process *child : children) {
        child_result result = wait_child(child);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
    }
    // Each process writes once a round and once more at its end: the first
    // write of all creates the file, every other one merges.
    uint32_t writes = processes * (rounds + 1);
    EXPECT_TRUE(same_except_date(
        read_file(data_file),
        data_file_image({counting_record("m.c", processes * rounds * per_round, writes - 1)})));
    EXPECT_FALSE(file_exists(data_file + ".lock"));
}
