#include "datafile/path_table.h"

#include "datafile/path_compare.h"

#include <stdlib.h>
#include <string.h>

// More entries than this get no table: twice as many slots would not fit
// the 32-bit mask.
static const uint32_t LARGEST_CAPACITY = 1u << 30;

bool make_path_table(path_table *table, uint32_t capacity)
{
    table->slots = nullptr;
    table->mask = 0;
    if (capacity > LARGEST_CAPACITY)
        return false;
    uint32_t size = 16;
    while (size < 2 * capacity)
        size *= 2;
    table->slots = (path_slot *)calloc(size, sizeof *table->slots);
    if (table->slots == nullptr)
        return false;
    table->mask = size - 1;
    return true;
}

void *find_in_path_table(const path_table *table, const char *name, uint32_t hash)
{
    for (uint32_t i = hash & table->mask; table->slots[i].item != nullptr;
         i = (i + 1) & table->mask)
        if (table->slots[i].hash == hash && same_path(table->slots[i].name, name))
            return table->slots[i].item;
    return nullptr;
}

// Linear probing: of two entries of one name, the one added first stands
// earlier on the probe path and is found first.
void add_to_path_table(path_table *table, const char *name, uint32_t hash, void *item)
{
    uint32_t i = hash & table->mask;
    while (table->slots[i].item != nullptr)
        i = (i + 1) & table->mask;
    table->slots[i].hash = hash;
    table->slots[i].name = name;
    table->slots[i].item = item;
}

void clear_path_table(path_table *table)
{
    if (table->slots != nullptr)
        memset(table->slots, 0, ((size_t)table->mask + 1) * sizeof *table->slots);
}

void release_path_table(path_table *table)
{
    free(table->slots);
    table->slots = nullptr;
    table->mask = 0;
}
