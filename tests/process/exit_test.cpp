// The ways an instrumented process ends: a refused registration, nvr_quit,
// a failed flush, a refused test-case name.
#include "process_test_support.h"

struct refusal_case {
    const char *mode;
    const char *field;
    bool stored_first;      // another error's arguments are stored before
    const char *shown_name; // what the message shows between the quotes
};

TEST(ExitPaths, RefusedRegistrationReportsAfterStdoutAndExits1)
{
    // A record without a usable name leaves the arguments as they were:
    // those of the error stored first (earlier.c), or empty as loaded.
    const refusal_case cases[] = {
        {"register-bad", "null-record", false, ""},
        {"register-bad", "module-name", false, ""},
        {"register-bad", "module-name", true, "earlier.c"},
        {"register-bad", "null-module-name", true, "earlier.c"},
        {"register-bad", "data-file-name", true, "bad.c"},
        {"register-bad", "null-data-file-name", true, "bad.c"},
        {"register-bad", "stamp", false, "bad.c"},
        {"register-bad", "a-count", false, "bad.c"},
        {"register-bad", "a-counters", false, "bad.c"},
        {"register-bad", "b-counters", false, "bad.c"},
        {"register-bad", "true-counters", false, "bad.c"},
        {"register-bad", "false-counters", false, "bad.c"},
        {"register-bad", "e-counters", false, "bad.c"},
        {"register-bad", "sum-values", false, "bad.c"},
        {"register-bad", "max-values", false, "bad.c"},
        {"register2-bad", "module-name", true, "earlier.c"},
        {"register2-bad", "null-module-name", true, "earlier.c"},
        {"register2-bad", "null-module-name", false, ""},
        {"register2-bad", "data-file-name", true, "two.c"},
        {"register2-bad", "null-data-file-name", true, "two.c"},
        {"register2-bad", "a-out", false, "two.c"},
        {"register2-bad", "b-out", false, "two.c"},
        {"register2-bad", "true-out", false, "two.c"},
        {"register2-bad", "false-out", false, "two.c"},
        {"register2-bad", "e-out", false, "two.c"},
        {"register2-bad", "sum-out", false, "two.c"},
        {"register2-bad", "max-out", false, "two.c"},
    };
    std::string dir = scratch_dir();
    for (const refusal_case &c : cases) {
        std::vector<std::string> args = {c.mode, c.field};
        if (c.stored_first)
            args.push_back("stored-first");
        SCOPED_TRACE(testing::Message()
                     << c.mode << " " << c.field << (c.stored_first ? " stored-first" : ""));
        child_result result = run_child(scenario_program, args, dir, true);
        EXPECT_EQ(result.status, 1);
        // One stream for both: standard output was flushed before the message.
        EXPECT_EQ(result.out, line("output before the error") +
                                  fatal_message(std::string("15: Bad control data of file '") +
                                                c.shown_name + "' in memory"));
    }
}

#ifndef _WIN32 // Wine reserves its address space at start: no limit holds
TEST(ExitPaths, RegistrationWithoutMemoryExits1)
{
    std::string dir = scratch_dir();
    // ASan must hand back null rather than end the process itself.
    scoped_env asan("ASAN_OPTIONS", "allocator_may_return_null=1:detect_leaks=0");
    child_result result = run_child(scenario_program, {"register2-no-memory"}, dir, true);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, line("output before the error") + fatal_message("9: Out of memory"));
}
#endif

TEST(ExitPaths, QuitExits0AndWritesNothing)
{
    std::string dir = scratch_dir();
    std::string data_file = path_in(dir, "q.dat");
    child_result result = run_child(scenario_program, {"quit", data_file}, dir);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, line("quitting"));
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(file_exists(data_file));
    EXPECT_FALSE(file_exists(data_file + ".lock"));
}

TEST(ExitPaths, FailedFlushAtProcessEndExits2Once)
{
    std::string dir = scratch_dir();
    std::string data_file = path_in(dir, "missing/m.dat");
    std::string log_file = path_in(dir, "own.log");
    scoped_env no_locking("NVR_LOCK_MAX_WAIT", "0");
    child_result result =
        run_child(scenario_program, {"count", data_file, "m.c", "3", log_file}, dir);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, line("counted"));
    // Reported once: the failed flush is not tried again on the way out.
    EXPECT_EQ(result.err,
              fatal_message("5: Cannot create file " + data_file + ": No such file or directory"));
    // The program's own stream, still buffered when the flush failed, is
    // written out all the same.
    EXPECT_EQ(read_text_file(log_file), line("logged"));
}

TEST(ExitPaths, FailedExplicitFlushExits2)
{
    std::string dir = scratch_dir();
    std::string data_file = path_in(dir, "missing/m.dat");
    child_result result = run_child(scenario_program, {"flush", data_file, "m.c", "1", "3"}, dir);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, fatal_message("12: Cannot create lock file " + data_file +
                                        ".lock: No such file or directory"));
}

TEST(ExitPaths, TooLongTestcaseNameFlushesFirstThenExits1)
{
    std::string dir = scratch_dir();
    std::string data_file = path_in(dir, "mod.dat");
    std::string name(33, 'x');
    child_result result = run_child(scenario_program, {"testcase", data_file, name}, dir);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, fatal_message("17: Too long testcase name " + name));
    // The count made before went to the current name's file; none after.
    EXPECT_TRUE(same_except_date(read_file(data_file), data_file_image({counting_record("t.c", 1)})));
}
