#include "datafile/merge_counters.h"

#include "datafile/heap_strings.h"

#include <stdlib.h>

// Without a branch, so that the compiler can add a whole chunk at once: a
// sum that wrapped is below its addend, and then every bit is set.
uint32_t saturating_sum(uint32_t memory, uint32_t file)
{
    uint32_t sum = memory + file;
    return sum | (uint32_t)-(uint32_t)(sum < memory);
}

uint32_t wrapping_sum(uint32_t memory, uint32_t file) { return memory + file; }

int32_t signed_max(int32_t memory, int32_t file) { return file > memory ? file : memory; }

enum merge_rule { SATURATING_SUM, WRAPPING_SUM, SIGNED_MAX };

// Stored elements come through a small buffer on the stack: one read call
// per element costs many times the merge itself.
static const size_t MERGE_CHUNK = 1024;

static void merge_chunk(uint32_t *cells, const uint32_t *stored, size_t count, merge_rule rule)
{
    switch (rule) {
    case SATURATING_SUM:
        for (size_t i = 0; i < count; i++)
            cells[i] = saturating_sum(cells[i], stored[i]);
        break;
    case WRAPPING_SUM:
        for (size_t i = 0; i < count; i++)
            cells[i] = wrapping_sum(cells[i], stored[i]);
        break;
    case SIGNED_MAX:
        for (size_t i = 0; i < count; i++)
            cells[i] = (uint32_t)signed_max((int32_t)cells[i], (int32_t)stored[i]);
        break;
    }
}

// Merges count stored elements into cells.  A short read merges the whole
// elements it delivered and nothing after them.
static nvr_error_code merge_array(FILE *stream, uint32_t *cells, uint32_t count, merge_rule rule)
{
    uint32_t stored[MERGE_CHUNK];
    for (uint32_t done = 0; done < count;) {
        size_t wanted = count - done < MERGE_CHUNK ? count - done : MERGE_CHUNK;
        size_t got = fread(stored, 4, wanted, stream);
        merge_chunk(cells + done, stored, got, rule);
        if (got < wanted)
            return NVR_ERR_READ;
        done += (uint32_t)got;
    }
    return NVR_ERR_NONE;
}

nvr_error_code add_saturating(FILE *stream, uint32_t *array, uint32_t count)
{
    return merge_array(stream, array, count, SATURATING_SUM);
}

nvr_error_code merge_module_counters(nvr_module *module, FILE *stream)
{
    nvr_error_code result = add_saturating(stream, module->a_counters, module->a_count);
    if (result == NVR_ERR_NONE)
        result = add_saturating(stream, module->b_counters, module->b_count);
    if (result == NVR_ERR_NONE)
        result = add_saturating(stream, module->true_counters, module->condition_count);
    if (result == NVR_ERR_NONE)
        result = add_saturating(stream, module->false_counters, module->condition_count);
    if (result == NVR_ERR_NONE)
        result = add_saturating(stream, module->e_counters, module->e_count);
    if (result == NVR_ERR_NONE)
        result = merge_array(stream, module->sum_values, module->sum_max_count, WRAPPING_SUM);
    if (result == NVR_ERR_NONE)
        result =
            merge_array(stream, (uint32_t *)module->max_values, module->sum_max_count, SIGNED_MAX);
    return result;
}

static void release_module(nvr_module *module)
{
    free((void *)module->module_name);
    free(module->a_counters);
    free(module->b_counters);
    free(module->true_counters);
    free(module->false_counters);
    free(module->e_counters);
    free(module->sum_values);
    free(module->max_values);
    free(module);
}

void release_loaded_modules(nvr_module *loaded)
{
    while (loaded != nullptr) {
        nvr_module *next = loaded->next;
        release_module(loaded);
        loaded = next;
    }
}

// A new array of count cells, or null when count is 0.  *failed is set when
// the heap cannot supply it.
static uint32_t *allocate_cells(uint32_t count, bool *failed)
{
    if (count == 0)
        return nullptr;
    uint32_t *cells = (uint32_t *)malloc((size_t)((uint64_t)count * 4));
    if (cells == nullptr)
        *failed = true;
    return cells;
}

static bool read_cells(FILE *stream, uint32_t *cells, uint32_t count)
{
    return count == 0 || fread(cells, 4, count, stream) == count;
}

nvr_error_code load_file_module(const module_header *header, FILE *stream, nvr_module **loaded)
{
    nvr_module *module = (nvr_module *)calloc(1, sizeof *module);
    if (module == nullptr)
        return NVR_ERR_NO_MEMORY;
    module->stamp = header->stamp;
    module->reset_count = header->reset_count;
    module->merge_count = header->merge_count;
    module->a_count = header->a_count;
    module->b_count = header->b_count;
    module->condition_count = header->condition_count;
    module->e_count = header->e_count;
    module->sum_max_count = header->sum_max_count;
    module->module_name = nvr_strdup(header->module_name);

    bool failed = module->module_name == nullptr;
    module->a_counters = allocate_cells(module->a_count, &failed);
    module->b_counters = allocate_cells(module->b_count, &failed);
    module->true_counters = allocate_cells(module->condition_count, &failed);
    module->false_counters = allocate_cells(module->condition_count, &failed);
    module->e_counters = allocate_cells(module->e_count, &failed);
    module->sum_values = allocate_cells(module->sum_max_count, &failed);
    module->max_values = (int32_t *)allocate_cells(module->sum_max_count, &failed);
    if (failed) {
        release_module(module);
        return NVR_ERR_NO_MEMORY;
    }

    if (!read_cells(stream, module->a_counters, module->a_count) ||
        !read_cells(stream, module->b_counters, module->b_count) ||
        !read_cells(stream, module->true_counters, module->condition_count) ||
        !read_cells(stream, module->false_counters, module->condition_count) ||
        !read_cells(stream, module->e_counters, module->e_count) ||
        !read_cells(stream, module->sum_values, module->sum_max_count) ||
        !read_cells(stream, (uint32_t *)module->max_values, module->sum_max_count)) {
        release_module(module);
        return NVR_ERR_READ;
    }
    module->next = *loaded;
    *loaded = module;
    return NVR_ERR_NONE;
}
