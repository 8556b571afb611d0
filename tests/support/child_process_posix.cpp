/*
 * Runs test programs on POSIX systems and collects their results. start_child sends a program's
 * output to files and returns a child_process, which wait_child must receive once to reap the
 * process, read the files and free the object. run_as_nobody forks the test process itself and
 * gets the text of its work through a pipe. A status of -1 means that no normal exit was seen.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

const char *const text_line_end = "\n";
const char *const scenario_program = "./scenario";
const char *const loader_program = "./loader";

struct child_process {
    pid_t pid;
    std::string out_path;
    std::string err_path;
};

void set_env(const char *name, const char *value) { setenv(name, value, 1); }
void unset_env(const char *name) { unsetenv(name); }

child_process *start_child(const std::string &program, const std::vector<std::string> &args,
                           const std::string &dir, bool one_stream)
{
    static int started;
    child_process *child = new child_process;
    std::string stem = output_stem(dir, (long)getpid(), ++started);
    child->out_path = stem + ".out";
    child->err_path = stem + ".err";

    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, child->out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // With one stream, descriptor 2 duplicates 1 and shares its file offset, so output and
    // messages stay in the order written; opening the file twice would let one overwrite the
    // other.
    if (one_stream)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, child->err_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // After a failed spawn, -1 makes wait_child skip waitpid.
    if (posix_spawn(&child->pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        child->pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

child_result wait_child(child_process *child)
{
    child_result result{-1, "", ""};
    int status = 0;
    if (child->pid > 0 && waitpid(child->pid, &status, 0) == child->pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.out = read_text_file(child->out_path);
    result.err = read_text_file(child->err_path);
    delete child;
    return result;
}

child_result run_as_nobody(const std::function<std::string()> &work)
{
    child_result result{-1, "", ""};
    int channel[2];
    if (pipe(channel) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        // Groups change first, because setgroups and setgid need the privileges that setuid gives
        // up.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        std::string text = work();
        ssize_t written = write(channel[1], text.data(), text.size());
        // _exit skips the exit handlers and unflushed stdio buffers that fork copied from the
        // parent.
        _exit(written == (ssize_t)text.size() ? 0 : 4);
    }
    // While the parent held a write end, read would never report the end of the pipe. Reading
    // before waitpid also keeps a child with much text from blocking on a full pipe.
    close(channel[1]);
    char buffer[512];
    ssize_t got;
    while ((got = read(channel[0], buffer, sizeof buffer)) > 0)
        result.out.append(buffer, (size_t)got);
    close(channel[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

int open_descriptor_count()
{
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (readdir(dir) != nullptr)
        count++;
    closedir(dir);
    return count; // the same offset (., .. and the directory's own) each time
}
