/*
 * Runs test programs on Windows and collects their results. start_child gives the new process
 * inheritable file handles as its standard output and error; wait_child blocks until it ends,
 * reads both files and frees the child_process, so it must be called once for each child. A
 * process that could not be created yields status -1.
 */
#include "test_support.h"

#include <windows.h>

#include <io.h>
#include <stdlib.h>

const char *const text_line_end = "\r\n";
const char *const scenario_program = "scenario.exe";
const char *const loader_program = "loader.exe";

struct child_process {
    HANDLE process;
    std::string out_path;
    std::string err_path;
};

void set_env(const char *name, const char *value) { _putenv_s(name, value); }

void unset_env(const char *name)
{
    // _putenv_s with "" removes the variable from the CRT's copy; the
    // process block, which children inherit, needs its own removal.
    _putenv_s(name, "");
    SetEnvironmentVariableA(name, nullptr);
}

static HANDLE inheritable_output(const std::string &path)
{
    // TRUE makes the handle inheritable; without it the child could not write through it.
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

child_process *start_child(const std::string &program, const std::vector<std::string> &args,
                           const std::string &dir, bool one_stream)
{
    static int started;
    child_process *child = new child_process;
    std::string stem = output_stem(dir, (long)GetCurrentProcessId(), ++started);
    child->out_path = stem + ".out";
    child->err_path = stem + ".err";

    // The quotes keep an argument with spaces in one piece and an empty argument present.
    std::string command = "\"" + program + "\"";
    for (const std::string &arg : args)
        command += " \"" + arg + "\"";

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable_output(child->out_path);
    // Sharing one handle means sharing one file position, so output and messages keep their order.
    startup.hStdError = one_stream ? startup.hStdOutput : inheritable_output(child->err_path);
    PROCESS_INFORMATION info = {};
    // With no application name, the program comes from the first quoted part of the command, which
    // is passed as a writable buffer.
    if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &info)) {
        child->process = info.hProcess;
        CloseHandle(info.hThread);
    } else {
        child->process = nullptr;
    }
    // The child has its own inherited copies. With one stream both fields hold the same handle,
    // which must be closed just once.
    CloseHandle(startup.hStdOutput);
    if (!one_stream)
        CloseHandle(startup.hStdError);
    return child;
}

child_result wait_child(child_process *child)
{
    child_result result{-1, "", ""};
    if (child->process != nullptr) {
        WaitForSingleObject(child->process, INFINITE);
        DWORD code;
        if (GetExitCodeProcess(child->process, &code))
            result.status = (int)code;
        CloseHandle(child->process);
    }
    result.out = read_text_file(child->out_path);
    result.err = read_text_file(child->err_path);
    delete child;
    return result;
}

int open_descriptor_count()
{
    // msvcrt keeps at most 2048 descriptors; a free one has no handle.
    int count = 0;
    for (int fd = 0; fd < 2048; fd++)
        if (_get_osfhandle(fd) != -1)
            count++;
    return count;
}
