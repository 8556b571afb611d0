// Error codes, their message arguments, the report and the fatal exit.
#ifndef NVR_REGISTRY_ERRORS_H
#define NVR_REGISTRY_ERRORS_H

#include "nvrmsnt64n.h"

typedef int nvr_error_code;

enum { ERROR_ARG_SIZE = 1000, ERROR_MESSAGE_SIZE = 1008 };

extern char error_arg1[ERROR_ARG_SIZE];
extern char error_arg2[ERROR_ARG_SIZE];
extern int stopped;

// Stores both message arguments, each cut to 999 characters.
void nvr_set_error_args(const char *arg1, const char *arg2);

// Stores the data file name and the text of the current errno.
void set_error_args_errno(const char *file_name);

// Flushes stdout, then writes the message of code to stderr.
void nvr_report_error(nvr_error_code code);

[[noreturn]] void nvr_fatal_exit(int status);

// nvr_report_error, then nvr_fatal_exit: the one shape of every fatal path.
[[noreturn]] void fail_fatally(nvr_error_code code, int status);

#endif
