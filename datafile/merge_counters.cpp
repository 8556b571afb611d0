#include "datafile/merge_counters.h"

#include "datafile/heap_strings.h"
#include "datafile/write_counters.h"

#include <stdlib.h>

// Without a branch, so that the compiler can add a whole chunk at once: a
// sum that wrapped is below its addend, and then every bit is set.
uint32_t saturating_sum(uint32_t memory, uint32_t file)
{
    uint32_t sum = memory + file;
    return sum | (0u - (uint32_t)(sum < memory));
}

// Unsigned addition modulo 2^32 also adds negative values kept in two's complement: 0xFFFFFFFF,
// read as -1, plus 2 gives 1.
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

// Whether merging stored into cell loses the cell's old value: a sum that
// stops at 0xFFFFFFFF, or a larger stored value taken.  A wrapping sum is
// undone by subtraction.
static bool loses_old_value(uint32_t cell, uint32_t stored, merge_rule rule)
{
    if (rule == SATURATING_SUM)
        return ~cell < stored;
    return rule == SIGNED_MAX && (int32_t)stored > (int32_t)cell;
}

// Whether any cell of the chunk would lose its old value: one loop per rule
// and no branch, so that the usual answer, none, costs little.
static bool any_old_value_lost(const uint32_t *cells, const uint32_t *stored, size_t count,
                               merge_rule rule)
{
    unsigned lost = 0;
    if (rule == SATURATING_SUM)
        for (size_t i = 0; i < count; i++)
            lost |= ~cells[i] < stored[i];
    else if (rule == SIGNED_MAX)
        for (size_t i = 0; i < count; i++)
            lost |= (int32_t)stored[i] > (int32_t)cells[i];
    return lost != 0;
}

// Logs the old value of every cell of the chunk that the merge will lose.
// false, with nothing logged, when the log has no room for all of them.
static bool log_lost_values(merge_log *log, uint32_t *cells, const uint32_t *stored, size_t count,
                            merge_rule rule)
{
    if (!any_old_value_lost(cells, stored, count, rule))
        return true;
    size_t lost = 0;
    for (size_t i = 0; i < count; i++)
        lost += loses_old_value(cells[i], stored[i], rule);
    if (lost > MERGE_LOG_CAPACITY - log->count)
        return false;
    if (log->entries == nullptr) {
        log->entries = (merge_log_entry *)malloc(MERGE_LOG_CAPACITY * sizeof *log->entries);
        if (log->entries == nullptr)
            return false;
    }
    for (size_t i = 0; i < count; i++)
        if (loses_old_value(cells[i], stored[i], rule))
            log->entries[log->count++] = {&cells[i], cells[i]};
    return true;
}

// One of the seven arrays of a record, with its rule.
struct rule_array {
    uint32_t *cells;
    uint32_t count;
    merge_rule rule;
};

static void rule_arrays_of(nvr_module *module, rule_array arrays[ARRAYS_PER_MODULE])
{
    counter_array plain[ARRAYS_PER_MODULE];
    arrays_of(module, plain);
    for (int i = 0; i < ARRAYS_PER_MODULE; i++)
        arrays[i] = {plain[i].cells, plain[i].count, SATURATING_SUM};
    arrays[5].rule = WRAPPING_SUM;
    arrays[6].rule = SIGNED_MAX;
}

// The step's "stop, the log is full" result: no error code.
enum { LOG_FULL = -1 };

// Calls step for every chunk of the array's elements begin..end-1, read
// from the stream, until it returns anything but 0, which is then the
// result; a short read ends with 10.  step gets the array, the chunk's
// cells and the stored values delivered.
template <typename chunk_step>
static int for_array_chunks(FILE *stream, const rule_array &array, uint64_t begin, uint64_t end,
                            chunk_step step)
{
    uint32_t stored[MERGE_CHUNK];
    for (uint64_t done = begin; done < end;) {
        size_t wanted = end - done < MERGE_CHUNK ? (size_t)(end - done) : MERGE_CHUNK;
        size_t got = fread(stored, 4, wanted, stream);
        int stop = step(array, array.cells + done, stored, got);
        if (stop != 0)
            return stop;
        if (got < wanted)
            return NVR_ERR_READ;
        done += got;
    }
    return NVR_ERR_NONE;
}

// The same for the record's elements from first up to limit, in record
// order, over its seven arrays.
template <typename chunk_step>
static int for_stored_chunks(nvr_module *module, FILE *stream, uint64_t first, uint64_t limit,
                             chunk_step step)
{
    rule_array arrays[ARRAYS_PER_MODULE];
    rule_arrays_of(module, arrays);
    uint64_t element = 0; // of the record, where the array starts
    for (const rule_array &array : arrays) {
        uint64_t begin = first > element ? first - element : 0;
        uint64_t end = limit - element < array.count ? limit - element : array.count;
        element += array.count;
        int result = for_array_chunks(stream, array, begin, end, step);
        if (result != NVR_ERR_NONE)
            return result;
        if (element >= limit)
            break;
    }
    return NVR_ERR_NONE;
}

nvr_error_code merge_stored_elements(nvr_module *module, FILE *stream, uint64_t first,
                                     merge_log *log, uint64_t *merged)
{
    *merged = first;
    int result = for_stored_chunks(
        module, stream, first, UINT64_MAX,
        [&](const rule_array &array, uint32_t *cells, const uint32_t *stored, size_t count) {
            if (log != nullptr && !log_lost_values(log, cells, stored, count, array.rule))
                return (int)LOG_FULL;
            merge_chunk(cells, stored, count, array.rule);
            *merged += count;
            return 0;
        });
    return result == LOG_FULL ? NVR_ERR_NONE : (nvr_error_code)result;
}

nvr_error_code unmerge_stored_elements(nvr_module *module, FILE *stream, uint64_t count)
{
    return (nvr_error_code)for_stored_chunks(
        module, stream, 0, count,
        [](const rule_array &array, uint32_t *cells, const uint32_t *stored, size_t n) {
            if (array.rule != SIGNED_MAX)
                for (size_t i = 0; i < n; i++)
                    cells[i] -= stored[i];
            return 0;
        });
}

void put_back_logged(const merge_log *log, size_t from, size_t to)
{
    while (to-- > from)
        *log->entries[to].cell = log->entries[to].value;
}

void release_merge_log(merge_log *log)
{
    free(log->entries);
    *log = merge_log{};
}

nvr_error_code add_saturating(FILE *stream, uint32_t *array, uint32_t count)
{
    return (nvr_error_code)for_array_chunks(
        stream, rule_array{array, count, SATURATING_SUM}, 0, count,
        [](const rule_array &, uint32_t *cells, const uint32_t *stored, size_t n) {
            merge_chunk(cells, stored, n, SATURATING_SUM);
            return 0;
        });
}

nvr_error_code merge_module_counters(nvr_module *module, FILE *stream)
{
    uint64_t merged;
    return merge_stored_elements(module, stream, 0, nullptr, &merged);
}

// Each pointer must own heap memory or be null. Arrays that are empty or could not be allocated
// are null, which free ignores.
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
        // Taken before the node that holds it is freed.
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
    // Set here but never cleared, so one flag gathers the outcome of several allocations.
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
    // The module needs its own copy of the name, because read_records frees the header's name
    // after each record.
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

    // The chain stops at the first short read. Its order must match merge_module_counters, as both
    // read the same record layout.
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
    // Linked in only once every array is filled, so the list never holds a partly read module.
    module->next = *loaded;
    *loaded = module;
    return NVR_ERR_NONE;
}
