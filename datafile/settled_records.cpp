#include "datafile/settled_records.h"

#include <stdlib.h>

// One record of a group module is usual; a group of many in one file grows
// the list by doubling.
static const size_t FIRST_CAPACITY = 16;

nvr_error_code add_settled_record(settled_records *list, const settled_record &record)
{
    if (list->count == list->capacity) {
        size_t capacity = list->capacity == 0 ? FIRST_CAPACITY : 2 * list->capacity;
        settled_record *items = (settled_record *)realloc(list->items, capacity * sizeof *items);
        if (items == nullptr)
            return NVR_ERR_NO_MEMORY;
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count++] = record;
    return NVR_ERR_NONE;
}

void release_settled_records(settled_records *list)
{
    free(list->items);
    *list = settled_records{};
}
