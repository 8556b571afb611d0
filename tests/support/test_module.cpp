/*
 * Builds module records whose names and arrays live in the object, and reads any record back into
 * an image that can be compared. Both constructors size cells first, reset the record through
 * set_names, fill in stamp and counts, and call point_at_cells last, once the vectors have their
 * final size. Reading goes the other way: module_image follows the record's own pointers and
 * counts, so image and state_of show what library code sees, not what cells holds.
 */
#include "test_module.h"

test_module::test_module(const char *name_, const char *data_file_, const module_counts &counts,
                         uint32_t least_cells)
{
    const uint32_t sizes[MODULE_ARRAYS] = {counts.a,       counts.b, counts.condition,
                                           counts.condition, counts.e, counts.sum_max,
                                           counts.sum_max};
    // With counts.b 0 and least_cells 1, the array gets one cell while b_count stays 0, so the
    // pointer is set but covers nothing.
    for (int array = 0; array < MODULE_ARRAYS; array++)
        cells[array].assign(sizes[array] > least_cells ? sizes[array] : least_cells, 0);
    set_names(name_, data_file_);
    module.stamp = 7;
    module.a_count = counts.a;
    module.b_count = counts.b;
    module.condition_count = counts.condition;
    module.e_count = counts.e;
    module.sum_max_count = counts.sum_max;
    point_at_cells();
}

test_module::test_module(const record_image &record, const char *data_file_)
{
    const std::vector<uint32_t> *arrays[MODULE_ARRAYS] = {
        &record.a, &record.b, &record.true_counters, &record.false_counters,
        &record.e, &record.sum, &record.max};
    for (int array = 0; array < MODULE_ARRAYS; array++)
        cells[array] = *arrays[array];
    // set_names resets the whole record, so it must come before the fields below are set.
    set_names(record.name.c_str(), data_file_);
    module.stamp = record.stamp;
    module.reset_count = record.reset_count;
    module.merge_count = record.merge_count;
    module.a_count = (uint32_t)record.a.size();
    module.b_count = (uint32_t)record.b.size();
    // The count comes from true_counters alone, so record.false_counters must have as many cells;
    // max depends on the size of sum in the same way.
    module.condition_count = (uint32_t)record.true_counters.size();
    module.e_count = (uint32_t)record.e.size();
    module.sum_max_count = (uint32_t)record.sum.size();
    point_at_cells();
}

void test_module::set_names(const char *name_, const char *data_file_)
{
    module = nvr_module{};
    name = name_ != nullptr ? name_ : "";
    data_file = data_file_ != nullptr ? data_file_ : "";
    // The record points into the object's own strings, so name must not be changed afterwards.
    // Null is kept apart from an empty name.
    module.module_name = name_ != nullptr ? name.c_str() : nullptr;
    module.data_file_name = data_file_ != nullptr ? data_file.c_str() : nullptr;
}

void test_module::point_at_cells()
{
    uint32_t *pointers[MODULE_ARRAYS];
    for (int array = 0; array < MODULE_ARRAYS; array++)
        pointers[array] = cells[array].empty() ? nullptr : cells[array].data();
    module.a_counters = pointers[0];
    module.b_counters = pointers[1];
    module.true_counters = pointers[2];
    module.false_counters = pointers[3];
    module.e_counters = pointers[4];
    module.sum_values = pointers[5];
    module.max_values = (int32_t *)pointers[6];
}

record_image test_module::image() const { return module_image(module); }

static std::vector<uint32_t> cells_at(const uint32_t *cells, uint32_t count)
{
    // A null pointer gives an empty vector whatever the count says.
    return cells == nullptr ? std::vector<uint32_t>() : std::vector<uint32_t>(cells, cells + count);
}

record_image module_image(const nvr_module &m)
{
    record_image r;
    r.name = m.module_name != nullptr ? m.module_name : "";
    r.stamp = m.stamp;
    r.reset_count = m.reset_count;
    r.merge_count = m.merge_count;
    r.a = cells_at(m.a_counters, m.a_count);
    r.b = cells_at(m.b_counters, m.b_count);
    r.true_counters = cells_at(m.true_counters, m.condition_count);
    r.false_counters = cells_at(m.false_counters, m.condition_count);
    r.e = cells_at(m.e_counters, m.e_count);
    r.sum = cells_at(m.sum_values, m.sum_max_count);
    r.max = cells_at((const uint32_t *)m.max_values, m.sum_max_count);
    return r;
}

bytes state_of(const nvr_module &module)
{
    bytes state;
    append_record(state, module_image(module));
    return state;
}

record_image cleared_record(record_image r)
{
    for (std::vector<uint32_t> *array :
         {&r.a, &r.b, &r.true_counters, &r.false_counters, &r.e, &r.sum, &r.max})
        array->assign(array->size(), 0);
    return r;
}

std::vector<module_ref> refs_to(const std::vector<test_module *> &modules)
{
    // Sized before linking, since a node holds the address of the next and growth would move them.
    // Copying the result leaves the copy linked to the old nodes.
    std::vector<module_ref> refs(modules.size());
    for (size_t i = 0; i < modules.size(); i++)
        refs[i] = {&modules[i]->module, i + 1 < modules.size() ? &refs[i + 1] : nullptr};
    return refs;
}
