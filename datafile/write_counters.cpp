/*
 * Streams each module as a header followed by its arrays, in an order taken from one table that
 * the undo code also copies by. The two list writers share one record writer and stop at the first
 * error, leaving in the stream whatever was already written. They differ in the list they walk and
 * in whether counters are cleared.
 */
#include "datafile/write_counters.h"

#include "datafile/format.h"

#include <string.h>

void arrays_of(const nvr_module *module, counter_array arrays[ARRAYS_PER_MODULE])
{
    arrays[0] = {module->a_counters, module->a_count};
    arrays[1] = {module->b_counters, module->b_count};
    arrays[2] = {module->true_counters, module->condition_count};
    arrays[3] = {module->false_counters, module->condition_count};
    arrays[4] = {module->e_counters, module->e_count};
    arrays[5] = {module->sum_values, module->sum_max_count};
    // The cast keeps the bits: a maximum of -1 is written as 0xFFFFFFFF.
    arrays[6] = {(uint32_t *)module->max_values, module->sum_max_count};
}

static nvr_error_code write_module_record(FILE *stream, const nvr_module *module,
                                          bool clear_after_write)
{
    nvr_error_code result = write_module_header(stream, module);
    if (result != NVR_ERR_NONE)
        return result;
    counter_array arrays[ARRAYS_PER_MODULE];
    arrays_of(module, arrays);
    for (const counter_array &array : arrays) {
        // The pointer of an empty array is never handed to fwrite or memset.
        if (array.count == 0)
            continue;
        size_t written = fwrite(array.cells, 4, array.count, stream);
        // Cleared even after a short write: counting starts again from here.
        if (clear_after_write)
            memset(array.cells, 0, (size_t)array.count * 4);
        if (written < array.count)
            return NVR_ERR_WRITE;
    }
    return NVR_ERR_NONE;
}

nvr_error_code write_group_modules(FILE *stream, module_ref *modules)
{
    for (module_ref *ref = modules; ref != nullptr; ref = ref->next) {
        nvr_error_code result = write_module_record(stream, ref->module, true);
        // Arrays and modules after the failing one keep their counts, and a failed header clears
        // nothing of its module.
        if (result != NVR_ERR_NONE)
            return result;
    }
    return NVR_ERR_NONE;
}

nvr_error_code write_loaded_modules(FILE *stream, const nvr_module *modules)
{
    for (const nvr_module *module = modules; module != nullptr; module = module->next) {
        nvr_error_code result = write_module_record(stream, module, false);
        if (result != NVR_ERR_NONE)
            return result;
    }
    return NVR_ERR_NONE;
}
