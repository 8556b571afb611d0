#include "datafile/module_undo.h"

#include "datafile/format.h"
#include "datafile/write_counters.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Enough that a small file, of one module or a few, is merged as it is read
// and needs no second reading; little enough to cost less than reading the
// records again does: fresh memory costs more to touch than a reading from
// the cache.
static const size_t UNDO_ROOM_SIZE = 16 * 1024;

// A module as it was before a stored record changed it.  cells holds a copy
// of its seven arrays in record order, or is null when only the run
// counters were saved.
struct undo_entry {
    undo_entry *next;
    nvr_module *module;
    uint32_t reset_count;
    uint32_t merge_count;
    uint32_t *cells;
};

static size_t aligned(size_t bytes) { return (bytes + 7) & ~(size_t)7; }

static void *take_room(module_undo *undo, uint64_t bytes)
{
    if (bytes > UNDO_ROOM_SIZE - undo->used)
        return nullptr;
    if (undo->room == nullptr) {
        undo->room = (char *)malloc(UNDO_ROOM_SIZE);
        if (undo->room == nullptr)
            return nullptr;
    }
    void *memory = undo->room + undo->used;
    undo->used += aligned((size_t)bytes);
    return memory;
}

// Copies the seven arrays to or from one run of cells in record order.
static void copy_arrays(nvr_module *module, uint32_t *cells, bool to_cells)
{
    counter_array arrays[ARRAYS_PER_MODULE];
    arrays_of(module, arrays);
    for (const counter_array &array : arrays) {
        if (array.count == 0)
            continue;
        if (to_cells)
            memcpy(cells, array.cells, (size_t)array.count * 4);
        else
            memcpy(array.cells, cells, (size_t)array.count * 4);
        cells += array.count;
    }
}

bool save_module(module_undo *undo, nvr_module *module, bool with_arrays)
{
    uint64_t cell_bytes = with_arrays ? module_array_bytes(module) : 0;
    undo_entry *entry = (undo_entry *)take_room(undo, aligned(sizeof *entry) + cell_bytes);
    if (entry == nullptr)
        return false;
    entry->module = module;
    entry->reset_count = module->reset_count;
    entry->merge_count = module->merge_count;
    entry->cells = with_arrays ? (uint32_t *)((char *)entry + aligned(sizeof *entry)) : nullptr;
    if (with_arrays)
        copy_arrays(module, entry->cells, true);
    entry->next = undo->latest;
    undo->latest = entry;
    return true;
}

// The latest save comes first, so a module saved twice ends with what it
// held before its first save.
void restore_modules(const module_undo *undo)
{
    for (const undo_entry *entry = undo->latest; entry != nullptr; entry = entry->next) {
        entry->module->reset_count = entry->reset_count;
        entry->module->merge_count = entry->merge_count;
        if (entry->cells != nullptr)
            copy_arrays(entry->module, entry->cells, false);
    }
}

void release_undo(module_undo *undo)
{
    free(undo->room);
    *undo = module_undo{};
}
