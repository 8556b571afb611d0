/*
 * Appends records by value to one growing array, which is freed as a whole.
 */
#include "datafile/settled_records.h"

#include "datafile/growing_array.h"

#include <stdlib.h>

nvr_error_code add_settled_record(settled_records *list, const settled_record &record)
{
    void *items = list->items;
    if (!make_room_for_one_more(&items, list->count, &list->capacity, sizeof *list->items))
        return NVR_ERR_NO_MEMORY;
    list->items = (settled_record *)items;
    list->items[list->count++] = record;
    return NVR_ERR_NONE;
}

void release_settled_records(settled_records *list)
{
    // The modules that the records point to are not freed here.
    free(list->items);
    *list = settled_records{};
}
