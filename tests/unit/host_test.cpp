// The host entry points and the flush of all registered modules, in one
// process: what they touch, and what they leave when they fail.
#include "data_file_image.h"
#include "library_state.h"
#include "test_module.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#ifdef _WIN32
#  include <fcntl.h>
#  include <io.h>
#  include <share.h>
#endif

#ifndef _WIN32
#  include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// A module with one counter in a_counters, counting into data_file; every
// pointer is set, as registration requires.
struct one_counter_module : test_module {
    one_counter_module(const std::string &name, const std::string &data_file)
        : test_module(name.c_str(), data_file.c_str(), {1, 0, 0, 0, 0}, 1)
    {
    }
};

record_image stored(const std::string &name, uint32_t count, uint32_t merge_count = 0)
{
    record_image r;
    r.name = name;
    r.a = {count};
    r.merge_count = merge_count;
    return r;
}

struct HostAppend : LibraryTest {};

TEST_F(HostAppend, NullListTouchesNothing)
{
    EXPECT_EQ(nvr_host_append(nullptr), 0);
    EXPECT_EQ(nvr_host_init(), 0);
}

TEST_F(HostAppend, ABadThirdModuleStopsTheFlushBeforeAnyFile)
{
    std::string dir = scratch_dir();
    one_counter_module p("p.c", path_in(dir, "p.dat")), q("q.c", path_in(dir, "q.dat")),
        r("r.c", path_in(dir, "r.dat"));
    p.module.next = &q.module;
    q.module.next = &r.module;
    r.module.stamp = 0;
    p.cells[0][0] = q.cells[0][0] = r.cells[0][0] = 4;
    EXPECT_EQ(nvr_host_append(&p.module), NVR_ERR_BAD_CONTROL_DATA);
    EXPECT_STREQ(error_arg1, "r.c");
    for (const one_counter_module *m : {&p, &q, &r}) {
        EXPECT_FALSE(file_exists(m->data_file));
        EXPECT_FALSE(file_exists(m->data_file + ".lock"));
        EXPECT_EQ(m->cells[0][0], 4u);
    }
}

TEST_F(HostAppend, ASecondFlushRewritesWithOneMergeMore)
{
    std::string dir = scratch_dir();
    one_counter_module m("m.c", path_in(dir, "m.dat"));
    m.cells[0][0] = 3;
    ASSERT_EQ(nvr_host_append(&m.module), 0);
    EXPECT_EQ(m.cells[0][0], 0u);
    ASSERT_EQ(nvr_host_append(&m.module), 0);
    EXPECT_TRUE(same_except_date(read_file(m.data_file), data_file_image({stored("m.c", 3, 1)})));
    EXPECT_EQ(m.module.merge_count, 1u);
    EXPECT_FALSE(file_exists(m.data_file + ".lock"));
}

TEST_F(HostAppend, AFailedMergeLeavesFileModulesAndLockAsTheyWere)
{
    std::string dir = scratch_dir();
    one_counter_module m("m.c", path_in(dir, "m.dat"));
    // A stored record of m.c, then a broken second record: the merge must
    // not have taken the first record's counts when it meets the second.
    bytes broken = file_header_image(2);
    append_record(broken, stored("m.c", 5, 2));
    put_u32(broken, 0xDEADBEEFu);
    write_file(m.data_file, broken);
    m.cells[0][0] = 3;
    for (int attempt = 0; attempt < 2; attempt++) {
        EXPECT_EQ(nvr_host_append(&m.module), NVR_ERR_BAD_DATA_FILE);
        EXPECT_EQ(read_file(m.data_file), broken);
        EXPECT_FALSE(file_exists(m.data_file + ".lock"));
        EXPECT_EQ(m.cells[0][0], 3u);
        EXPECT_EQ(m.module.merge_count, 0u);
        EXPECT_EQ(m.module.reset_count, 0u);
    }
}

#ifndef _WIN32
// Wine gives root no way to make a file that exists but cannot be read.
TEST_F(HostAppend, AFileThatCannotBeReadIsRefusedNotCreatedAnew)
{
    std::string dir = scratch_dir();
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    one_counter_module m("m.c", path_in(dir, "m.dat"));
    const bytes stored_counts = data_file_image({stored("m.c", 5)});
    write_file(m.data_file, stored_counts);
    ASSERT_EQ(chmod(m.data_file.c_str(), 0222), 0); // write, no read
    m.cells[0][0] = 3;

    int status = status_of_forked_child([&] {
        if (!drop_root_to_nobody())
            return 99;
        int code = nvr_host_append(&m.module);
        return code == NVR_ERR_OPEN && strcmp(error_arg2, strerror(EACCES)) == 0 ? code
                                                                                 : 100 + code;
    });
    EXPECT_EQ(status, NVR_ERR_OPEN);
    EXPECT_EQ(read_file(m.data_file), stored_counts);
    EXPECT_FALSE(file_exists(m.data_file + ".lock"));
}
#endif

