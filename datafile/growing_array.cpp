#include "datafile/growing_array.h"

#include <stdlib.h>

// One record of a group module is usual; a group of many in one file grows
// the list by doubling.
static const size_t FIRST_CAPACITY = 16;

bool make_room_for_one_more(void **items, size_t count, size_t *capacity, size_t entry_size)
{
    if (count < *capacity)
        return true;
    size_t grown = *capacity == 0 ? FIRST_CAPACITY : 2 * *capacity;
    void *moved = realloc(*items, grown * entry_size);
    if (moved == nullptr)
        return false;
    *items = moved;
    *capacity = grown;
    return true;
}
