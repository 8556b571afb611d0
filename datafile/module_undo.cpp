#include "datafile/module_undo.h"

#include "datafile/format.h"
#include "datafile/write_counters.h"

#include <stdlib.h>
#include <string.h>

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

// Entries are taken from blocks: a merge of many small modules saves one
// entry for each, and one heap block apiece would cost more than the copy.
struct undo_block {
    undo_block *next;
    size_t used;
    size_t size;
};

static const size_t UNDO_BLOCK_SIZE = 64 * 1024;

static size_t aligned(size_t bytes) { return (bytes + 7) & ~(size_t)7; }

static void *take_undo_memory(module_undo *undo, size_t bytes)
{
    bytes = aligned(bytes);
    undo_block *block = undo->blocks;
    if (block == nullptr || block->size - block->used < bytes) {
        size_t size = bytes > UNDO_BLOCK_SIZE ? bytes : UNDO_BLOCK_SIZE;
        block = (undo_block *)malloc(aligned(sizeof *block) + size);
        if (block == nullptr)
            return nullptr;
        block->used = 0;
        block->size = size;
        block->next = undo->blocks;
        undo->blocks = block;
    }
    char *memory = (char *)block + aligned(sizeof *block) + block->used;
    block->used += bytes;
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

nvr_error_code save_module(module_undo *undo, nvr_module *module, bool with_arrays)
{
    uint64_t cell_bytes = with_arrays ? module_array_bytes(module) : 0;
    undo_entry *entry =
        (undo_entry *)take_undo_memory(undo, aligned(sizeof *entry) + (size_t)cell_bytes);
    if (entry == nullptr)
        return NVR_ERR_NO_MEMORY;
    entry->module = module;
    entry->reset_count = module->reset_count;
    entry->merge_count = module->merge_count;
    entry->cells = with_arrays ? (uint32_t *)((char *)entry + aligned(sizeof *entry)) : nullptr;
    if (with_arrays)
        copy_arrays(module, entry->cells, true);
    entry->next = undo->latest;
    undo->latest = entry;
    return NVR_ERR_NONE;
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
    while (undo->blocks != nullptr) {
        undo_block *next = undo->blocks->next;
        free(undo->blocks);
        undo->blocks = next;
    }
    undo->latest = nullptr;
}
