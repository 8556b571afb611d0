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

// Copies the record whose header was just read onto the head of *loaded.
// 0, 9 or 10; on failure *loaded is unchanged.
nvr_error_code load_file_module(const module_header *header, FILE *stream, nvr_module **loaded);

void release_loaded_modules(nvr_module *loaded);

#endif
