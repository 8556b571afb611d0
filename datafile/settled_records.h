// What the reading of a data file decided for each stored record of a group
// module.  Nothing of it reaches the module while the file is read: only
// once the whole file has been checked and has grown to its new length are
// the run counters set and the stored counts merged, so a file that turns
// out broken leaves every module as it was.
#ifndef NVR_DATAFILE_SETTLED_RECORDS_H
#define NVR_DATAFILE_SETTLED_RECORDS_H

#include "nvrmsnt64n.h"
#include "registry/errors.h"

#include <stddef.h>
#include <stdint.h>

struct settled_record {
    nvr_module *module;
    uint64_t arrays_at;   // where the record's arrays start in the file
    uint32_t reset_count; // the record's run counters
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