TEST_F(HostAppend, TheFirstFailingGroupLeavesTheLaterOnesUntouched)
{
    std::string dir = scratch_dir();
    // Groups are taken in the reverse order of first appearance: b first.
    one_counter_module a("a.c", path_in(dir, "a.dat")), b("b.c", path_in(dir, "missing/b.dat"));
    a.module.next = &b.module;
    a.cells[0][0] = b.cells[0][0] = 2;
    EXPECT_EQ(nvr_host_append(&a.module), NVR_ERR_LOCK_CREATE);
    EXPECT_FALSE(file_exists(a.data_file));
    EXPECT_EQ(a.cells[0][0], 2u);
    EXPECT_EQ(b.cells[0][0], 2u);
}

// A data file that can be read exists: the merge's open for reading and
// writing is what fails, and the file is never created anew.
TEST_F(HostAppend, ADataFileThatCanBeReadButNotWrittenGives8)
{
    std::string dir = scratch_dir();
    one_counter_module m("m.c", path_in(dir, "m.dat"));
    m.cells[0][0] = 3;
    const bytes stored_file = data_file_image({stored("m.c", 5)});
    write_file(m.data_file, stored_file);
#ifdef _WIN32
    // Wine running as root opens a read-only file for writing all the same;
    // a handle that shares reading but not writing stops it.
    int holder = _sopen(m.data_file.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYWR);
    ASSERT_GE(holder, 0);
    nvr_error_code code = nvr_host_append(&m.module);
    std::string outcome = std::to_string(code) + " " + error_arg1 + ": " + error_arg2;
    _close(holder);
#else
    // Root writes whatever the bits say; nobody, in a folder open to all,
    // may read the file but not write it.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(m.data_file.c_str(), 0444), 0);
    child_result child = run_as_nobody([&m] {
        nvr_error_code code = nvr_host_append(&m.module);
        return std::to_string(code) + " " + error_arg1 + ": " + error_arg2;
    });
    EXPECT_EQ(child.status, 0);
    std::string outcome = child.out;
#endif
    EXPECT_EQ(outcome, "8 " + m.data_file + ": Permission denied");
    EXPECT_EQ(read_file(m.data_file), stored_file);
    EXPECT_FALSE(file_exists(m.data_file + ".lock"));
}

