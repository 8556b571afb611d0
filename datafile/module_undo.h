// What the first reading of a data file did to the group's modules, so that
// a merge that fails before its rewrite can put every module back as it
// was.  No copy of the arrays is kept: the stored counts are read again from
// the file, which is still unchanged then, and taken out; the few old
// values that subtraction cannot give back are in a log of a fixed size.
#ifndef NVR_DATAFILE_MODULE_UNDO_H
#define NVR_DATAFILE_MODULE_UNDO_H

#include "datafile/merge_counters.h"
#include "nvrmsnt64n.h"
#include "registry/errors.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// A stored record settled while the file was read.
struct merged_record {
    nvr_module *module;
    uint64_t arrays_at;   // where the record's arrays start in the file
    uint64_t elements;    // of them merged into the module: none when changed
    size_t log_start;     // the first log entry of this record
    uint32_t reset_count; // the module's run counters before
    uint32_t merge_count;
};

// Zero-initialised: nothing settled.  Records stand in file order.
struct module_undo {
    merged_record *items;
    size_t count;
    size_t capacity;
    merge_log log;
};

// Saves module's run counters before the record at arrays_at changes them.
// Null when there is no memory for the entry.
merged_record *add_merged_record(module_undo *undo, nvr_module *module, uint64_t arrays_at);

// Puts every module back as it was before its first record, the latest
// first.  A read that fails leaves the modules not yet put back as they
// are.
void restore_modules(const module_undo *undo, FILE *stream);

void release_undo(module_undo *undo);

#endif
