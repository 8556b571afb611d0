/*
 * Gives tests their scratch folders, raw file access, little-endian byte building, temporary
 * environment changes and child processes. Objects that change the environment or the file size
 * limit put the old state back in their destructors, so a test scopes such a change with a block.
 * The forking and limit helpers exist only off Windows, and those that drop root or cap the
 * address space undo nothing.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <stdlib.h>

#ifndef _WIN32
#  include <grp.h>
#  include <signal.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

std::string scratch_dir()
{
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised tests have slashes in their names, which would nest folders:
    // "Sizes/Lock.Waits/0" becomes "Sizes_Lock.Waits_0".
    for (char &c : name)
        if (c == '/')
            c = '_';
    std::filesystem::path dir = std::filesystem::path("scratch") / name;
    // Clears what an earlier run left; a second call within one test also wipes that test's files.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.generic_string();
}

bytes read_file(const std::string &path)
{
    // A file that cannot be opened reads as empty, so callers that care must check file_exists.
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const bytes &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(content.data()), (std::streamsize)content.size());
}

bool file_exists(const std::string &path) { return std::filesystem::exists(path); }

void make_dir(const std::string &path) { std::filesystem::create_directories(path); }

uint32_t u32_at(const bytes &content, size_t offset)
{
    // at() throws when fewer than four bytes remain. The casts come before the shifts because a
    // byte of 0x80 or more, promoted to int, would not fit when shifted by 24.
    return (uint32_t)content.at(offset) | (uint32_t)content.at(offset + 1) << 8 |
           (uint32_t)content.at(offset + 2) << 16 | (uint32_t)content.at(offset + 3) << 24;
}

void put_u32(bytes &content, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        content.push_back((unsigned char)(value >> (8 * i)));
}

void put_text(bytes &content, const std::string &text)
{
    content.insert(content.end(), text.begin(), text.end());
}

std::string path_in(const std::string &dir, const std::string &name) { return dir + "/" + name; }

scoped_env::scoped_env(const char *name_, const char *value) : name(name_)
{
    const char *old = getenv(name_);
    // Kept apart from the text, so that a variable set to "" is restored as empty and not removed.
    had_value = old != nullptr;
    if (had_value)
        old_value = old;
    if (value != nullptr)
        set_env(name_, value);
    else
        unset_env(name_);
}

scoped_env::~scoped_env()
{
    if (had_value)
        set_env(name.c_str(), old_value.c_str());
    else
        unset_env(name.c_str());
}

child_result run_child(const std::string &program, const std::vector<std::string> &args,
                       const std::string &dir, bool one_stream)
{
    return wait_child(start_child(program, args, dir, one_stream));
}

std::string output_stem(const std::string &dir, long parent_id, int child_number)
{
    return dir + "/child." + std::to_string(parent_id) + "." + std::to_string(child_number);
}

std::string read_text_file(const std::string &path)
{
    bytes content = read_file(path);
    return std::string(content.begin(), content.end());
}

#ifndef _WIN32
file_size_limit::file_size_limit(rlim_t limit)
{
    getrlimit(RLIMIT_FSIZE, &saved);
    // The signal's default action ends the process; ignored, an oversized write fails with an
    // error instead.
    saved_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit lowered = saved;
    // Only the soft limit drops, so the destructor may raise it again without privileges.
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
}

file_size_limit::~file_size_limit()
{
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, saved_handler);
}

int wait_status_of_forked_child(const std::function<int()> &work)
{
    // Otherwise the child would inherit a copy of unwritten output and could print it twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
        _exit(work());
    int status = 0;
    return waitpid(pid, &status, 0) == pid ? status : -1;
}

int status_of_forked_child(const std::function<int()> &work)
{
    int status = wait_status_of_forked_child(work);
    // A child ended by a signal gives -1, like a failed fork.
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool drop_root_to_nobody()
{
    if (geteuid() != 0)
        return true;
    const gid_t nobody_group = 65534;
    const uid_t nobody = 65534;
    // Groups go first, since after setuid the process no longer has the right to change them.
    return setgroups(0, nullptr) == 0 && setgid(nobody_group) == 0 && setuid(nobody) == 0;
}

// The process's virtual size in bytes, from /proc/self/status.
static uint64_t virtual_size()
{
    std::ifstream status("/proc/self/status");
    std::string field;
    while (status >> field) {
        if (field == "VmSize:") {
            uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

bool limit_address_space_to_current_plus(uint64_t extra)
{
    uint64_t size = virtual_size();
    if (size == 0)
        return false;
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    limit.rlim_cur = (rlim_t)(size + extra);
    return setrlimit(RLIMIT_AS, &limit) == 0;
}
#endif