// Every path below dir, sorted: what a flush that must make nothing leaves.
std::vector<std::string> paths_below(const std::string &dir)
{
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        paths.push_back(entry.path().generic_string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

struct impossible_name_case {
    const char *what;
    std::string name; // in the scratch folder
    int error_number; // what this platform's fopen gives for it
};

// A name under which no file can exist is absent: the flush goes to the
// create, whose failure is the one to report (5 and the reason), rather than
// to a merge that could only say it cannot open a file (8).  Lock files are
// off, or the lock create would fail first, with 12.
TEST_F(HostAppend, ANameNoFileCanHaveGoesToTheCreateAndGives5)
{
    std::string dir = scratch_dir();
    write_file(path_in(dir, "plain"), {1});
    const std::string too_long = std::string(300, 'n') + ".dat";
    const impossible_name_case cases[] = {
#ifdef _WIN32
        // Wine's msvcrt gives ENOENT, not ENOTDIR or ENAMETOOLONG, for the
        // first two, and EINVAL for a character that Windows refuses.
        {"below a regular file", "plain/m.dat", ENOENT},
        {"a name too long", too_long, ENOENT},
        {"a character Windows refuses", "a?b.dat", EINVAL},
#else
        {"below a regular file", "plain/m.dat", ENOTDIR},
        {"a name too long", too_long, ENAMETOOLONG},
        {"a link to itself", "loop.dat", ELOOP},
#endif
    };
#ifndef _WIN32
    std::filesystem::create_symlink("loop.dat", path_in(dir, "loop.dat"));
#endif
    const std::vector<std::string> before = paths_below(dir);
    scoped_env wait("NVR_LOCK_MAX_WAIT", "0");
    for (const impossible_name_case &c : cases) {
        SCOPED_TRACE(c.what);
        one_counter_module m("m.c", path_in(dir, c.name));
        m.cells[0][0] = 3;
        error_arg1[0] = error_arg2[0] = '\0';
        EXPECT_EQ(nvr_host_append(&m.module), NVR_ERR_CREATE);
        EXPECT_EQ(error_arg1, m.data_file);
        EXPECT_EQ(std::string(error_arg2), std::string(strerror(c.error_number)));
        EXPECT_EQ(paths_below(dir), before);
        EXPECT_EQ(m.cells[0][0], 3u);
        EXPECT_EQ(m.module.merge_count, 0u);
        EXPECT_EQ(m.module.reset_count, 0u);
    }
    EXPECT_EQ(read_file(path_in(dir, "plain")), bytes{1});
}

// The stop flag keeps only nvr_append_all away: a program that flushes its
// own list after a fatal path still gets its counts written.
TEST_F(HostAppend, IgnoresTheStopFlag)
{
    std::string dir = scratch_dir();
    one_counter_module m("m.c", path_in(dir, "m.dat"));
    m.cells[0][0] = 2;
    stopped = 1;
    EXPECT_EQ(nvr_host_append(&m.module), 0);
    EXPECT_TRUE(same_except_date(read_file(m.data_file), data_file_image({stored("m.c", 2)})));
}

struct AppendAll : LibraryTest {};

TEST_F(AppendAll, DoesNothingWithoutModulesOrAfterTheStop)
{
    std::string dir = scratch_dir();
    scoped_env path("NVR_DATA_PATH", path_in(dir, "missing").c_str());
    scoped_env wait("NVR_LOCK_MAX_WAIT", "junk");
    nvr_append_all(); // an empty registry: no error although both are bad

    one_counter_module m("m.c", path_in(dir, "m.dat"));
    nvr_register_module(&m.module);
    m.cells[0][0] = 1;
    stopped = 1;
    nvr_append_all();
    EXPECT_EQ(m.cells[0][0], 1u);
}

TEST_F(AppendAll, TwoFlushesInARowBothWrite)
{
    std::string dir = scratch_dir();
    one_counter_module m("m.c", path_in(dir, "m.dat"));
    nvr_register_module(&m.module);
    m.cells[0][0] = 6;
    nvr_append_all();
    nvr_append_all();
    EXPECT_TRUE(same_except_date(read_file(m.data_file), data_file_image({stored("m.c", 6, 1)})));
}

TEST_F(AppendAll, ACallDuringAFlushReturnsAtOnce)
{
    std::string dir = scratch_dir();
    one_counter_module m("m.c", path_in(dir, "m.dat"));
    nvr_register_module(&m.module);
    m.cells[0][0] = 4;
    // Another process holds the lock: the first flush waits for it.
    write_file(m.data_file + ".lock", {});
    scoped_env wait("NVR_LOCK_MAX_WAIT", "5");
    std::thread first(nvr_append_all);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    auto start = std::chrono::steady_clock::now();
    nvr_append_all();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 100);
    EXPECT_FALSE(file_exists(m.data_file));

    remove((m.data_file + ".lock").c_str());
    first.join();
    // Written once, by the first call.
    EXPECT_TRUE(same_except_date(read_file(m.data_file), data_file_image({stored("m.c", 4)})));
}

struct SetTestcase : LibraryTest {};

TEST_F(SetTestcase, TakesUpTo32BytesAndANullAsNone)
{
    std::string name32(32, 'k');
    nvr_set_testcase(name32.c_str()); // nothing registered: nothing flushed
    EXPECT_EQ(std::string(testcase_name), name32);
    nvr_set_testcase(nullptr);
    EXPECT_STREQ(testcase_name, "");
}

TEST_F(SetTestcase, FlushesUnderTheOldNameFirst)
{
    std::string dir = scratch_dir();
    one_counter_module m("m.c", path_in(dir, "mod.dat"));
    nvr_register_module(&m.module);
    m.cells[0][0] = 2;
    nvr_set_testcase("t1");
    m.cells[0][0] = 5;
    nvr_set_testcase("");
    EXPECT_TRUE(same_except_date(read_file(m.data_file), data_file_image({stored("m.c", 2)})));
    EXPECT_TRUE(same_except_date(read_file(path_in(dir, "modt1.dat")),
                                 data_file_image({stored("m.c", 5)})));
}

} // namespace
