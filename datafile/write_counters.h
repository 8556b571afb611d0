// Writing module records: header, then the seven arrays in record order.
#ifndef NVR_DATAFILE_WRITE_COUNTERS_H
#define NVR_DATAFILE_WRITE_COUNTERS_H

#include "datafile/grouping.h"

#include <stdio.h>

// Writes the group's modules in list order, clearing each array right after
// its own write (also a short one).  0 or 11.
nvr_error_code write_group_modules(FILE *stream, module_ref *modules);

// Writes stored records carried over, unchanged.  0 or 11.
nvr_error_code write_loaded_modules(FILE *stream, const nvr_module *modules);

#endif
