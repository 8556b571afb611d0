/*
 * Guards a data file with a second file whose exclusive creation is the lock. lock_data_file takes
 * the wait from NVR_LOCK_MAX_WAIT or the default, builds the lock file's name and polls until
 * creation succeeds, the error is final or the wait is used up. The name it leaves in
 * data_file_lock is the only record that the lock is held. unlock_data_file goes by that name, so
 * it needs the structure that the matching lock_data_file filled.
 */
#include "datafile/lock_file.h"

#include "datafile/heap_strings.h"
#include "platform/platform.h"

#include <errno.h>
#include <stdlib.h>

// The longest wait that the millisecond counter holds: 4294967000 ms.
static const uint32_t MAX_WAIT_SECONDS = UINT32_MAX / 1000;

static bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // 99 is above every base used here, so a character that is no digit ends the number.
    return 99;
}

static unsigned base_from_prefix(const char **text)
{
    const char *p = *text;
    // The prefix counts only with a hex digit after it: "0x1F" is 31, while "0x" is taken as octal
    // 0 followed by a stray x and is refused.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
        *text = p + 2;
        return 16;
    }
    return p[0] == '0' ? 8 : 10;
}

bool parse_lock_wait(const char *value, int32_t *seconds)
{
    if (value[0] == '\0') {
        *seconds = 0;
        return true;
    }
    const char *p = value;
    while (is_space(*p))
        p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    unsigned base = base_from_prefix(&p);
    const char *digits = p;
    uint64_t magnitude = 0; // held at 2^31 once it passes the 32-bit range
    for (; digit_value(*p) < (int)base; p++) {
        magnitude = magnitude * base + (uint64_t)digit_value(*p);
        // Holding the value here keeps a long digit string from overflowing 64 bits, and 2^31
        // still suffices to give -2147483648 after a minus sign.
        if (magnitude > 0x80000000ULL)
            magnitude = 0x80000000ULL;
    }
    if (p == digits || *p != '\0')
        return false;
    if (negative)
        *seconds = (int32_t)(-(int64_t)magnitude);
    else
        *seconds = magnitude > INT32_MAX ? INT32_MAX : (int32_t)magnitude;
    return true;
}

int create_lock_file(const char *lock_name, uint32_t wait_seconds)
{
    // The limit is a multiple of 1000 and elapsed grows by 100, so elapsed meets it exactly and
    // cannot wrap. 60 seconds allow 601 attempts, 0 seconds one.
    uint32_t limit = (wait_seconds > MAX_WAIT_SECONDS ? MAX_WAIT_SECONDS : wait_seconds) * 1000;
    uint32_t elapsed = 0;
    for (;;) {
        if (platform_create_exclusive(lock_name) == 0)
            return 0;
        if (platform_lock_error_is_final(errno))
            return -1;
        if (elapsed >= limit)
            return -1;
        platform_sleep_ms(LOCK_POLL_MS);
        elapsed += LOCK_POLL_MS;
    }
}

int remove_lock_file(const char *lock_name) { return platform_remove_file(lock_name); }

static char *lock_name_of(const char *data_file_name)
{
    char *name = nvr_strdup(data_file_name);
    if (name == nullptr)
        return nullptr;
    char *lock_name = append_string(name, ".lock");
    if (lock_name == nullptr)
        free(name);
    return lock_name;
}

nvr_error_code lock_data_file(const char *data_file_name, data_file_lock *lock)
{
    lock->lock_name = nullptr;
    uint32_t wait_seconds = DEFAULT_LOCK_WAIT_SECONDS;
    const char *value = getenv("NVR_LOCK_MAX_WAIT");
    if (value != nullptr) {
        int32_t seconds;
        if (!parse_lock_wait(value, &seconds)) {
            nvr_set_error_args("NVR_LOCK_MAX_WAIT", value);
            return NVR_ERR_BAD_ENV_VALUE;
        }
        // Zero, a negative number or an empty value turns locking off: success, with lock_name
        // still null.
        if (seconds <= 0)
            return NVR_ERR_NONE;
        wait_seconds = (uint32_t)seconds;
    }
    char *lock_name = lock_name_of(data_file_name);
    if (lock_name == nullptr)
        return NVR_ERR_NO_MEMORY;
    if (create_lock_file(lock_name, wait_seconds) != 0) {
        set_error_args_errno(lock_name);
        free(lock_name);
        return NVR_ERR_LOCK_CREATE;
    }
    lock->lock_name = lock_name;
    return NVR_ERR_NONE;
}

nvr_error_code unlock_data_file(data_file_lock *lock, nvr_error_code work_result)
{
    if (lock->lock_name == nullptr)
        return work_result;
    nvr_error_code result = work_result;
    if (remove_lock_file(lock->lock_name) != 0 && work_result == NVR_ERR_NONE) {
        set_error_args_errno(lock->lock_name);
        result = NVR_ERR_LOCK_REMOVE;
    }
    free(lock->lock_name);
    // With the name cleared, a second unlock only hands back its work_result.
    lock->lock_name = nullptr;
    return result;
}
