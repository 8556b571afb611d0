// Lock files beside data files: the wait that NVR_LOCK_MAX_WAIT sets, taking
// and releasing a lock, and a flush of several data files meeting a lock.
#include "library_state.h"

#include "counted_platform_calls.h"
#include "data_file_image.h"
#include "datafile/lock_file.h"
#include "test_module.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

typedef std::chrono::steady_clock clock_type;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

struct wait_case {
    const char *value;
    bool legal;
    int32_t seconds;
};

TEST(LockWait, OneIntegerInTheBaseOfItsPrefixAndNothingElse)
{
    const wait_case cases[] = {
        {"60", true, 60},
        {"0x3c", true, 60},
        {"0X3C", true, 60},
        {"074", true, 60},
        {"  60", true, 60},
        {"\t+60", true, 60},
        {"-0x10", true, -16},
        {"", true, 0},
        {"0", true, 0},
        {"-5", true, -5},
        {"4294967", true, 4294967},
        {"2147483647", true, 2147483647},
        {"2147483648", true, 2147483647},
        {"99999999999", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"-99999999999", true, INT32_MIN},
        {"60 ", false, 0},
        {"1e3", false, 0},
        {"08", false, 0}, // octal: the 8 is left over
        {"0x", false, 0}, // the 0 is read, the x is left over
        {"0xg", false, 0},
        {"abc", false, 0},
        {" ", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {"--5", false, 0},
    };
    for (const wait_case &c : cases) {
        int32_t seconds = 12345;
        EXPECT_EQ(parse_lock_wait(c.value, &seconds), c.legal) << '"' << c.value << '"';
        if (c.legal) {
            EXPECT_EQ(seconds, c.seconds) << '"' << c.value << '"';
        }
    }
}

struct LockFile : LibraryTest {};

TEST_F(LockFile, IllegalWaitIsRefusedWithoutALockFile)
{
    std::string data_file = path_in(scratch_dir(), "m.dat");
    for (const char *value : {"60 ", "08", "abc"}) {
        scoped_env wait("NVR_LOCK_MAX_WAIT", value);
        data_file_lock lock;
        EXPECT_EQ(lock_data_file(data_file.c_str(), &lock), NVR_ERR_BAD_ENV_VALUE);
        EXPECT_EQ(lock.lock_name, nullptr);
        EXPECT_STREQ(error_arg1, "NVR_LOCK_MAX_WAIT");
        EXPECT_STREQ(error_arg2, value);
        EXPECT_FALSE(file_exists(data_file + ".lock"));
    }
}

TEST_F(LockFile, WaitOfZeroOrLessSwitchesLockingOff)
{
    std::string data_file = path_in(scratch_dir(), "m.dat");
#ifdef _WIN32
    // The CRT removes a variable that is set to "" inside the process.
    const char *const values[] = {"0", "-5", "-99999999999"};
#else
    const char *const values[] = {"", "0", "-5", "-99999999999"};
#endif
    for (const char *value : values) {
        scoped_env wait("NVR_LOCK_MAX_WAIT", value);
        data_file_lock lock;
        EXPECT_EQ(lock_data_file(data_file.c_str(), &lock), 0) << '"' << value << '"';
        EXPECT_EQ(lock.lock_name, nullptr);
        EXPECT_FALSE(file_exists(data_file + ".lock"));
        EXPECT_EQ(unlock_data_file(&lock, NVR_ERR_WRITE), NVR_ERR_WRITE);
        EXPECT_EQ(unlock_data_file(&lock, 0), 0);
    }
}

TEST_F(LockFile, LockIsAnEmptyFileBesideTheDataFileUntilUnlocked)
{
    std::string data_file = path_in(scratch_dir(), "m.dat");
    std::string lock_name = data_file + ".lock";
    data_file_lock lock;
    ASSERT_EQ(lock_data_file(data_file.c_str(), &lock), 0);
    ASSERT_NE(lock.lock_name, nullptr);
    EXPECT_EQ(lock.lock_name, lock_name);
    EXPECT_TRUE(file_exists(lock_name));
    EXPECT_TRUE(read_file(lock_name).empty());
    EXPECT_FALSE(file_exists(data_file));

    EXPECT_EQ(unlock_data_file(&lock, 0), 0);
    EXPECT_EQ(lock.lock_name, nullptr);
    EXPECT_FALSE(file_exists(lock_name));
}

TEST_F(LockFile, MissingDirectoryFailsAtOnceWhateverTheWait)
{
    std::string data_file = path_in(scratch_dir(), "missing/m.dat");
    // The large values must still mean a wait, not locking off or 14.
    for (const char *value : {(const char *)nullptr, "1", "4294967", "4294968", "2147483647",
                              "99999999999"}) {
        scoped_env wait("NVR_LOCK_MAX_WAIT", value);
        const char *shown = value != nullptr ? value : "(unset)";
        data_file_lock lock;
        clock_type::time_point start = clock_type::now();
        EXPECT_EQ(lock_data_file(data_file.c_str(), &lock), NVR_ERR_LOCK_CREATE) << shown;
        EXPECT_LT(seconds_since(start), 0.5) << shown;
        EXPECT_EQ(lock.lock_name, nullptr);
        EXPECT_EQ(error_arg1, data_file + ".lock");
        EXPECT_STREQ(error_arg2, "No such file or directory");
    }
}

// Names that no wait can mend give up at the first attempt, also through
// NVR_DATA_PATH.  Under Wine a regular file in the path fails with a number
// that the DLL gives up on too.
TEST_F(LockFile, ANameThatWaitingCannotMendFailsAtOnce)
{
    std::string dir = scratch_dir();
    std::string plain_file = path_in(dir, "plain");
    write_file(plain_file, {1});
    struct unreachable_case {
        const char *what;
        std::string data_path;
        const char *text;
    };
    std::vector<unreachable_case> cases = {
#ifdef _WIN32
        {"NVR_DATA_PATH names a regular file", plain_file, "No such file or directory"},
#else
        {"NVR_DATA_PATH names a regular file", plain_file, "Not a directory"},
        {"a folder name too long", path_in(dir, std::string(300, 'd')), "File name too long"},
        {"a loop of symbolic links", path_in(dir, "loop"), "Too many levels of symbolic links"},
#endif
    };
#ifndef _WIN32
    std::filesystem::create_symlink("loop", path_in(dir, "loop"));
#endif
    scoped_env wait("NVR_LOCK_MAX_WAIT", "3");
    for (const unreachable_case &c : cases) {
        SCOPED_TRACE(c.what);
        scoped_env data_path("NVR_DATA_PATH", c.data_path.c_str());
        test_module m("m.c", "cov/m.dat", {1, 0, 0, 0, 0});
        clock_type::time_point start = clock_type::now();
        EXPECT_EQ(nvr_host_append(&m.module), NVR_ERR_LOCK_CREATE);
        EXPECT_LT(seconds_since(start), 0.5);
#ifdef _WIN32
        EXPECT_EQ(error_arg1, c.data_path + "\\m.dat.lock");
#else
        EXPECT_EQ(error_arg1, c.data_path + "/m.dat.lock");
#endif
        EXPECT_STREQ(error_arg2, c.text);
    }
}

TEST_F(LockFile, LockHeldForTheWholeWaitGivesUpAfterTenSleeps)
{
    std::string data_file = path_in(scratch_dir(), "m.dat");
    std::string lock_name = data_file + ".lock";
    write_file(lock_name, {});
    scoped_env wait("NVR_LOCK_MAX_WAIT", "1");
    counted_platform_calls counted(false); // real sleeps
    data_file_lock lock;
    clock_type::time_point start = clock_type::now();
    EXPECT_EQ(lock_data_file(data_file.c_str(), &lock), NVR_ERR_LOCK_CREATE);
    double took = seconds_since(start);
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 5.0);
    // One attempt at once, then one after each sleep of 100 ms.
    EXPECT_EQ(platform_calls.create_attempts, 11);
    EXPECT_EQ(platform_calls.sleeps_ms, std::vector<uint32_t>(10, 100));
    EXPECT_EQ(lock.lock_name, nullptr);
    EXPECT_EQ(error_arg1, lock_name);
    EXPECT_STREQ(error_arg2, "File exists");
    EXPECT_TRUE(file_exists(lock_name)); // another's lock is never broken
}

