/*
 * Stands in for the two wrapped platform functions and notes each call in one global log, which
 * also says whether to fake the result. A counted_platform_calls object resets that log at both
 * ends of its life, so two of them must not overlap.
 */
#include "counted_platform_calls.h"

#include <errno.h>

platform_call_log platform_calls;

counted_platform_calls::counted_platform_calls(bool skip_sleeps, int failing_errno)
{
    platform_calls = platform_call_log{};
    platform_calls.skip_sleeps = skip_sleeps;
    platform_calls.failing_errno = failing_errno;
}

counted_platform_calls::~counted_platform_calls() { platform_calls = platform_call_log{}; }

// The linker's names of platform_sleep_ms(uint32_t) and
// platform_create_exclusive(const char *).
extern "C" void __real__Z17platform_sleep_msj(uint32_t milliseconds);
extern "C" int __real__Z25platform_create_exclusivePKc(const char *name);

extern "C" void __wrap__Z17platform_sleep_msj(uint32_t milliseconds)
{
    platform_calls.sleeps_ms.push_back(milliseconds);
    if (!platform_calls.skip_sleeps)
        __real__Z17platform_sleep_msj(milliseconds);
}

extern "C" int __wrap__Z25platform_create_exclusivePKc(const char *name)
{
    platform_calls.create_attempts++;
    // The attempt is counted even when it is faked, and errno is set as a real failure would set
    // it.
    if (platform_calls.failing_errno != 0) {
        errno = platform_calls.failing_errno;
        return -1;
    }
    return __real__Z25platform_create_exclusivePKc(name);
}
