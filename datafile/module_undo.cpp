/*
 * Stacks an entry for each settled record and unwinds them from the last, through the stream and
 * the log.
 */
#include "datafile/module_undo.h"

#include "datafile/growing_array.h"
#include "platform/platform.h"

#include <stdlib.h>

merged_record *add_merged_record(module_undo *undo, nvr_module *module, uint64_t arrays_at)
{
    void *items = undo->items;
    if (!make_room_for_one_more(&items, undo->count, &undo->capacity, sizeof *undo->items))
        return nullptr;
    undo->items = (merged_record *)items;
    merged_record *record = &undo->items[undo->count++];
    *record = {module, arrays_at, 0, undo->log.count, module->reset_count, module->merge_count};
    // Holds only until the next call, which may move the array.
    return record;
}

void restore_modules(const module_undo *undo, FILE *stream)
{
    for (size_t i = undo->count; i-- > 0;) {
        const merged_record &record = undo->items[i];
        if (record.elements > 0 &&
            (platform_seek_to(stream, record.arrays_at) != 0 ||
             unmerge_stored_elements(record.module, stream, record.elements) != NVR_ERR_NONE))
            return;
        // The entries end where the next record's begin: with starts 0 and 5 in a log of 7, the
        // first record has 0 to 4.
        size_t log_end = i + 1 < undo->count ? undo->items[i + 1].log_start : undo->log.count;
        put_back_logged(&undo->log, record.log_start, log_end);
        // A module with two records ends up with the counters saved for the earlier one.
        record.module->reset_count = record.reset_count;
        record.module->merge_count = record.merge_count;
    }
}

void release_undo(module_undo *undo)
{
    free(undo->items);
    release_merge_log(&undo->log);
    *undo = module_undo{};
}