struct counted_wait_case {
    const char *value; // of NVR_LOCK_MAX_WAIT; null: unset
    int attempts;
};

TEST_F(LockFile, AttemptsFollowTheWaitWithA100MsSleepBetweenTwo)
{
    std::string data_file = path_in(scratch_dir(), "m.dat");
    write_file(data_file + ".lock", {});
    const counted_wait_case cases[] = {{nullptr, 601}, {"2", 21}, {"0x3c", 601}};
    for (const counted_wait_case &c : cases) {
        const char *shown = c.value != nullptr ? c.value : "(unset)";
        scoped_env wait("NVR_LOCK_MAX_WAIT", c.value);
        counted_platform_calls counted(true);
        data_file_lock lock;
        EXPECT_EQ(lock_data_file(data_file.c_str(), &lock), NVR_ERR_LOCK_CREATE) << shown;
        EXPECT_EQ(platform_calls.create_attempts, c.attempts) << shown;
        EXPECT_EQ(platform_calls.sleeps_ms,
                  std::vector<uint32_t>((size_t)c.attempts - 1, LOCK_POLL_MS))
            << shown;
        EXPECT_STREQ(error_arg2, "File exists") << shown;
    }
}

struct errno_case {
    int error_number;
    int attempts; // with a wait of 1 s
};

