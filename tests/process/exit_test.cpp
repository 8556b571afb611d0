// The ways an instrumented process ends: a refused registration, nvr_quit,
// a failed flush, a refused test-case name.
#include "process_test_support.h"

struct refusal_case {
    const char *mode;
    const char *field;
    const char *shown_name; // what the message shows between the quotes
};

TEST(ExitPaths, RefusedRegistrationReportsAfterStdoutAndExits1)
{
    const refusal_case cases[] = {
        {"register-bad", "stamp", "bad.c"},
        {"register-bad", "a-count", "bad.c"},
        {"register-bad", "data-file-name", "bad.c"},
        {"register-bad", "b-counters", "bad.c"},
        {"register-bad", "max-values", "bad.c"},
        {"register-bad", "module-name", ""},     // no name: arguments as loaded, empty
        {"register-bad", "null-module-name", ""},
        {"register-bad", "null-record", ""},
        {"register2-bad", "data-file-name", "two.c"},
        {"register2-bad", "null-out", "two.c"},
        {"register2-bad", "null-module-name", ""},
    };
    std::string dir = scratch_dir();
    for (const refusal_case &c : cases) {
        child_result result = run_child(scenario_program, {c.mode, c.field}, dir, true);
        EXPECT_EQ(result.status, 1) << c.mode << " " << c.field;
        // One stream for both: standard output was flushed before the message.
        EXPECT_EQ(result.out, line("output before the error") +
                                  fatal_message(std::string("15: Bad control data of file '") +
                                                c.shown_name + "' in memory"))
            << c.mode << " " << c.field;
    }
}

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
    scoped_env no_locking("NVR_LOCK_MAX_WAIT", "0");
    child_result result = run_child(scenario_program, {"count", data_file, "m.c", "3"}, dir);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, line("counted"));
    // Reported once: the failed flush is not tried again on the way out.
    EXPECT_EQ(result.err,
              fatal_message("5: Cannot create file " + data_file + ": No such file or directory"));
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
