// Registration of module control records and the reset of their counters.
#include "registry/registry.h"

#include "datafile/heap_strings.h"
#include "registry/errors.h"
#include "registry/registered_set.h"

#include <stdlib.h>

// Checks module control records, zeroes their counters and links them into a list.
// nvr_register_module links a record the caller supplies, while nvr_register_module2 builds record
// and arrays on the heap and hands the arrays back. Both end the process on bad data or exhausted
// memory, so a caller that gets control back sees 1. nvr_init later walks the same list to zero
// the counters again.
nvr_module *registered_modules;

static void clear_cells(uint32_t *cells, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        cells[i] = 0;
}

static void clear_cell_pairs(uint32_t *first, uint32_t *second, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        first[i] = 0;
        second[i] = 0;
    }
}

// An array whose count is 0 is not touched, so it may be null, as nvr_register_module2 leaves it.
// The true and false arrays share one count, and so do the sum and max arrays.
void clear_module_counters(nvr_module *module)
{
    clear_cells(module->a_counters, module->a_count);
    clear_cells(module->b_counters, module->b_count);
    clear_cell_pairs(module->true_counters, module->false_counters, module->condition_count);
    clear_cells(module->e_counters, module->e_count);
    clear_cell_pairs(module->sum_values, (uint32_t *)module->max_values, module->sum_max_count);
}

static bool is_empty(const char *text) { return text == nullptr || text[0] == '\0'; }

// Error 15: the message names the module when it has a name.
[[noreturn]] static void refuse_control_data(const char *module_name)
{
    // Without a name, the arguments stored by an earlier error stay in place.
    if (!is_empty(module_name))
        nvr_set_error_args(module_name, "");
    fail_fatally(NVR_ERR_BAD_CONTROL_DATA, 1);
}

[[noreturn]] static void refuse_no_memory() { fail_fatally(NVR_ERR_NO_MEMORY, 1); }

// Only a_count must be nonzero; the other counts may be 0 and are not checked.
static bool names_stamp_and_a_count_valid(const char *module_name, const char *data_file_name,
                                          uint32_t stamp, uint32_t a_count)
{
    return !is_empty(module_name) && !is_empty(data_file_name) && stamp != 0 && a_count != 0;
}

// Stricter than the counts require: a null array is refused here even when its count is 0.
static bool all_arrays_present(const nvr_module *module)
{
    return module->a_counters != nullptr && module->b_counters != nullptr &&
           module->true_counters != nullptr && module->false_counters != nullptr &&
           module->e_counters != nullptr && module->sum_values != nullptr &&
           module->max_values != nullptr;
}

// Needs a record that is not yet in the list, because next is overwritten.
static void link_at_head(nvr_module *module)
{
    module->next = registered_modules;
    registered_modules = module;
}

// The record itself is linked, not a copy, so it and its arrays must stay valid as long as the
// list is in use.
extern "C" int nvr_register_module(nvr_module *module)
{
    if (module == nullptr)
        refuse_control_data(nullptr);
    if (!names_stamp_and_a_count_valid(module->module_name, module->data_file_name, module->stamp,
                                       module->a_count) ||
        !all_arrays_present(module))
        refuse_control_data(module->module_name);
    // A second registration of the same record must not link it again: that
    // would close the registry into a ring or drop the records after it.
    if (registered_set_contains(module))
        return 1;
    // Comes after the duplicate check, so a repeated registration returns with its counts
    // untouched. The address is recorded before linking, so a linked record from this path is in
    // the set.
    if (!registered_set_add(module))
        refuse_no_memory();
    clear_module_counters(module);
    link_at_head(module);
    return 1;
}

// count cells from the heap, uncleared; null only when the heap is out.
static uint32_t *allocate_cells(uint32_t count)
{
    // The product is taken in 64 bits: 0x40000001 cells need 0x100000004 bytes, which 32 bits
    // would cut to 4.
    return (uint32_t *)malloc((size_t)((uint64_t)count * 4));
}

// Allocates the array of a count that is not 0; exits on no memory.
static uint32_t *allocate_array_or_exit(uint32_t count)
{
    // malloc(0) may return null, which would be mistaken for exhausted memory below.
    if (count == 0)
        return nullptr;
    uint32_t *cells = allocate_cells(count);
    if (cells == nullptr)
        refuse_no_memory();
    return cells;
}

static char *copy_name_or_exit(const char *name)
{
    char *copy = nvr_strdup(name);
    if (copy == nullptr)
        refuse_no_memory();
    return copy;
}

// Each call makes a new record, so there is no duplicate check and the address set is not used.
// Two calls with the same names yield two list entries.
extern "C" int nvr_register_module2(const char *module_name, const char *data_file_name,
                                    uint32_t stamp, uint32_t a_count, uint32_t b_count,
                                    uint32_t condition_count, uint32_t e_count,
                                    uint32_t sum_max_count, uint32_t **a_counters,
                                    uint32_t **b_counters, uint32_t **true_counters,
                                    uint32_t **false_counters, uint32_t **e_counters,
                                    uint32_t **sum_values, int32_t **max_values)
{
    // These are the addresses that receive the arrays, so null is refused even when the matching
    // count is 0.
    if (!names_stamp_and_a_count_valid(module_name, data_file_name, stamp, a_count) ||
        a_counters == nullptr || b_counters == nullptr || true_counters == nullptr ||
        false_counters == nullptr || e_counters == nullptr || sum_values == nullptr ||
        max_values == nullptr)
        refuse_control_data(module_name);

    nvr_module *module = (nvr_module *)malloc(sizeof *module);
    if (module == nullptr)
        refuse_no_memory();
    *module = nvr_module{};
    module->stamp = stamp;
    module->a_count = a_count;
    module->b_count = b_count;
    module->condition_count = condition_count;
    module->e_count = e_count;
    module->sum_max_count = sum_max_count;
    module->module_name = copy_name_or_exit(module_name);
    module->data_file_name = copy_name_or_exit(data_file_name);
    module->a_counters = allocate_array_or_exit(a_count);
    module->b_counters = allocate_array_or_exit(b_count);
    module->true_counters = allocate_array_or_exit(condition_count);
    module->false_counters = allocate_array_or_exit(condition_count);
    module->e_counters = allocate_array_or_exit(e_count);
    module->sum_values = allocate_array_or_exit(sum_max_count);
    module->max_values = (int32_t *)allocate_array_or_exit(sum_max_count);
    // malloc leaves the cells with arbitrary contents, so they are zeroed before the record
    // becomes reachable through the list.
    clear_module_counters(module);
    link_at_head(module);

    *a_counters = module->a_counters;
    *b_counters = module->b_counters;
    *true_counters = module->true_counters;
    *false_counters = module->false_counters;
    *e_counters = module->e_counters;
    *sum_values = module->sum_values;
    *max_values = module->max_values;
    return 1;
}

// Records stay registered and keep their arrays; just the counts restart from 0. An empty list is
// left as it is.
extern "C" void nvr_init(void)
{
    for (nvr_module *module = registered_modules; module != nullptr; module = module->next)
        clear_module_counters(module);
}

void reset_registry_for_tests()
{
    // List and set have to be emptied together: a record left in the set would count as registered
    // and not be linked again.
    registered_modules = nullptr;
    registered_set_clear();
}