// Only a missing directory, a refused permission and an invalid name give up
// at once; anything else may be another process's lock and is waited out.
TEST_F(LockFile, GivesUpAtOnceOnlyOnErrorsThatWaitingCannotChange)
{
    std::string data_file = path_in(scratch_dir(), "m.dat");
    const errno_case cases[] = {
        {ENOENT, 1}, {EACCES, 1}, {EINVAL, 1}, {EEXIST, 11}, {EMFILE, 11},
    };
    scoped_env wait("NVR_LOCK_MAX_WAIT", "1");
    for (const errno_case &c : cases) {
        counted_platform_calls counted(true, c.error_number);
        data_file_lock lock;
        EXPECT_EQ(lock_data_file(data_file.c_str(), &lock), NVR_ERR_LOCK_CREATE) << c.error_number;
        EXPECT_EQ(platform_calls.create_attempts, c.attempts) << c.error_number;
        EXPECT_EQ(platform_calls.sleeps_ms.size(), (size_t)c.attempts - 1) << c.error_number;
        // The text of the last attempt's error number.
        EXPECT_STREQ(error_arg2, strerror(c.error_number)) << c.error_number;
    }
}

#ifndef _WIN32
// The permission refused for real: an unprivileged user in a folder that
// only root may write.
TEST_F(LockFile, AFolderThatCannotBeWrittenGivesUpAtOnce)
{
    std::string lock_name = path_in(scratch_dir(), "m.dat.lock");
    child_result result = run_as_nobody([&lock_name] {
        counted_platform_calls counted(true);
        int created = create_lock_file(lock_name.c_str(), 60);
        int error_number = errno;
        return std::to_string(created) + " " + std::to_string(platform_calls.create_attempts) +
               " " + std::to_string(platform_calls.sleeps_ms.size()) + " " +
               std::to_string(error_number);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "-1 1 0 " + std::to_string(EACCES));
    EXPECT_FALSE(file_exists(lock_name));
}
#endif

// Holds lock_name from now and removes it after delay_ms on another thread.
std::thread release_later(const std::string &lock_name, int delay_ms)
{
    write_file(lock_name, {});
    return std::thread([lock_name, delay_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        remove(lock_name.c_str());
    });
}

TEST_F(LockFile, LockReleasedDuringTheWaitIsTaken)
{
    std::string data_file = path_in(scratch_dir(), "m.dat");
    scoped_env wait("NVR_LOCK_MAX_WAIT", "5");
    std::thread holder = release_later(data_file + ".lock", 300);
    data_file_lock lock;
    nvr_error_code code = lock_data_file(data_file.c_str(), &lock);
    holder.join();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(file_exists(data_file + ".lock"));
    EXPECT_EQ(unlock_data_file(&lock, 0), 0);
    EXPECT_FALSE(file_exists(data_file + ".lock"));
}

TEST_F(LockFile, WaitAboveTheCounterRangeIsNotCutShort)
{
    // 4294968 s is 4294968000 ms, which a wrapping 32-bit counter would hold
    // as 704 ms: such a wait would give up before the lock is released.
    std::string data_file = path_in(scratch_dir(), "m.dat");
    scoped_env wait("NVR_LOCK_MAX_WAIT", "4294968");
    std::thread holder = release_later(data_file + ".lock", 1200);
    data_file_lock lock;
    nvr_error_code code = lock_data_file(data_file.c_str(), &lock);
    holder.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(unlock_data_file(&lock, 0), 0);
}

// Takes the lock of data_file, then puts a non-empty directory in the place
// of the lock file, which no one can remove as a file.
void lock_that_cannot_be_removed(const std::string &data_file, data_file_lock *lock)
{
    std::string lock_name = data_file + ".lock";
    ASSERT_EQ(lock_data_file(data_file.c_str(), lock), 0);
    ASSERT_EQ(remove(lock_name.c_str()), 0);
    make_dir(lock_name);
    write_file(path_in(lock_name, "inside"), {1});
}

TEST_F(LockFile, UnremovableLockAfterGoodWorkIs13)
{
    std::string data_file = path_in(scratch_dir(), "m.dat");
    data_file_lock lock;
    lock_that_cannot_be_removed(data_file, &lock);
    EXPECT_EQ(unlock_data_file(&lock, 0), NVR_ERR_LOCK_REMOVE);
    EXPECT_EQ(lock.lock_name, nullptr);
    EXPECT_EQ(error_arg1, data_file + ".lock");
    // The text of the removal's own error number.
#ifdef _WIN32
    EXPECT_STREQ(error_arg2, "Permission denied");
#else
    EXPECT_STREQ(error_arg2, "Is a directory");
#endif
}

TEST_F(LockFile, FailedWorkKeepsItsCodeAndArgumentsAndLosesItsLock)
{
    std::string data_file = path_in(scratch_dir(), "m.dat");
    data_file_lock lock;
    ASSERT_EQ(lock_data_file(data_file.c_str(), &lock), 0);
    nvr_set_error_args("work.dat", "No space left on device");
    EXPECT_EQ(unlock_data_file(&lock, NVR_ERR_WRITE), NVR_ERR_WRITE);
    EXPECT_FALSE(file_exists(data_file + ".lock"));

    lock_that_cannot_be_removed(data_file, &lock);
    nvr_set_error_args("work.dat", "No space left on device");
    EXPECT_EQ(unlock_data_file(&lock, NVR_ERR_WRITE), NVR_ERR_WRITE);
    EXPECT_EQ(lock.lock_name, nullptr);
    EXPECT_STREQ(error_arg1, "work.dat");
    EXPECT_STREQ(error_arg2, "No space left on device");
}

// A module of the flush tests: stamp 7 and one counter.
struct counting_module : test_module {
    counting_module(const char *name, const std::string &data_file, uint32_t count)
        : test_module(name, data_file.c_str(), {1, 0, 0, 0, 0})
    {
        cells[0][0] = count;
    }
};

record_image counting_record(const char *name, uint32_t count)
{
    record_image r;
    r.name = name;
    r.a = {count};
    return r;
}

TEST_F(LockFile, FlushStopsAtTheFirstGroupWhoseLockIsHeld)
{
    std::string dir = scratch_dir();
    std::string a_file = path_in(dir, "a.dat"), b_file = path_in(dir, "b.dat");
    // Groups stand in reverse order of first appearance: b.dat comes first.
    counting_module a("a.c", a_file, 3), b("b.c", b_file, 4);
    a.module.next = &b.module;
    write_file(b_file + ".lock", {});
    scoped_env wait("NVR_LOCK_MAX_WAIT", "1");
    EXPECT_EQ(nvr_host_append(&a.module), NVR_ERR_LOCK_CREATE);
    EXPECT_EQ(error_arg1, b_file + ".lock");
    EXPECT_STREQ(error_arg2, "File exists");
    EXPECT_FALSE(file_exists(a_file));
    EXPECT_FALSE(file_exists(b_file));
    EXPECT_FALSE(file_exists(a_file + ".lock"));
    EXPECT_EQ(a.cells[0][0], 3u);
    EXPECT_EQ(b.cells[0][0], 4u);
}

// The lock stands beside the file that is written: the name after the data
// path and the test-case name, so that every process writing that file
// takes the same lock, wherever its modules were registered to write.
TEST_F(LockFile, TheLockIsTakenUnderTheFinalDataFileName)
{
    std::string dir = scratch_dir();
    std::string out = path_in(dir, "out");
    make_dir(out);
    counting_module m("m.c", path_in(dir, "mod.dat"), 3);
    strcpy(testcase_name, "t1");
    // A data path that ends in a separator gets none added.
    scoped_env data_path("NVR_DATA_PATH", (out + "/").c_str());
    scoped_env wait("NVR_LOCK_MAX_WAIT", "1");
    std::string final_name = out + "/modt1.dat";
    write_file(final_name + ".lock", {});
    counted_platform_calls counted(true);
    EXPECT_EQ(nvr_host_append(&m.module), NVR_ERR_LOCK_CREATE);
    EXPECT_EQ(error_arg1, final_name + ".lock");
    EXPECT_EQ(platform_calls.create_attempts, 11);
    EXPECT_FALSE(file_exists(final_name));
    EXPECT_EQ(m.cells[0][0], 3u);
}

TEST_F(LockFile, FlushWithLockingOffIgnoresALockFile)
{
    std::string data_file = path_in(scratch_dir(), "m.dat");
    write_file(data_file + ".lock", {});
    counting_module m("m.c", data_file, 5);
    scoped_env wait("NVR_LOCK_MAX_WAIT", "0");
    EXPECT_EQ(nvr_host_append(&m.module), 0);
    EXPECT_TRUE(same_except_date(read_file(data_file), data_file_image({counting_record("m.c", 5)})));
    EXPECT_TRUE(file_exists(data_file + ".lock")); // neither waited for nor removed
}

} // namespace
