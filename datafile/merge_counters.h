// Merging stored counts into a module in memory, and loading stored records
// that no module of the flush delivers.
#ifndef NVR_DATAFILE_MERGE_COUNTERS_H
#define NVR_DATAFILE_MERGE_COUNTERS_H

#include "datafile/format.h"
#include "nvrmsnt64n.h"

#include <stdio.h>

// The merge rules of a single element, memory value first.
uint32_t saturating_sum(uint32_t memory, uint32_t file);
uint32_t wrapping_sum(uint32_t memory, uint32_t file);
int32_t signed_max(int32_t memory, int32_t file);

// Adds count stored elements into array, stopping at 0xFFFFFFFF.  0 or 10;
// on a short read the elements delivered before it are merged.
nvr_error_code add_saturating(FILE *stream, uint32_t *array, uint32_t count);

// Merges a record's seven arrays into module, whose stamp and counts are
// the record's.  0 or 10.
nvr_error_code merge_module_counters(nvr_module *module, FILE *stream);

// The old values of the cells that a merge could not give back by taking
// the stored counts out again: a sum that stopped at 0xFFFFFFFF, a larger
// value taken.  Its room is of a fixed size, taken at the first entry.
struct merge_log_entry {
    uint32_t *cell;
    uint32_t value;
};

enum { MERGE_LOG_CAPACITY = 1024 };

struct merge_log {
    merge_log_entry *entries; // null until the first entry
    size_t count;
};

// Merges the record's elements, in record order, from element first on,
// the stream standing at that element.  With a log, the old values that
// the merge loses are logged first; when the log has no room for those of
// the next chunk, the merge stops there.  *merged: the elements of the
// record merged in all, first included.  0, or 10 on a short read.
nvr_error_code merge_stored_elements(nvr_module *module, FILE *stream, uint64_t first,
                                     merge_log *log, uint64_t *merged);

// Takes the record's first count elements, read again from the stream at
// the record's arrays, out of module where subtraction gives the old value
// back; the rest comes from the log, with put_back_logged.  0 or 10.
nvr_error_code unmerge_stored_elements(nvr_module *module, FILE *stream, uint64_t count);

// Puts back the old values of the log's entries from..to-1, the latest first.
void put_back_logged(const merge_log *log, size_t from, size_t to);

void release_merge_log(merge_log *log);

// Copies the record whose header was just read onto the head of *loaded.
// 0, 9 or 10; on failure *loaded is unchanged.
nvr_error_code load_file_module(const module_header *header, FILE *stream, nvr_module **loaded);

void release_loaded_modules(nvr_module *loaded);

#endif
