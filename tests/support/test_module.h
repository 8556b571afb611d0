// Module control records over arrays the test owns, for the unit tests that
// hand records to the library's inner operations.
#ifndef NVR_TESTS_TEST_MODULE_H
#define NVR_TESTS_TEST_MODULE_H

#include "data_file_image.h"

#include "datafile/grouping.h"
#include "nvrmsnt64n.h"

#include <stdint.h>

#include <string>
#include <vector>

enum { MODULE_ARRAYS = 7 };

// The five counts of a record: a_count, b_count, condition_count, e_count,
// sum_max_count.
struct module_counts {
    uint32_t a, b, condition, e, sum_max;
};

// A record whose names and arrays live in the object.  cells holds the
// seven arrays in record order (a, b, true, false, e, sum, max); change
// their values freely but never their sizes, which module points into.
struct test_module {
    std::string name, data_file;
    std::vector<uint32_t> cells[MODULE_ARRAYS];
    nvr_module module;

    test_module(const test_module &) = delete;
    test_module &operator=(const test_module &) = delete;

    // Stamp 7, run counters 0, every cell 0.  Each array gets its count of
    // cells, or least_cells when that is more.  With least_cells 0 an array
    // whose count is 0 has a null pointer, which no writer or merge may
    // follow; with 1 or more every pointer is set, as nvr_register_module
    // requires.  A null name or data file name stays null.
    test_module(const char *name, const char *data_file, const module_counts &counts,
                uint32_t least_cells = 0);

    // Name, stamp, run counters and arrays from record, whose counts follow
    // from its arrays; a null pointer where an array is empty.
    explicit test_module(const record_image &record, const char *data_file = "d.dat");

    // The record as the module stands now.
    record_image image() const;

private:
    void set_names(const char *name, const char *data_file);
    void point_at_cells();
};

// What a module holds, read through its pointers and counts, as a record.
record_image module_image(const nvr_module &module);

// Everything a merge may change in a module, and what it must not, as the
// bytes of a record: name, stamp, run counters, counts and all seven arrays.
bytes state_of(const nvr_module &module);

// The record with every cell of its arrays 0: what a flush leaves in memory.
record_image cleared_record(record_image record);

// Nodes that link the modules in the order given.
std::vector<module_ref> refs_to(const std::vector<test_module *> &modules);

#endif
