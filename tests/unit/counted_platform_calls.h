// The unit tests are linked with the platform's exclusive create and sleep
// wrapped (see tests/CMakeLists.txt): every call passes through here, is
// counted, and is forwarded unless a test asks for it to be faked.
#ifndef NVR_TESTS_COUNTED_PLATFORM_CALLS_H
#define NVR_TESTS_COUNTED_PLATFORM_CALLS_H

#include <stdint.h>

#include <vector>

struct platform_call_log {
    int create_attempts = 0;
    std::vector<uint32_t> sleeps_ms; // the length of each sleep asked for
    bool skip_sleeps = false;        // count the sleeps without sleeping
    int failing_errno = 0;           // not 0: every create fails with it
};

extern platform_call_log platform_calls;

// Starts a fresh log for the life of the object and forwards again after it.
struct counted_platform_calls {
    explicit counted_platform_calls(bool skip_sleeps, int failing_errno = 0);
    ~counted_platform_calls();
    counted_platform_calls(const counted_platform_calls &) = delete;
    counted_platform_calls &operator=(const counted_platform_calls &) = delete;
};

#endif
