/*
 * Turns an error code and two saved text arguments into one message, prints it on stderr and, for
 * fatal errors, ends the process. The arguments sit in shared buffers, so they have to be set
 * before the message is made and stay in force until replaced.
 */
#include "registry/errors.h"

#include "platform/platform.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

char error_arg1[ERROR_ARG_SIZE];
char error_arg2[ERROR_ARG_SIZE];
int stopped;

static char error_message[ERROR_MESSAGE_SIZE];

// Every text takes the two arguments as its two string arguments; the
// precisions keep the longest formatted text at 955 characters.
static const char *const error_texts[] = {
    /* 0 */ "(No error)",
    /* 1 */ "Incompatible number format in file %.900s",
    /* 2 */ "Bad identification stamp in file %.900s. Delete it and rerun.",
    /* 3 */ "(Reserved error)",
    /* 4 */ "Cannot close file %.450s: %.450s",
    /* 5 */ "Cannot create file %.450s: %.450s",
    /* 6 */ "(Reserved error)",
    /* 7 */ "(Reserved error)",
    /* 8 */ "Cannot open file %.450s: %.450s",
    /* 9 */ "Out of memory",
    /* 10 */ "Cannot read file %.450s: %.450s",
    /* 11 */ "Cannot write file %.450s: %.450s",
    /* 12 */ "Cannot create lock file %.450s: %.450s",
    /* 13 */ "Cannot remove lock file %.450s: %.450s",
    /* 14 */ "Environment variable %.450s has illegal value \"%.450s\"",
    /* 15 */ "Bad control data of file '%.900s' in memory",
    /* 16 */ "Bad data file %.900s",
    /* 17 */ "Too long testcase name %.900s",
};

// The index of a text is its code, so new texts must keep their position; with 18 entries, 17 is
// the last code found.
enum { ERROR_CODE_COUNT = sizeof error_texts / sizeof error_texts[0] };

static void copy_argument(char *buffer, const char *text)
{
    // strncpy adds no terminator when the text fills the limit, hence the explicit one below.
    strncpy(buffer, text, ERROR_ARG_SIZE - 1);
    buffer[ERROR_ARG_SIZE - 1] = '\0';
}

void nvr_set_error_args(const char *arg1, const char *arg2)
{
    copy_argument(error_arg1, arg1);
    copy_argument(error_arg2, arg2);
}

// errno is read here, so call this before anything else that may change it.
void set_error_args_errno(const char *file_name) { nvr_set_error_args(file_name, strerror(errno)); }

#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wformat-nonliteral"
#  pragma GCC diagnostic ignored "-Wformat-security"
#  pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
extern "C" const char *nvr_error_make_message(int code)
{
    // A code without an entry gets a text of the same form; the table is
    // never read outside its bounds.
    const char *text = code >= 0 && code < ERROR_CODE_COUNT ? error_texts[code] : "(Unknown error)";
    char formatted[ERROR_MESSAGE_SIZE];
    // Surplus arguments are ignored by the format: code 9 gives "Out of memory" whatever the
    // buffers hold.
    snprintf(formatted, sizeof formatted, text, error_arg1, error_arg2);
    snprintf(error_message, sizeof error_message, "Nivra run-time error %d: %s\n", code, formatted);
    return error_message;
}
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif

void nvr_report_error(nvr_error_code code)
{
    const char *message = nvr_error_make_message(code);
    // Flushed first so that earlier program output comes before the message when both streams
    // share a destination.
    fflush(stdout);
    fputs(message, stderr);
    fflush(stderr);
}

void nvr_fatal_exit(int status)
{
    // Set before exiting, because the exit can run the unload hook, whose nvr_append_all would
    // otherwise flush again after the failure.
    stopped = 1;
    platform_exit(status);
}

void fail_fatally(nvr_error_code code, int status)
{
    nvr_report_error(code);
    nvr_fatal_exit(status);
}

extern "C" void nvr_quit(void)
{
    // With the flag set, the flush at unload returns at once and the pending counts stay
    // unwritten.
    stopped = 1;
    platform_exit(0);
}
