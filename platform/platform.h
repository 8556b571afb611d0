// The library's narrow interface to the operating system.  Exactly one of
// platform_windows.cpp and platform_posix.cpp is built; nothing else in the
// library includes an operating-system header.
#ifndef NVR_PLATFORM_H
#define NVR_PLATFORM_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>

// The separator put between the data path directory and a file's base name.
char platform_path_separator();

// Creates name exclusively (write only, owner read and write) and closes it
// at once.  0 on success; -1 with errno set when it exists or cannot be made.
int platform_create_exclusive(const char *name);

// Deletes the file name.  0 on success; -1 with errno set.
int platform_remove_file(const char *name);

void platform_sleep_ms(uint32_t milliseconds);

// Moves the stream forward by distance bytes, with a 64-bit offset.
// 0 on success; -1 when the seek reports failure.
int platform_seek_forward(FILE *stream, uint64_t distance);

// Puts the stream at offset from the start of its file, with a 64-bit
// offset.  0 on success; -1 with errno set.
int platform_seek_to(FILE *stream, uint64_t offset);

// Puts the stream at the end of its file, with a 64-bit offset.  0 on
// success; -1 with errno set.
int platform_seek_to_end(FILE *stream);

// The size in bytes of the file open in stream, or -1 with errno set.
int64_t platform_stream_file_size(FILE *stream);

// Cuts the file open in stream to length bytes.  Nothing the stream still
// buffers is written afterwards only if the caller flushed it first.  0 on
// success; -1 with errno set.
int platform_truncate_stream_file(FILE *stream, uint64_t length);

// The next byte of stream, or EOF, as getc gives it but without taking the
// stream's lock on every call: a data file stream belongs to the one flush
// that opened it, and module names are read a byte at a time.
int platform_read_byte(FILE *stream);

// Whether the stream is open on a regular file, rather than on a device or
// a pipe.
bool platform_stream_is_regular_file(FILE *stream);

// Whether a failed attempt to create a lock file with this error number
// will fail again however long it waits: the name cannot be reached or
// refused.  Other numbers, above all "exists", are retried.
bool platform_lock_error_is_final(int error_number);

// Whether a failed open with this error number means that no file of that
// name exists, nor can: missing, below a regular file, too long, a name the
// platform refuses.  Every other failure (a refused access, a directory)
// leaves open that a file is there.
bool platform_open_error_means_absent(int error_number);

// Ends the process with status through the normal exit, or, when the library
// is already being unloaded by that exit, as directly as the platform allows
// after the standard streams have been flushed.
[[noreturn]] void platform_exit(int status);

// Converts when to the local time into *local; false when it cannot.
// Reentrant; the zone settings are not read again at every call.
bool platform_local_time(time_t when, struct tm *local);

#endif
