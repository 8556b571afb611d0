// The flush of every registered module.
#include "registry/errors.h"
#include "registry/registry.h"

#include <atomic>

// 1 while a flush started here runs.  Taken with one atomic exchange, so
// that of two threads flushing at once only one writes.
static std::atomic<int> appending;

extern "C" void nvr_append_all(void)
{
    if (registered_modules == nullptr || stopped)
        return;
    int idle = 0;
    if (!appending.compare_exchange_strong(idle, 1))
        return;
    nvr_error_code result = nvr_host_append(registered_modules);
    appending.store(0);
    if (result != NVR_ERR_NONE)
        fail_fatally(result, 2);
}
