// The stored records of group modules that a merge notes while it reads a
// data file, to settle them once the whole file has been checked and has
// grown to its new length.
#ifndef NVR_DATAFILE_SETTLED_RECORDS_H
#define NVR_DATAFILE_SETTLED_RECORDS_H

#include "nvrmsnt64n.h"
#include "registry/errors.h"

#include <stddef.h>
#include <stdint.h>

struct settled_record {
    nvr_module *module;
    uint64_t arrays_at;     // where its first element to merge stands in the file
    uint64_t first_element; // of the record's elements, the first to merge
    uint32_t reset_count;   // the record's run counters
    uint32_t merge_count;
    bool same; // same stamp and counts as the module: its counts are merged
};

// Zero-initialised: empty.  Records stand in file order.
struct settled_records {
    settled_record *items;
    size_t count;
    size_t capacity;
};

// Appends record.  0 or 9.
nvr_error_code add_settled_record(settled_records *list, const settled_record &record);

void release_settled_records(settled_records *list);

#endif
