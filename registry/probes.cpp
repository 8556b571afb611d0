// Counter probes and the data objects exported for instrumented code.
#include "nvrmsnt64n.h"

// The two pointers start at bytes 4..7 of the two 8-byte objects.  The
// addresses fold to constants, so they are in place in the image before any
// code of the process runs.
alignas(8) uint64_t nvr_curf_start;
alignas(8) uint64_t nvr_curf_elapsed;
uint32_t *nvr_curf_tp = (uint32_t *)((char *)&nvr_curf_start + 4);
uint32_t *nvr_curf_maxtp = (uint32_t *)((char *)&nvr_curf_elapsed + 4);

extern "C" uint32_t nvr_inc(uint32_t *counter)
{
    uint32_t value = *counter;
    if (value != 0xFFFFFFFFu)
        *counter = ++value;
    return value;
}

extern "C" void nvr_dec(uint32_t *counter) { *counter = *counter - 1; }

extern "C" int32_t nvr_condition(uint32_t *true_counters, uint32_t *false_counters, uint32_t index,
                                 int32_t truth)
{
    uint32_t *cell = truth != 0 ? &true_counters[index] : &false_counters[index];
    if (*cell != 0xFFFFFFFFu)
        *cell = *cell + 1;
    return truth;
}
