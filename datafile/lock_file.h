// Lock files: "<data file>.lock", created exclusively and removed again.
#ifndef NVR_DATAFILE_LOCK_FILE_H
#define NVR_DATAFILE_LOCK_FILE_H

#include "registry/errors.h"

#include <stdint.h>

struct data_file_lock {
    char *lock_name; // heap text while the lock is held; null with locking off
};

enum { DEFAULT_LOCK_WAIT_SECONDS = 60, LOCK_POLL_MS = 100 };

// Reads a value of NVR_LOCK_MAX_WAIT: one integer, base by prefix, clamped
// to 32 bits, nothing after it; "" reads as 0.  false when illegal.
bool parse_lock_wait(const char *value, int32_t *seconds);

// 0 (locked, or locking off), 9, 12 or 14.
nvr_error_code lock_data_file(const char *data_file_name, data_file_lock *lock);

// Removes the lock file, whatever work_result is; 13 only when the work
// succeeded and the removal failed, else work_result.
nvr_error_code unlock_data_file(data_file_lock *lock, nvr_error_code work_result);

// Tries at once, then every 100 ms until wait seconds of sleeps have passed.
// 0 when created; -1 with errno of the last attempt.
int create_lock_file(const char *lock_name, uint32_t wait_seconds);

int remove_lock_file(const char *lock_name);

#endif
