// The lists that a merge collects, one entry per stored record: one heap
// block of entries that doubles when it is full.
#ifndef NVR_DATAFILE_GROWING_ARRAY_H
#define NVR_DATAFILE_GROWING_ARRAY_H

#include <stddef.h>

// Makes room for one more entry of entry_size bytes in *items, which holds
// count entries in room for *capacity.  false, with *items and *capacity as
// they were, when there is no memory.
bool make_room_for_one_more(void **items, size_t count, size_t *capacity, size_t entry_size);

#endif
