// Helpers shared by the test suites: scratch folders, file bytes, the
// environment and child processes.
#ifndef NVR_TESTS_TEST_SUPPORT_H
#define NVR_TESTS_TEST_SUPPORT_H

#include <stdint.h>

#ifndef _WIN32
#  include <sys/resource.h>
#endif

#include <functional>
#include <string>
#include <vector>

typedef std::vector<unsigned char> bytes;

// A fresh, empty folder for the running test, relative to the working
// directory: scratch/<suite>.<test>.
std::string scratch_dir();

bytes read_file(const std::string &path);
void write_file(const std::string &path, const bytes &content);
bool file_exists(const std::string &path);
void make_dir(const std::string &path);

// Little-endian 32-bit value at offset.
uint32_t u32_at(const bytes &content, size_t offset);
void put_u32(bytes &content, uint32_t value);
void put_text(bytes &content, const std::string &text);

void set_env(const char *name, const char *value);
void unset_env(const char *name);

// Sets or unsets (null value) a variable for the life of the object.
struct scoped_env {
    scoped_env(const char *name, const char *value);
    ~scoped_env();
    std::string name;
    std::string old_value;
    bool had_value;
};

// The line end that the C run time writes for "\n" on stdout and stderr.
extern const char *const text_line_end;

// The file names of the scenario and loader programs, beside the tests.
extern const char *const scenario_program;
extern const char *const loader_program;

struct child_result {
    int status; // exit status, or -1 when the child did not exit normally
    std::string out;
    std::string err;
};

struct child_process;

// Starts program with args; its stdout and stderr go to files in dir, or
// both to one file, read back as out, when one_stream is set.
child_process *start_child(const std::string &program, const std::vector<std::string> &args,
                           const std::string &dir, bool one_stream = false);
child_result wait_child(child_process *child);
child_result run_child(const std::string &program, const std::vector<std::string> &args,
                       const std::string &dir, bool one_stream = false);

// For the two platform files: where a child's output goes, and reading it.
std::string output_stem(const std::string &dir, long parent_id, int child_number);
std::string read_text_file(const std::string &path);

// Path of a file inside dir, with the separator the platform's C run time
// takes (both take '/').
std::string path_in(const std::string &dir, const std::string &name);

// The number of file descriptors this process has open (on Windows, those
// of the C run time).
int open_descriptor_count();

#ifndef _WIN32
// Runs work in a forked child that first drops to the unprivileged user
// nobody, so that permission bits hold even when the tests run as root.  The
// text that work returns comes back as out; status is 0 once it arrived.
child_result run_as_nobody(const std::function<std::string()> &work);

// Lowers the soft file size limit for the life of the object, with SIGXFSZ
// ignored so that the write crossing it fails (EFBIG) instead of ending the
// process.  The hard limit is kept.
struct file_size_limit {
    explicit file_size_limit(rlim_t limit);
    ~file_size_limit();
    file_size_limit(const file_size_limit &) = delete;
    file_size_limit &operator=(const file_size_limit &) = delete;

    struct rlimit saved;
    void (*saved_handler)(int);
};

// Runs work in a forked child, which ends with work's result (0 to 255) as
// its exit status without running the parent's exit handlers.  The child's
// status, or -1 when it did not exit normally.
int status_of_forked_child(const std::function<int()> &work);

// The same, handing back how the child ended as waitpid tells it, or -1
// when no child could be made.
int wait_status_of_forked_child(const std::function<int()> &work);

// For a child of a suite run as root: becomes the unprivileged user nobody,
// for whom permission bits count.  Other users are left as they are.
// false when the change failed.
bool drop_root_to_nobody();

// Limits the address space to what the process has mapped now plus extra
// bytes (the sanitizers map much up front).  false when it cannot be set.
bool limit_address_space_to_current_plus(uint64_t extra);
#endif

#endif
