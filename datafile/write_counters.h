// Writing module records: header, then the seven arrays in record order.
#ifndef NVR_DATAFILE_WRITE_COUNTERS_H
#define NVR_DATAFILE_WRITE_COUNTERS_H

#include "datafile/grouping.h"

#include <stdio.h>

struct counter_array {
    uint32_t *cells;
    uint32_t count;
};

enum { ARRAYS_PER_MODULE = 7 };

// The seven arrays of module in the order of a module record.
void arrays_of(const nvr_module *module, counter_array arrays[ARRAYS_PER_MODULE]);

// Writes the group's modules in list order, clearing each array right after
// its own write (also a short one).  0 or 11.
nvr_error_code write_group_modules(FILE *stream, module_ref *modules);

// Writes stored records carried over, unchanged.  0 or 11.
nvr_error_code write_loaded_modules(FILE *stream, const nvr_module *modules);

#endif
